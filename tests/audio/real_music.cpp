/*
 * Reads the corpus index, decodes Opus excerpts to 48 kHz WAV through an external opusdec run in a
 * scratch folder, and replays the decoded mono samples through the analyser one hop at a time to
 * summarise its beat tracking. measureBeat drives a FilePosition clock that the analyser reads, so
 * analysis time follows position in the file rather than wall time. Kick onsets are taken from the
 * recorded low-band levels, apart from the trackers, and compared with the beats emitted.
 * matchTempo and tempoMatchName classify a measured tempo against an annotation.
 */
#include "audio/real_music.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "audio/audio_analyzer.h"
#include "support/child_process.h"

namespace qd::test {
namespace {

// Clock handed to the analyser as a function plus context pointer; now casts the context back to
// read seconds.
struct FilePosition {
  double seconds = 0;
  static double now(const void* self) { return static_cast<const FilePosition*>(self)->seconds; }
};

// Takes its argument by value so sorting leaves the caller's vector alone; an empty input gives 0,
// and an even count averages the middle pair, {1,2,3,4} giving 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Kick onsets independent of the trackers: frames where the kick band's level jumps by far more
// than it usually does and that jump is the largest within 0.1 s.
std::vector<double> kickTimes(const std::vector<double>& times, const std::vector<float>& low) {
  std::vector<double> rise(low.size(), 0);
  for (std::size_t i = 1; i < low.size(); ++i) {
    // Only rises count, as the log ratio of successive levels; drops become 0, and the 1e-5 keeps
    // the log finite on silent frames.
    rise[i] = std::max(0.0, std::log(low[i] + 1e-5) - std::log(low[i - 1] + 1e-5));
  }
  double sum = 0, squares = 0;
  for (double r : rise) sum += r, squares += r * r;
  // At least 1 so an empty level list cannot divide by zero.
  const double n = static_cast<double>(std::max<std::size_t>(rise.size(), 1));
  const double mean = sum / n;
  // Mean plus two standard deviations; the variance is clamped at 0 against rounding below zero.
  const double threshold = mean + 2 * std::sqrt(std::max(squares / n - mean * mean, 0.0));
  std::vector<double> kicks;
  for (std::size_t i = 0; i < rise.size(); ++i) {
    if (rise[i] <= threshold) continue;
    bool largest = true;
    // An onset survives only if no frame within 0.1 s rises more; equal rises both survive.
    for (std::size_t j = 0; j < rise.size() && largest; ++j) {
      if (j != i && std::abs(times[j] - times[i]) <= 0.1 && rise[j] > rise[i]) largest = false;
    }
    if (largest) kicks.push_back(times[i]);
  }
  return kicks;
}

}  // namespace

std::string corpusDirectory() {
  return QD_AUDIO_CORPUS_DIR;
}

bool readCorpusIndex(const std::string& directory, std::vector<CorpusTrack>* tracks,
                     std::string* error) {
  std::ifstream in(directory + "/index.tsv");
  if (!in) {
    *error = directory + "/index.tsv cannot be read";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Skipped lines are still counted so error messages give the file's own line number.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    CorpusTrack track;
    std::string bpm;
    if (!std::getline(fields, track.file, '\t') || !std::getline(fields, bpm, '\t') ||
        !std::getline(fields, track.kind)) {
      *error = "index.tsv line " + std::to_string(number) + ": expected file, bpm and kind";
      return false;
    }
    // An unparseable bpm becomes 0, which reads as an excerpt without a beat.
    track.bpm = std::strtod(bpm.c_str(), nullptr);
    tracks->push_back(track);
  }
  return true;
}

bool decodeOpus(const std::string& path, qd::audio::WavAudio* audio, std::string* error) {
  // The scratch folder holds the decoded file until this function returns, after readWavFile has
  // read it.
  ScratchDir scratch;
  const std::string wav = scratch.path() + "/decoded.wav";
  std::string errors;
  const int status =
      runCommand({"opusdec", "--quiet", "--rate", "48000", path, wav}, nullptr, {}, &errors);
  if (status != 0) {
    *error = "opusdec " + path + " failed (status " + std::to_string(status) + "): " + errors;
    return false;
  }
  return qd::audio::readWavFile(wav, audio, error);
}

BeatOutcome measureBeat(const qd::audio::WavAudio& audio) {
  using qd::audio::AudioAnalyzer;
  FilePosition position;
  auto analyzer = AudioAnalyzer::create(audio.sampleRate, {&FilePosition::now, &position});
  std::vector<double> times;
  std::vector<float> low;
  std::vector<double> beats;
  std::vector<double> lockedBpm;
  std::vector<double> confidences;
  std::vector<double> kickConfidences;
  std::vector<double> noiseConfidences;
  BeatOutcome outcome;
  std::size_t settledFrames = 0, lockedFrames = 0, allLockedFrames = 0;
  double lockStart = -1;
  std::uint32_t lastSequence = 0;
  double lastPeriod = 0;
  const std::size_t hop = AudioAnalyzer::kHop;
  for (std::size_t fed = 0; fed < audio.mono.size(); fed += hop) {
    const std::size_t count = std::min(hop, audio.mono.size() - fed);
    // Set before process so a frame completed by this chunk is stamped with the time of its last
    // sample.
    position.seconds = static_cast<double>(fed + count) / audio.sampleRate;
    const auto before = analyzer->framesAnalysed();
    analyzer->process(audio.mono.data() + fed, count);
    // A chunk may complete no frame; only new frames are recorded, keeping times and low the same
    // length for kickTimes.
    if (analyzer->framesAnalysed() == before) continue;
    const auto frame = analyzer->latestFrame();
    const double t = position.seconds;
    times.push_back(t);
    low.push_back(analyzer->lastLevels().low);
    const bool locked = frame.period > 0;
    if (locked) ++allLockedFrames;
    if (locked && lockStart < 0) lockStart = t;
    if (!locked && lockStart >= 0) {
      outcome.longestLockSeconds = std::max(outcome.longestLockSeconds, t - lockStart);
      lockStart = -1;
    }
    if (t >= BeatOutcome::kSettleSeconds) {
      ++settledFrames;
      confidences.push_back(analyzer->beatTracker().pulse.confidence());
      kickConfidences.push_back(analyzer->beatTracker().pulse.kickConfidence());
      noiseConfidences.push_back(analyzer->beatTracker().pulse.noiseConfidence());
      if (locked) {
        ++lockedFrames;
        lockedBpm.push_back(60.0 / frame.period);
      }
      // A beat is a change of frame sequence while locked, counted only after the settle time.
      if (frame.sequence != lastSequence && locked) beats.push_back(t);
    }
    lastSequence = frame.sequence;
    if (locked) lastPeriod = frame.period;
  }
  if (lockStart >= 0) {
    // A lock still open at the end is closed at the last frame's time; times is non-empty here
    // because lockStart is only set after a frame was recorded.
    outcome.longestLockSeconds = std::max(outcome.longestLockSeconds, times.back() - lockStart);
  }
  outcome.lockedShare =
      settledFrames ? static_cast<double>(lockedFrames) / static_cast<double>(settledFrames) : 0;
  outcome.lockedShareWhole =
      times.empty() ? 0 : static_cast<double>(allLockedFrames) / static_cast<double>(times.size());
  outcome.medianBpm = median(lockedBpm);
  outcome.medianConfidence = static_cast<float>(median(confidences));
  outcome.medianKickConfidence = static_cast<float>(median(kickConfidences));
  outcome.medianNoiseConfidence = static_cast<float>(median(noiseConfidences));
  std::sort(confidences.begin(), confidences.end());
  if (!confidences.empty()) {
    // Index size*9/10: with 10 values it is 9, with 20 it is 18.
    outcome.highConfidence = static_cast<float>(confidences[confidences.size() * 9 / 10]);
  }
  outcome.beatsAfterSettle = static_cast<int>(beats.size());

  const std::vector<double> kicks = kickTimes(times, low);
  outcome.kicks = static_cast<int>(kicks.size());
  std::vector<double> offsets;
  int near = 0;
  for (double beat : beats) {
    double nearest = 1e9;
    for (double kick : kicks) {
      // Signed beat minus kick, so a positive value means the beat came after the kick; with no
      // kicks the 1e9 start leaves the beat neither near nor offset.
      if (std::abs(beat - kick) < std::abs(nearest)) nearest = beat - kick;
    }
    if (std::abs(nearest) <= 0.04) ++near;
    // Beats farther than half the last locked period from any kick give no offset, in
    // milliseconds.
    if (lastPeriod > 0 && std::abs(nearest) <= lastPeriod / 2) offsets.push_back(nearest * 1000);
  }
  outcome.medianBeatToKickMs = median(offsets);
  outcome.beatsNearKickShare =
      beats.empty() ? 0 : static_cast<double>(near) / static_cast<double>(beats.size());
  return outcome;
}

TempoMatch matchTempo(double measuredBpm, double annotatedBpm) {
  if (measuredBpm <= 0 || annotatedBpm <= 0) return TempoMatch::None;
  // Relative tolerance: against 120 a measured 122.4 gives exactly 2 % and is Same, while 60.5
  // against 60 is about 0.8 % and is Half.
  const auto within = [&](double target) { return std::abs(measuredBpm / target - 1) <= 0.02; };
  if (within(annotatedBpm)) return TempoMatch::Same;
  if (within(annotatedBpm / 2)) return TempoMatch::Half;
  if (within(annotatedBpm * 2)) return TempoMatch::Double;
  return TempoMatch::None;
}

const char* tempoMatchName(TempoMatch match) {
  switch (match) {
    case TempoMatch::Same:
      return "same";
    case TempoMatch::Half:
      return "half";
    case TempoMatch::Double:
      return "double";
    case TempoMatch::None:
      break;
  }
  // None and any value outside the enum fall through to "off".
  return "off";
}

}  // namespace qd::test
