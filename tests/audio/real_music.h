#pragma once
// The real-music corpus under tests/audio/corpus: its index, decoding an excerpt with opusdec, and
// what the analyser's beat makes of it. Shared by the corpus test and the real_music bench.

#include <string>
#include <vector>

#include "audio/wav_reader.h"

namespace qd::test {

struct CorpusTrack {
  std::string file;  // name inside the corpus directory
  double bpm = 0;    // annotated tempo; 0 for an excerpt without a beat
  std::string kind;  // a word or two on what the excerpt is
};

// Reads index.tsv of the corpus directory. Returns false with a reason when it is missing or a line
// is malformed.
bool readCorpusIndex(const std::string& directory, std::vector<CorpusTrack>* tracks,
                     std::string* error);

// Decodes an Opus file to mono 48 kHz samples through opusdec and the program's WAV reader.
bool decodeOpus(const std::string& path, qd::audio::WavAudio* audio, std::string* error);

// What the analyser's beat did over one excerpt. "Locked" means a tempo was shown (period > 0).
struct BeatOutcome {
  static constexpr double kSettleSeconds = 10;
  double lockedShare = 0;         // of the frames after kSettleSeconds
  double lockedShareWhole = 0;    // of all frames
  double longestLockSeconds = 0;  // anywhere in the excerpt
  double medianBpm = 0;           // of the locked frames after kSettleSeconds, 0 without any
  int beatsAfterSettle = 0;
  int kicks = 0;                    // kick-band onsets found (see kickTimes)
  double medianBeatToKickMs = 0;    // signed, over beats with a kick within half a period
  double beatsNearKickShare = 0;    // beats within 40 ms of a kick
  float medianConfidence = 0;       // the pulse tracker's periodicity contrast after kSettleSeconds
  float highConfidence = 0;         // its 90th percentile
  float medianKickConfidence = 0;   // the same contrast in the kick band, at the period chosen
  float medianNoiseConfidence = 0;  // and in the upper band's noise-like onsets
};
BeatOutcome measureBeat(const qd::audio::WavAudio& audio);

enum class TempoMatch { None, Same, Half, Double };
// Within 2 % of the annotation, or of its half or double.
TempoMatch matchTempo(double measuredBpm, double annotatedBpm);
const char* tempoMatchName(TempoMatch match);

// The longest lock an excerpt without a beat may show: a lock of a few beats is a flicker, a
// longer one a prism pulsing on a beat nobody hears.
constexpr double kLongestBeatlessLock = 0.5;

// A beat is held when it is locked at least half the time after kSettleSeconds.
inline bool beatHeld(const BeatOutcome& outcome) {
  return outcome.lockedShare >= 0.5;
}

std::string corpusDirectory();

}  // namespace qd::test
