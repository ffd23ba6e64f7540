// `quillmere-dedad analyse` as a developer runs it on a WAV file.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "audio/wav_writer.h"
#include "support/child_process.h"

namespace qd::test {
namespace {

TEST(AnalyseSubcommand, PrintsOneJsonFramePerHopAndCountsTheKicks) {
  ScratchDir dir;
  const unsigned rate = 48000;
  // Four seconds of a decaying 55 Hz kick every half second.
  std::vector<float> samples(rate * 4, 0.0f);
  for (size_t start = 0; start < samples.size(); start += rate / 2)
    for (size_t i = 0; i < rate / 10 && start + i < samples.size(); ++i)
      samples[start + i] = 0.9f * std::exp(-float(i) / 2400.0f) *
                           std::sin(2.0f * float(M_PI) * 55.0f * float(i) / float(rate));
  const std::string wav = dir.path() + "/kicks.wav";
  writeWav16(wav, samples, rate);

  std::string out, err;
  ASSERT_EQ(runCommand({QD_PROGRAM, "analyse", wav}, &out, {}, &err), 0) << err;
  std::istringstream lines(out);
  std::string line;
  int frames = 0;
  double lastBeat = 0;
  while (std::getline(lines, line)) {
    const auto frame = nlohmann::json::parse(line);
    ASSERT_TRUE(frame.is_object()) << line;
    ++frames;
    lastBeat = frame.at("sequence").get<double>();
    EXPECT_TRUE(frame.contains("period") && frame.contains("melodyPitch")) << line;
  }
  // One frame per 512-sample hop once the first 2048-sample window is full.
  EXPECT_EQ(frames, int((samples.size() - 2048) / 512 + 1));
  EXPECT_GE(lastBeat, 4.0) << "kicks every half second for four seconds";
}

TEST(AnalyseSubcommand, UnreadableFileExitsTwo) {
  ScratchDir dir;
  std::string out, err;
  EXPECT_EQ(runCommand({QD_PROGRAM, "analyse", dir.path() + "/missing.wav"}, &out, {}, &err), 2);
  EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace qd::test
