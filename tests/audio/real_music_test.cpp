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
  EXPECT_GE(beat, 18);
  EXPECT_GE(beatless, 12);
}

// Both sides as counts of excerpts. With a beat: a held lock (at least half the time after the
// first 10 s) on all but one, with the locked tempo within 2 % of the annotation (or of its half
// or double) on all but two. Without one: no lock longer than kLongestBeatlessLock on any.
TEST(RealMusic, BeatHoldsOnMusicWithABeatAndStaysOffWithout) {
  int beatTracks = 0, held = 0, heldInTempo = 0;
  std::vector<std::string> notHeld, lockedWithoutBeat;
  for (const auto& track : corpus()) {
    SCOPED_TRACE(track.file);
    qd::audio::WavAudio audio;
    std::string error;
    ASSERT_TRUE(decodeOpus(corpusDirectory() + "/" + track.file, &audio, &error)) << error;
    ASSERT_EQ(audio.sampleRate, 48000u);
    ASSERT_GE(audio.mono.size(), 29u * 48000u);
    const BeatOutcome outcome = measureBeat(audio);
    if (track.bpm == 0) {
      if (outcome.longestLockSeconds > kLongestBeatlessLock)
        lockedWithoutBeat.push_back(track.file);
      continue;
    }
    ++beatTracks;
    if (!beatHeld(outcome)) {
      notHeld.push_back(track.file);
      continue;
    }
    ++held;
    if (matchTempo(outcome.medianBpm, track.bpm) != TempoMatch::None) ++heldInTempo;
  }
  const auto names = [](const std::vector<std::string>& files) {
    std::string list;
    for (const auto& file : files) list += " " + file;
    return list;
  };
  EXPECT_GE(held, beatTracks - 1) << "not held:" << names(notHeld);
  EXPECT_GE(heldInTempo, beatTracks - 2);
  EXPECT_EQ(lockedWithoutBeat.size(), 0u) << "locked without a beat:" << names(lockedWithoutBeat);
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
