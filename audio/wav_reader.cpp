/*
 * Turns a RIFF/WAVE byte buffer into one mono float signal. parseWav walks the chunk list and
 * keeps the last fmt chunk and the last data chunk it finds. It checks the encoding, then decodes
 * each channel of every frame with decodeSample, clamps it to full scale and averages the
 * channels. readWavFile reads the whole file into memory through stdio and passes the bytes to
 * parseWav, putting the path in front of any error.
 */
#include "audio/wav_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qd::audio {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Builds the value from the last byte down, so each shift makes room for the next lower byte; for
// example, {0x34, 0x12} with bytes 2 gives 0x1234. Callers pass at most 4.
std::uint32_t le(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// Maps one sample so full scale lands near -1 .. 1; p must hold bits/8 bytes. A 64-bit float is
// rebuilt from two little-endian words, the low word first.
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
  // Tracing 16-bit samples: raw 0xFFFF has its top bit set, so it becomes 65535 - 65536 = -1, then
  // -1/32768. Raw 0x8000 gives exactly -1.0, and 0x7FFF gives 32767/32768.
  return static_cast<float>(static_cast<double>(value) /
                            static_cast<double>(std::int64_t{1} << (bits - 1)));
}

}  // namespace

bool parseWav(std::span<const unsigned char> bytes, WavAudio* audio, std::string* error) {
  if (bytes.empty()) {
    *error = "the file is empty";
    return false;
  }
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    *error = "not a RIFF/WAVE file";
    return false;
  }

  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  bool haveFormat = false;
  const unsigned char* data = nullptr;
  std::size_t dataSize = 0;
  bool dataCutShort = false;
  std::size_t at = 12;
  // A trailing run of fewer than 8 bytes cannot hold a chunk header and is ignored.
  while (at + 8 <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + at;
    const std::size_t size = le(chunk + 4, 4);
    // Caps the body at what the buffer really holds, so a declared size past the end never reads
    // beyond it.
    const std::size_t available = std::min(size, bytes.size() - at - 8);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (available < 16) {
        *error = "format chunk too short";
        return false;
      }
      format = static_cast<std::uint16_t>(le(chunk + 8, 2));
      channels = static_cast<std::uint16_t>(le(chunk + 10, 2));
      rate = le(chunk + 12, 4);
      // Body offsets 8..13 (byte rate, block align) are skipped; bits per sample sits at body
      // offset 14.
      bits = static_cast<std::uint16_t>(le(chunk + 22, 2));
      if (format == kFormatExtensible) {
        if (available < 40) {
          *error = "extensible format chunk too short";
          return false;
        }
        // The subformat field starts at body offset 24, which is why the body must be at least 40
        // bytes.
        format = static_cast<std::uint16_t>(le(chunk + 8 + 24, 2));  // subformat GUID's first word
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      data = chunk + 8;
      dataSize = available;  // a truncated file keeps what it has
      dataCutShort = available < size;
    }
    // An oversized declared size moves `at` past the end and ends the walk; chunks with other ids
    // are skipped this way.
    at += 8 + size + (size & 1);  // chunks are padded to even sizes
  }

  if (!haveFormat || data == nullptr) {
    *error = "missing format or data chunk";
    return false;
  }
  const bool pcmBits =
      format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool floatBits = format == kFormatFloat && (bits == 32 || bits == 64);
  if (!pcmBits && !floatBits) {
    *error = "unsupported encoding (format " + std::to_string(format) + ", " +
             std::to_string(bits) + " bits); expected PCM integer or float";
    return false;
  }
  if (channels == 0) {
    *error = "the format names 0 channels";
    return false;
  }
  if (rate == 0) {
    *error = "the format names a sample rate of 0 Hz";
    return false;
  }

  // Never zero here, since channels > 0 and bits >= 8. A trailing partial frame is dropped: stereo
  // 16-bit with 10 data bytes gives frameBytes 4 and 2 frames.
  const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
  const std::size_t frames = dataSize / frameBytes;
  audio->sampleRate = rate;
  audio->channels = channels;
  audio->dataCutShort = dataCutShort;
  // On a non-finite sample below, `audio` keeps the rate, the channel count and a partly filled
  // `mono`.
  audio->mono.assign(frames, 0.0f);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::uint16_t c = 0; c < channels; ++c) {
      float sample = decodeSample(data + f * frameBytes + c * (bits / 8), format, bits);
      // A NaN or infinity would poison every later analysis window; it is damage, not sound.
      if (!std::isfinite(sample)) {
        *error = "sample " + std::to_string(f) + " of channel " + std::to_string(c) +
                 " is not a finite number";
        return false;
      }
      // Float data may go past full scale; far past it, squared magnitudes overflow to infinity.
      sample = std::clamp(sample, -1.0f, 1.0f);
      sum += sample;
    }
    // For example, stereo samples 1.0 and -0.5 average to 0.25.
    audio->mono[f] = sum / channels;
  }
  return true;
}

bool readWavFile(const std::string& path, WavAudio* audio, std::string* error) {
  // stdio rather than a stream: a stream throws from its iterator when the read fails (a
  // directory, an I/O error) instead of reporting it.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::vector<unsigned char> bytes;
  unsigned char block[1 << 16];
  std::size_t got = 0;
  // fread returns 0 both at end of file and on error; ferror below tells the two apart.
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    bytes.insert(bytes.end(), block, block + got);
  }
  // errno is saved before fclose can overwrite it.
  const int readErrno = errno;
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    *error = path + ": cannot read: " + std::strerror(readErrno);
    return false;
  }
  if (!parseWav(bytes, audio, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace qd::audio
