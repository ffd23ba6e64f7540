#include "audio/analyse_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "audio/signals.h"
#include "audio/wav_reader.h"
#include "audio/wav_writer.h"
#include "support/child_process.h"

namespace qd::audio {
namespace {

struct Outcome {
  int status;
  std::string out, err;
};

Outcome analyse(std::vector<std::string> args) {
  args.insert(args.begin(), "analyse");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = runAnalyseCommand(static_cast<int>(argv.size()), argv.data());
  return {status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

// A WAV file with any header fields, for the reader's cases.
void writeWav(const std::string& path, std::uint16_t format, std::uint16_t channels,
              std::uint16_t bits, const std::vector<unsigned char>& data) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(static_cast<std::uint32_t>(36 + data.size()));
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(format);
  u16(channels);
  u32(8000);
  u32(8000u * channels * bits / 8);
  u16(static_cast<std::uint16_t>(channels * bits / 8));
  u16(bits);
  out.write("data", 4);
  u32(static_cast<std::uint32_t>(data.size()));
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

TEST(AnalyseCommand, PrintsEveryFrameOfAKickTrackAsJsonLines) {
  test::ScratchDir dir;
  const std::string wav = dir.path() + "/kicks.wav";
  test::writeWav16(wav, test::kickTrain(44100, 4.0, 0.25, 0.5), 44100);

  const Outcome result = analyse({wav});
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::vector<nlohmann::json> frames;
  for (std::string line; std::getline(lines, line);) frames.push_back(nlohmann::json::parse(line));
  // The first frame after 2048 samples, then one per 512.
  ASSERT_EQ(frames.size(), (4 * 44100 - 2048) / 512 + 1);
  EXPECT_NEAR(frames[0]["time"].get<double>(), 2048.0 / 44100, 1e-9);
  EXPECT_NEAR(frames[1]["time"].get<double>() - frames[0]["time"].get<double>(), 512.0 / 44100,
              1e-9);
  const auto& last = frames.back();
  // Kicks at 0.25, 0.75, ..., 3.75 s: eight kicks, the first beat at the third.
  EXPECT_EQ(last["sequence"].get<int>(), 6);
  EXPECT_NEAR(last["period"].get<double>(), 0.5, 0.02);
  for (const char* key : {"strength", "melodyEnergy", "melodyFlux", "melodyPitch"}) {
    EXPECT_TRUE(last.contains(key)) << key;
  }
}

TEST(AnalyseCommand, BadInputExitsWithTwoAndAMessage) {
  test::ScratchDir dir;
  const std::string text = dir.path() + "/notes.wav";
  std::ofstream(text) << "not a wave file at all";
  const std::string mp3 = dir.path() + "/compressed.wav";
  writeWav(mp3, 0x55, 1, 16, std::vector<unsigned char>(64, 0));

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "usage: quillmere-dedad analyse FILE.wav"},
      {{text, text}, "usage: quillmere-dedad analyse FILE.wav"},
      {{dir.path() + "/missing.wav"}, "cannot open"},
      {{text}, "not a RIFF/WAVE file"},
      {{mp3}, "unsupported encoding"},
  };
  for (const auto& c : cases) {
    const Outcome result = analyse(c.args);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
  }
}

TEST(WavReader, DecodesEveryPcmEncodingToMono) {
  test::ScratchDir dir;
  struct Case {
    const char* name;
    std::uint16_t format, channels, bits;
    std::vector<unsigned char> data;
    std::vector<float> mono;
  };
  const Case cases[] = {
      {"8-bit unsigned", 1, 1, 8, {0x80, 0xC0, 0x00}, {0, 0.5f, -1}},
      {"16-bit", 1, 1, 16, {0x00, 0x40, 0x00, 0x80}, {0.5f, -1}},
      {"24-bit", 1, 1, 24, {0x00, 0x00, 0xC0, 0xFF, 0xFF, 0x7F}, {-0.5f, 1.0f - 1.0f / 8388608}},
      {"32-bit float", 3, 1, 32, {0x00, 0x00, 0x00, 0x3F}, {0.5f}},
      {"stereo averaged", 1, 2, 16, {0x00, 0x40, 0x00, 0xC0, 0x00, 0x40, 0x00, 0x00}, {0, 0.25f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/case.wav";
    writeWav(path, c.format, c.channels, c.bits, c.data);
    WavAudio audio;
    std::string error;
    ASSERT_TRUE(readWavFile(path, &audio, &error)) << error;
    EXPECT_EQ(audio.sampleRate, 8000u);
    ASSERT_EQ(audio.mono.size(), c.mono.size());
    for (std::size_t i = 0; i < c.mono.size(); ++i) EXPECT_FLOAT_EQ(audio.mono[i], c.mono[i]) << i;
  }
}

}  // namespace
}  // namespace qd::audio
