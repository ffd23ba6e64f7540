// Any bytes as a WAV file: the reader either refuses them with a reason or returns samples within
// full scale, never reading outside the input.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "audio/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qd::audio::WavAudio audio;
  std::string error;
  if (!qd::audio::parseWav(std::span(data, size), &audio, &error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (audio.channels == 0 || audio.sampleRate == 0) std::abort();
  for (const float sample : audio.mono) {
    if (!(std::abs(sample) <= 1.0f)) std::abort();  // also catches NaN
  }
  return 0;
}
