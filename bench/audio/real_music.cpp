// How the analyser's beat fares on the real-music corpus: per excerpt the share of time locked
// after the first 10 s, the locked tempo against the annotation, the longest lock, and where the
// counted beats fall against kick-band onsets; then a summary line.
//
// usage: bench-real-music [CORPUS_DIR]

#include "audio/real_music.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace qd::test;
  const std::string directory = argc > 1 ? argv[1] : corpusDirectory();
  std::vector<CorpusTrack> tracks;
  std::string error;
  if (!readCorpusIndex(directory, &tracks, &error)) {
    std::fprintf(stderr, "real_music: %s\n", error.c_str());
    return 2;
  }
  std::printf("%-38s %7s %7s %7s %7s %6s %7s %6s %9s %6s %5s %6s %5s\n", "excerpt", "annot",
              "locked", "bpm", "tempo", "beats", "longest", "kicks", "beat-kick", "<40ms", "conf",
              "conf90", "kick");
  int beatTracks = 0, held = 0, tempoRight = 0, beatless = 0, beatlessQuiet = 0;
  double worstBeatlessLock = 0;
  for (const auto& track : tracks) {
    qd::audio::WavAudio audio;
    if (!decodeOpus(directory + "/" + track.file, &audio, &error)) {
      std::fprintf(stderr, "real_music: %s\n", error.c_str());
      return 2;
    }
    const BeatOutcome outcome = measureBeat(audio);
    const TempoMatch match = matchTempo(outcome.medianBpm, track.bpm);
    std::printf("%-38s %7.1f %6.0f%% %7.1f %7s %6d %6.2fs %6d %7.0fms %5.0f%% %5.2f %6.2f %5.2f\n",
                track.file.c_str(), track.bpm, 100 * outcome.lockedShare, outcome.medianBpm,
                track.bpm > 0 ? tempoMatchName(match) : "-", outcome.beatsAfterSettle,
                outcome.longestLockSeconds, outcome.kicks, outcome.medianBeatToKickMs,
                100 * outcome.beatsNearKickShare, outcome.medianConfidence, outcome.highConfidence,
                outcome.medianKickConfidence);
    if (track.bpm > 0) {
      ++beatTracks;
      held += beatHeld(outcome) ? 1 : 0;
      tempoRight += beatHeld(outcome) && match != TempoMatch::None ? 1 : 0;
    } else {
      ++beatless;
      beatlessQuiet += outcome.longestLockSeconds <= 0.5 ? 1 : 0;
      worstBeatlessLock = std::max(worstBeatlessLock, outcome.longestLockSeconds);
    }
  }
  std::printf(
      "summary: beat held on %d of %d beat excerpts, tempo within 2%% (or half/double) on %d; "
      "%d of %d beatless excerpts never locked over 0.5 s (longest %.2f s)\n",
      held, beatTracks, tempoRight, beatlessQuiet, beatless, worstBeatlessLock);
  return 0;
}
