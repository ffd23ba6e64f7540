#pragma once
// Reads a RIFF/WAVE file of linear PCM (8, 16, 24 or 32-bit integer, 32 or 64-bit float, plain or
// extensible format) into mono float samples, averaging the channels.

#include <cstdint>
#include <string>
#include <vector>

namespace qd::audio {

struct WavAudio {
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::vector<float> mono;  // full scale is -1 .. 1
};

// Returns false with a one-line reason in *error when the file cannot be read or is not PCM WAV.
bool readWavFile(const std::string& path, WavAudio* audio, std::string* error);

}  // namespace qd::audio
