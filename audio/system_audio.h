#pragma once
// System audio as the shell and the renderer see it: C functions in front of the PulseAudio
// capture and its analyser.
//
// Threads: start, stop and status from the UI thread (start and stop may wait up to about a second
// for the audio server; status never waits); sample from the render thread, every frame, never
// waiting on the audio thread.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts capturing everything the computer plays. Returns 0 when capture runs (also when it was
// already running), otherwise the failing stage's status: always a negated PulseAudio error code,
// so -1 is the server's access refusal and nothing else (audioFailureKind in audio_failure.h says
// what each means to the user). A start after the audio server went away begins again from the
// connection.
int32_t quillmere_audio_start(void);

// Stops capture and releases the stream and the analyser. Safe at any time, also when stopped.
void quillmere_audio_stop(void);

// 0 while capture runs or is stopped; once a running capture has lost its audio server (it exited
// or crashed), that failure's status: a negated PulseAudio error code. Capture then stays silent
// until it is stopped or started again. Cheap enough to ask every few tens of milliseconds; while a
// start or stop is under way on another thread it answers 0 rather than wait.
int32_t quillmere_audio_status(void);

// Fills six floats: beat sequence, beat strength, beat period (s), melody energy, melody flux and
// melody pitch. Idle values 0, 0, 0, 0, 0, 0.5 while stopped or when the newest analysis is 0.25 s
// old or older. A null pointer is ignored.
void quillmere_audio_sample(float* out);

#ifdef __cplusplus
}

#include <string>

namespace qd::audio {

// Where a failed start, and a running capture that lost its server, write their one line
// ("Quillmere Dedad audio: <stage> (<status>)"): syslog by default. A failure that repeats the
// previous line is not written again until capture has run or been stopped in between, so
// attempts against an absent server do not fill the log. Returns the previous writer.
using FailureLogWriter = void (*)(const std::string& line);
FailureLogWriter setFailureLogWriter(FailureLogWriter writer);

}  // namespace qd::audio
#endif
