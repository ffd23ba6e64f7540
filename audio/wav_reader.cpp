#include "audio/wav_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace qd::audio {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint32_t le(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

float decodeSample(const unsigned char* p, std::uint16_t format, std::uint16_t bits) {
  if (format == kFormatFloat) {
    if (bits == 32) {
      const std::uint32_t raw = le(p, 4);
      float value;
      std::memcpy(&value, &raw, sizeof value);
      return value;
    }
    const std::uint64_t raw =
        static_cast<std::uint64_t>(le(p, 4)) | (static_cast<std::uint64_t>(le(p + 4, 4)) << 32);
    double value;
    std::memcpy(&value, &raw, sizeof value);
    return static_cast<float>(value);
  }
  if (bits == 8) return (static_cast<float>(p[0]) - 128.0f) / 128.0f;  // 8-bit WAV is unsigned
  const int bytes = bits / 8;
  const std::uint32_t raw = le(p, bytes);
  // Sign-extend from the sample's top bit.
  const std::int64_t value =
      static_cast<std::int64_t>(raw) - ((raw >> (bits - 1)) & 1 ? (std::int64_t{1} << bits) : 0);
  return static_cast<float>(static_cast<double>(value) /
                            static_cast<double>(std::int64_t{1} << (bits - 1)));
}

}  // namespace

bool readWavFile(const std::string& path, WavAudio* audio, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot open " + path;
    return false;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    *error = path + " is not a RIFF/WAVE file";
    return false;
  }

  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  bool haveFormat = false;
  const unsigned char* data = nullptr;
  std::size_t dataSize = 0;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + at;
    const std::size_t size = le(chunk + 4, 4);
    const std::size_t available = std::min(size, bytes.size() - at - 8);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (available < 16) {
        *error = path + ": format chunk too short";
        return false;
      }
      format = static_cast<std::uint16_t>(le(chunk + 8, 2));
      channels = static_cast<std::uint16_t>(le(chunk + 10, 2));
      rate = le(chunk + 12, 4);
      bits = static_cast<std::uint16_t>(le(chunk + 22, 2));
      if (format == kFormatExtensible) {
        if (available < 40) {
          *error = path + ": extensible format chunk too short";
          return false;
        }
        format = static_cast<std::uint16_t>(le(chunk + 8 + 24, 2));  // subformat GUID's first word
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      data = chunk + 8;
      dataSize = available;  // a truncated file keeps what it has
    }
    at += 8 + size + (size & 1);  // chunks are padded to even sizes
  }

  if (!haveFormat || data == nullptr) {
    *error = path + ": missing format or data chunk";
    return false;
  }
  const bool pcmBits =
      format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool floatBits = format == kFormatFloat && (bits == 32 || bits == 64);
  if (!pcmBits && !floatBits) {
    *error = path + ": unsupported encoding (format " + std::to_string(format) + ", " +
             std::to_string(bits) + " bits); expected PCM integer or float";
    return false;
  }
  if (channels == 0 || rate == 0) {
    *error = path + ": no channels or zero sample rate";
    return false;
  }

  const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
  const std::size_t frames = dataSize / frameBytes;
  audio->sampleRate = rate;
  audio->channels = channels;
  audio->mono.assign(frames, 0.0f);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::uint16_t c = 0; c < channels; ++c) {
      sum += decodeSample(data + f * frameBytes + c * (bits / 8), format, bits);
    }
    audio->mono[f] = sum / channels;
  }
  return true;
}

}  // namespace qd::audio
