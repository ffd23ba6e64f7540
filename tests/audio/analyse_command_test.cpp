/*
 * Tests the analyse command end to end, and the WAV reader it uses. Helpers build WAV bytes from a
 * header description and write them to a scratch directory. `runAnalyseCommand` then runs
 * in-process, with stdout and stderr captured. Sound files must give one JSON object per analysis
 * frame on stdout. Damaged or unsupported files must exit 2 with a single stderr line that starts
 * with the file's path, and edge inputs that can still be read must exit 0, with a warning only
 * where expected. The reader test feeds hand-built sample bytes for each encoding and compares the
 * decoded mono values.
 */
#include "audio/analyse_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/signals.h"
#include "audio/wav_reader.h"
#include "audio/wav_writer.h"
#include "support/child_process.h"

// The cases name only the header fields that differ from a good file's.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qd::audio {
namespace {

struct Outcome {
  int status;
  std::string out, err;
};

// Puts the subcommand name first as argv[0]; the pointers into args stay valid because args is not
// resized after this loop.
Outcome analyse(std::vector<std::string> args) {
  args.insert(args.begin(), "analyse");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // Capture starts before the call and both streams are collected after it, so everything the
  // command prints ends up in the Outcome.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = runAnalyseCommand(static_cast<int>(argv.size()), argv.data());
  return {status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

// A WAV file with any header fields, for the reader's cases.
struct Header {
  std::uint16_t format = 1;
  std::uint16_t channels = 1;
  std::uint16_t bits = 16;
  std::uint32_t rate = 8000;
  std::optional<std::uint32_t> dataSize;  // what the data chunk claims; absent: the real size
};

// Builds a 44-byte canonical header followed by the data; the fmt chunk is always 16 bytes, so it
// has no extension field.
std::string wavBytes(const Header& h, const std::vector<unsigned char>& data) {
  std::string out;
  auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  out += "RIFF";
  // 36 counts "WAVE" (4), the fmt chunk header and body (8 + 16) and the data chunk header (8).
  u32(static_cast<std::uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  u32(16);
  u16(h.format);
  u16(h.channels);
  u32(h.rate);
  // Byte rate and block align follow from the other fields: 8000 Hz mono 16-bit gives 16000 and 2.
  u32(h.rate * h.channels * h.bits / 8);
  u16(static_cast<std::uint16_t>(h.channels * h.bits / 8));
  u16(h.bits);
  out += "data";
  // The claimed size can differ from the bytes actually appended, for the cases where the data
  // runs past the file.
  u32(h.dataSize.value_or(static_cast<std::uint32_t>(data.size())));
  out.append(reinterpret_cast<const char*>(data.data()), data.size());
  return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement, before anything reads
  // the file.
  std::ofstream(path, std::ios::binary) << bytes;
}

void writeWav(const std::string& path, std::uint16_t format, std::uint16_t channels,
              std::uint16_t bits, const std::vector<unsigned char>& data) {
  writeFile(path, wavBytes({format, channels, bits}, data));
}

// `count` little-endian copies of a float, as 32-bit float sample data.
std::vector<unsigned char> floats(float value, std::size_t count) {
  std::vector<unsigned char> data(count * 4);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(data.data() + i * 4, &value, 4);
  return data;
}

TEST(AnalyseCommand, PrintsEveryFrameOfAKickTrackAsJsonLines) {
  test::ScratchDir dir;
  const std::string wav = dir.path() + "/kicks.wav";
  test::writeWav16(wav, test::kickTrain(44100, 4.0, 0.25, 0.5), 44100);

  const Outcome result = analyse({wav});
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::vector<nlohmann::json> frames;
  // Each stdout line must parse as one JSON object, since parse throws on anything else. 4 s at
  // 44100 Hz is 176400 samples: (176400 - 2048) / 512 rounds down to 340, plus the first frame,
  // giving 341 lines.
  for (std::string line; std::getline(lines, line);) frames.push_back(nlohmann::json::parse(line));
  // The first frame after 2048 samples, then one per 512.
  ASSERT_EQ(frames.size(), (4 * 44100 - 2048) / 512 + 1);
  EXPECT_NEAR(frames[0]["time"].get<double>(), 2048.0 / 44100, 1e-9);
  EXPECT_NEAR(frames[1]["time"].get<double>() - frames[0]["time"].get<double>(), 512.0 / 44100,
              1e-9);
  const auto& last = frames.back();
  // Kicks at 0.25, 0.75, ..., 3.75 s: eight kicks, the first beat at the third.
  EXPECT_EQ(last["sequence"].get<int>(), 6);
  // Kicks 0.5 s apart should give a period of 0.5 s within 20 ms; the melody fields are only
  // checked for presence.
  EXPECT_NEAR(last["period"].get<double>(), 0.5, 0.02);
  for (const char* key : {"strength", "melodyEnergy", "melodyFlux", "melodyPitch"}) {
    EXPECT_TRUE(last.contains(key)) << key;
  }
}

// Every kind of damaged or unsupported input: exit 2, one line naming the file and what is wrong,
// nothing on stdout.
TEST(AnalyseCommand, BadInputExitsWithTwoAndAMessage) {
  test::ScratchDir dir;
  // 4096 zero bytes make 2048 silent 16-bit mono samples behind the default header.
  const std::vector<unsigned char> silence(4096, 0);
  const std::string good = wavBytes({}, silence);
  struct Case {
    const char* name;
    std::string bytes;  // written to <name>.wav unless `path` is given
    const char* message;
    // Set only for cases that must point at something other than a freshly written file.
    std::string path = {};
  };
  // The truncated cases cut the good file at byte 12 (RIFF header and "WAVE" only), at byte 30
  // (ten bytes into the 16-byte fmt body that starts at 20) and at byte 36 (fmt chunk whole, no
  // data chunk).
  const Case cases[] = {
      {"missing file", {}, "cannot open", dir.path() + "/missing.wav"},
      {"a directory", {}, "cannot read", dir.path()},
      {"empty file", "", "the file is empty"},
      {"text named .wav", "not a wave file at all, just some notes", "not a RIFF/WAVE file"},
      {"RIFF header only", good.substr(0, 12), "missing format or data chunk"},
      {"cut inside the format chunk", good.substr(0, 30), "format chunk too short"},
      {"no data chunk", good.substr(0, 36), "missing format or data chunk"},
      {"zero channels", wavBytes({.channels = 0}, silence), "0 channels"},
      {"zero sample rate", wavBytes({.rate = 0}, silence), "sample rate of 0 Hz"},
      {"absurdly low rate", wavBytes({.rate = 1}, silence), "sample rate 1 Hz is outside"},
      {"absurdly high rate", wavBytes({.rate = 4000000000u}, silence),
       "sample rate 4000000000 Hz is outside"},
      {"compressed", wavBytes({.format = 0x55}, silence), "unsupported encoding (format 85"},
      {"12-bit integer", wavBytes({.bits = 12}, silence), "unsupported encoding (format 1, 12"},
      {"0-bit integer", wavBytes({.bits = 0}, silence), "unsupported encoding (format 1, 0"},
      {"16-bit float", wavBytes({.format = 3, .bits = 16}, silence), "unsupported encoding"},
      {"float NaN", wavBytes({.format = 3, .bits = 32}, floats(NAN, 8)),
       "sample 0 of channel 0 is not a finite number"},
      {"float infinity", wavBytes({.format = 3, .bits = 32}, floats(-INFINITY, 8)),
       "is not a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    if (path.empty()) {
      // Each case gets its own file named after it, so the path in the message differs per case.
      path = dir.path() + "/" + c.name + ".wav";
      writeFile(path, c.bytes);
    }
    const Outcome result = analyse({path});
    EXPECT_EQ(result.status, 2);
    // rfind from position 0 can match only at the start, so the message must begin with the
    // command name and the path.
    EXPECT_EQ(result.err.rfind("analyse: " + path, 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Exactly one newline, so the error is a single line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.out.empty());
  }
  // No file and two files both count as wrong usage.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"a.wav", "b.wav"}}) {
    const Outcome result = analyse(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("usage: quillmere-dedad analyse FILE.wav"), std::string::npos);
    EXPECT_TRUE(result.out.empty());
  }
}

// Inputs at the edges that are still sound: analysed, with a warning where the file is damaged.
TEST(AnalyseCommand, AcceptsEdgeInputsItCanAnalyse) {
  test::ScratchDir dir;
  const std::vector<float> kicks = test::kickTrain(8000, 1.0, 0.25, 0.5);
  // Converts the kick train to 16-bit PCM; scaling by 32000 keeps a sample of 1.0 within the int16
  // range.
  std::vector<unsigned char> pcm(kicks.size() * 2);
  for (std::size_t i = 0; i < kicks.size(); ++i) {
    const auto v = static_cast<std::int16_t>(kicks[i] * 32000);
    std::memcpy(pcm.data() + 2 * i, &v, 2);
  }
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t lines;
    const char* warning;  // empty: stderr stays empty
  };
  // (8000 - 2048) / 512 rounds down to 11, plus the first frame, gives 12 lines for one second of
  // audio.
  const std::size_t full = (8000 - 2048) / 512 + 1;
  // A 2000-byte data chunk holds 1000 samples, fewer than the 2048 that one frame needs, so it
  // yields no lines and no warning.
  const Case cases[] = {
      {"data size runs past the file", wavBytes({.dataSize = 1000000000u}, pcm), full,
       "the data chunk runs past the end of the file; analysing the 8000 whole frames present"},
      {"streaming writer's size", wavBytes({.dataSize = 0xFFFFFFFFu}, pcm), full,
       "runs past the end"},
      {"shorter than one window", wavBytes({}, std::vector<unsigned char>(2000, 0)), 0, ""},
      {"no samples", wavBytes({}, {}), 0, ""},
      {"lowest rate", wavBytes({.rate = 8000}, pcm), full, ""},
      {"float far past full scale", wavBytes({.format = 3, .bits = 32}, floats(1e30f, 8000)), full,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/case.wav";
    writeFile(path, c.bytes);
    const Outcome result = analyse({path});
    EXPECT_EQ(result.status, 0) << result.err;
    // An empty warning string means stderr must stay empty.
    if (*c.warning) {
      EXPECT_NE(result.err.find(c.warning), std::string::npos) << result.err;
    } else {
      EXPECT_TRUE(result.err.empty()) << result.err;
    }
    std::istringstream lines(result.out);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      const auto frame = nlohmann::json::parse(line);
      // Every value is a number: no NaN or infinity turned into null.
      for (const auto& [key, value] : frame.items()) EXPECT_TRUE(value.is_number()) << key << line;
    }
    EXPECT_EQ(count, c.lines);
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
  // 8-bit data is unsigned around 128: 0xC0 is 64 above it, giving 0.5, and 0x00 gives -1. Stereo
  // frames are averaged: (0.5, -0.5) gives 0 and (0.5, 0) gives 0.25. The past-full-scale float
  // case expects ±1.
  const Case cases[] = {
      {"8-bit unsigned", 1, 1, 8, {0x80, 0xC0, 0x00}, {0, 0.5f, -1}},
      {"16-bit", 1, 1, 16, {0x00, 0x40, 0x00, 0x80}, {0.5f, -1}},
      {"24-bit", 1, 1, 24, {0x00, 0x00, 0xC0, 0xFF, 0xFF, 0x7F}, {-0.5f, 1.0f - 1.0f / 8388608}},
      {"32-bit integer", 1, 1, 32, {0x00, 0x00, 0x00, 0xC0, 0xFF, 0xFF, 0xFF, 0x7F}, {-0.5f, 1.0f}},
      {"32-bit float", 3, 1, 32, {0x00, 0x00, 0x00, 0x3F}, {0.5f}},
      {"32-bit float past full scale",
       3,
       1,
       32,
       {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xC0},
       {1.0f, -1.0f}},
      {"64-bit float", 3, 1, 64, {0, 0, 0, 0, 0, 0, 0xD0, 0xBF}, {-0.25f}},
      {"stereo averaged", 1, 2, 16, {0x00, 0x40, 0x00, 0xC0, 0x00, 0x40, 0x00, 0x00}, {0, 0.25f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/case.wav";
    // writeWav leaves the rate at 8000 Hz, which the reader must report back.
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
