// The beat on the real-music corpus (tests/audio/corpus, see its README): counts of excerpts, not
// timings. The real_music bench prints the per-excerpt figures behind these counts.

#include "audio/real_music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qd::test {
namespace {

std::vector<CorpusTrack> corpus() {
  std::vector<CorpusTrack> tracks;
  std::string error;
  EXPECT_TRUE(readCorpusIndex(corpusDirectory(), &tracks, &error)) << error;
  return tracks;
}

TEST(RealMusic, CorpusCoversBeatAndBeatlessExcerpts) {
  int beat = 0, beatless = 0;
  for (const auto& track : corpus()) (track.bpm > 0 ? beat : beatless) += 1;
  EXPECT_GE(beat + beatless, 12);
  EXPECT_GE(beatless, 3);
  EXPECT_GE(beat, 9);
}

// Held lock (at least half the time after the first 10 s) on 80 % of the excerpts with a beat, the
// locked tempo within 2 % of the annotation (or of its half or double) on 80 % of those held, and
// no lock longer than 0.5 s on any excerpt without a beat.
TEST(RealMusic, BeatHoldsOnMusicWithABeatAndStaysOffWithout) {
  int beatTracks = 0, held = 0, heldInTempo = 0;
  for (const auto& track : corpus()) {
    SCOPED_TRACE(track.file);
    qd::audio::WavAudio audio;
    std::string error;
    ASSERT_TRUE(decodeOpus(corpusDirectory() + "/" + track.file, &audio, &error)) << error;
    ASSERT_EQ(audio.sampleRate, 48000u);
    ASSERT_GE(audio.mono.size(), 29u * 48000u);
    const BeatOutcome outcome = measureBeat(audio);
    if (track.bpm == 0) {
      EXPECT_LE(outcome.longestLockSeconds, 0.5) << "locked on an excerpt without a beat";
      continue;
    }
    ++beatTracks;
    if (!beatHeld(outcome)) continue;
    ++held;
    if (matchTempo(outcome.medianBpm, track.bpm) != TempoMatch::None) ++heldInTempo;
  }
  EXPECT_GE(held, static_cast<int>(std::ceil(0.8 * beatTracks)));
  EXPECT_GE(heldInTempo, static_cast<int>(std::ceil(0.8 * held)));
}

TEST(RealMusic, TempoMatchAcceptsTwoPercentAndOctaves) {
  struct Case {
    double measured, annotated;
    TempoMatch match;
  };
  const Case cases[] = {
      {121.9, 120, TempoMatch::Same}, {117.7, 120, TempoMatch::Same},
      {122.6, 120, TempoMatch::None}, {60.5, 120, TempoMatch::Half},
      {241, 120, TempoMatch::Double}, {160, 120, TempoMatch::None},
      {0, 120, TempoMatch::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.measured);
    EXPECT_EQ(matchTempo(c.measured, c.annotated), c.match);
  }
}

TEST(RealMusic, DecodingAMissingFileReportsIt) {
  qd::audio::WavAudio audio;
  std::string error;
  EXPECT_FALSE(decodeOpus(corpusDirectory() + "/no-such-excerpt.opus", &audio, &error));
  EXPECT_NE(error.find("no-such-excerpt.opus"), std::string::npos) << error;
}

}  // namespace
}  // namespace qd::test
