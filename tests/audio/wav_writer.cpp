/*
 * Writes a mono 16-bit PCM WAV file: a 44-byte RIFF header whose integers go out in host byte
 * order, then each sample clamped to [-1, 1], scaled by 32767 and rounded.
 */
#include "audio/wav_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>

namespace qd::test {

void writeWav16(const std::string& path, const std::vector<float>& samples, unsigned rate) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  // One 16-bit channel makes 2 bytes per frame, so 48000 Hz gives a byte rate of 96000 a second.
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  for (float s : samples) {
    u16(static_cast<std::uint16_t>(
        static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767))));
  }
}

}  // namespace qd::test
