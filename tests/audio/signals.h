#pragma once
// Synthetic test signals: kick-like clicks, tones and noise, as mono float samples.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace qd::test {

// A kick-like click: a 60 Hz sine with a 30 ms decay, 120 ms long.
inline void addKick(std::vector<float>& samples, double at, double rate, float amplitude = 0.9f) {
  const auto start = static_cast<std::size_t>(at * rate);
  const auto length = static_cast<std::size_t>(0.12 * rate);
  for (std::size_t i = 0; i < length && start + i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    samples[start + i] += static_cast<float>(amplitude * std::exp(-t / 0.03) *
                                             std::sin(2 * std::numbers::pi * 60 * t));
  }
}

// A snare-like hit: deterministic noise with a 40 ms decay, 150 ms long, mostly above the kick
// band.
inline void addSnare(std::vector<float>& samples, double at, double rate, float amplitude = 0.4f) {
  const auto start = static_cast<std::size_t>(at * rate);
  const auto length = static_cast<std::size_t>(0.15 * rate);
  std::uint32_t noise = 987654321u + static_cast<std::uint32_t>(start);
  for (std::size_t i = 0; i < length && start + i < samples.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double white = static_cast<double>(noise >> 8) / (1 << 24) - 0.5;
    const double t = static_cast<double>(i) / rate;
    samples[start + i] += static_cast<float>(2 * amplitude * white * std::exp(-t / 0.04));
  }
}

// A bass note: a tone with a 15 ms attack, held for `length` seconds and released over 20 ms.
inline void addBassNote(std::vector<float>& samples, double at, double length, double hz,
                        double rate, float amplitude = 0.5f) {
  const auto start = static_cast<std::size_t>(at * rate);
  const auto count = static_cast<std::size_t>((length + 0.02) * rate);
  for (std::size_t i = 0; i < count && start + i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double envelope = std::min({t / 0.015, 1.0, std::max(0.0, (length + 0.02 - t) / 0.02)});
    samples[start + i] +=
        static_cast<float>(amplitude * envelope * std::sin(2 * std::numbers::pi * hz * t));
  }
}

// Kicks every interval seconds from first on, over seconds of audio.
inline std::vector<float> kickTrain(double rate, double seconds, double first, double interval) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate), 0.0f);
  for (double at = first; at < seconds; at += interval) addKick(samples, at, rate);
  return samples;
}

// A chord of three tones with a little deterministic noise: music-like melody band content.
inline std::vector<float> chord(double rate, double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    noise = noise * 1664525u + 1013904223u;
    const double hiss = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.02;
    samples[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 440 * t) +
                                    0.15 * std::sin(2 * std::numbers::pi * 660 * t) +
                                    0.1 * std::sin(2 * std::numbers::pi * 1320 * t) + hiss);
  }
  return samples;
}

}  // namespace qd::test
