#pragma once
// `quillmere-dedad analyse FILE.wav`: runs a WAV file through the analyser offline and prints every
// published frame as one JSON object per line, for developers and for comparing against other beat
// trackers. "time" is the file position in seconds at the end of the frame's analysis window.

namespace qd::audio {

// argv[0] is "analyse". Returns 0 on success, 2 on a usage error or an unreadable file (message on
// stderr).
int runAnalyseCommand(int argc, char** argv);

}  // namespace qd::audio
