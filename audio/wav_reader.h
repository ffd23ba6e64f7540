#pragma once
// Reads a RIFF/WAVE file of linear PCM (8, 16, 24 or 32-bit integer, 32 or 64-bit float, plain or
// extensible format) into mono float samples, averaging the channels.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qd::audio {

struct WavAudio {
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::vector<float> mono;  // full scale is -1 .. 1; float data beyond it is clipped
  // The data chunk claims more bytes than the file holds (a recording cut short, or a streaming
  // writer that never went back to fill in the size); `mono` holds the whole frames present.
  bool dataCutShort = false;
};

// Decodes a whole file's bytes. Returns false with a one-line reason in *error (no path in it)
// when they are not PCM WAV this reader supports, or hold a float sample that is not finite.
bool parseWav(std::span<const unsigned char> bytes, WavAudio* audio, std::string* error);

// Returns false with a one-line reason, starting with the path, in *error when the file cannot be
// read or parseWav refuses it.
bool readWavFile(const std::string& path, WavAudio* audio, std::string* error);

}  // namespace qd::audio
