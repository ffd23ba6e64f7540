// How the analyser's beat fares on the real-music corpus. For each excerpt with a beat: the share
// of time locked after the first 10 s, the locked tempo against the annotation, the longest lock,
// and where the counted beats fall against kick-band onsets. For each excerpt without one: the
// share of the whole excerpt locked and the longest lock. Both tables show the pulse tracker's
// periodicity contrasts (median after 10 s): the broad band's, its 90th percentile, and the kick
// band's and the upper band's noise at the chosen period. Then a summary line for each side.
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
  struct Row {
    const CorpusTrack* track;
    BeatOutcome outcome;
  };
  std::vector<Row> rows;
  for (const auto& track : tracks) {
    qd::audio::WavAudio audio;
    if (!decodeOpus(directory + "/" + track.file, &audio, &error)) {
      std::fprintf(stderr, "real_music: %s\n", error.c_str());
      return 2;
    }
    rows.push_back({&track, measureBeat(audio)});
  }

  std::printf("%-38s %6s %6s %6s %6s %5s %7s %5s %9s %5s %5s %6s %5s %5s\n", "with a beat", "annot",
              "locked", "bpm", "tempo", "beats", "longest", "kicks", "beat-kick", "<40ms", "conf",
              "conf90", "kick", "noise");
  int beatTracks = 0, held = 0, tempoRight = 0;
  for (const auto& [track, outcome] : rows) {
    if (track->bpm <= 0) continue;
    const TempoMatch match = matchTempo(outcome.medianBpm, track->bpm);
    std::printf(
        "%-38s %6.1f %5.0f%% %6.1f %6s %5d %6.2fs %5d %7.0fms %4.0f%% %5.2f %6.2f %5.2f %5.2f\n",
        track->file.c_str(), track->bpm, 100 * outcome.lockedShare, outcome.medianBpm,
        tempoMatchName(match), outcome.beatsAfterSettle, outcome.longestLockSeconds, outcome.kicks,
        outcome.medianBeatToKickMs, 100 * outcome.beatsNearKickShare, outcome.medianConfidence,
        outcome.highConfidence, outcome.medianKickConfidence, outcome.medianNoiseConfidence);
    ++beatTracks;
    held += beatHeld(outcome) ? 1 : 0;
    tempoRight += beatHeld(outcome) && match != TempoMatch::None ? 1 : 0;
  }

  std::printf("\n%-38s %6s %7s %6s %5s %6s %5s %5s\n", "without a beat", "locked", "longest", "bpm",
              "conf", "conf90", "kick", "noise");
  int beatless = 0, beatlessQuiet = 0;
  double worstLock = 0, lockedSum = 0;
  const char* worst = "-";
  for (const auto& [track, outcome] : rows) {
    if (track->bpm > 0) continue;
    std::printf("%-38s %5.1f%% %6.2fs %6.1f %5.2f %6.2f %5.2f %5.2f\n", track->file.c_str(),
                100 * outcome.lockedShareWhole, outcome.longestLockSeconds, outcome.medianBpm,
                outcome.medianConfidence, outcome.highConfidence, outcome.medianKickConfidence,
                outcome.medianNoiseConfidence);
    ++beatless;
    beatlessQuiet += outcome.longestLockSeconds <= kLongestBeatlessLock ? 1 : 0;
    lockedSum += outcome.lockedShareWhole;
    if (outcome.longestLockSeconds > worstLock) {
      worstLock = outcome.longestLockSeconds;
      worst = track->file.c_str();
    }
  }

  std::printf(
      "\nsummary, with a beat: held on %d of %d (locked at least half the time after 10 s), tempo "
      "within 2%% (or half/double) on %d of those\n",
      held, beatTracks, tempoRight);
  std::printf(
      "summary, without a beat: %d of %d never locked longer than %.1f s; locked %.1f%% of the "
      "time over all; longest lock %.2f s (%s)\n",
      beatlessQuiet, beatless, kLongestBeatlessLock, beatless ? 100 * lockedSum / beatless : 0.0,
      worstLock, worst);
  return 0;
}
