#pragma once
// What other threads hand the scene: the audio sample and the pointer. Plain values, defined once
// here below every layer that passes them on (the shell and its threads, SharedState, the
// renderer, the scene model), so each is copied whole from one thread to another as one type.

#include <cstdint>

namespace qd {

// The analyser's sample, named in the order of the six floats of quillmere_audio_sample
// (audio/system_audio.h). The beat count is a whole number; the float array carries it as a
// float, converted once where the array enters (fromFloats).
struct AudioSample {
  static constexpr int kFloats = 6;

  uint32_t beatCount = 0;     // running count of detected beats; a change is a new beat
  float beatStrength = 0.0f;  // 0..1
  float beatPeriod = 0.0f;    // seconds; 0 while no tempo is locked
  float level = 0.0f;         // 0..1, the melody's energy
  float flux = 0.0f;          // 0..1, onset strength
  float brightness = 0.5f;    // 0..1, the melody's pitch; 0.5 without signal

  // The beat count by truncation with saturation (negative and NaN give 0, since converting an
  // out-of-range float would be undefined); the other five as they are.
  static AudioSample fromFloats(const float (&v)[kFloats]) {
    AudioSample s;
    s.beatCount = !(v[0] > 0.0f) ? 0u : v[0] >= 4294967295.0f ? UINT32_MAX : uint32_t(v[0]);
    s.beatStrength = v[1];
    s.beatPeriod = v[2];
    s.level = v[3];
    s.flux = v[4];
    s.brightness = v[5];
    return s;
  }

  bool operator==(const AudioSample&) const = default;
};

// The pointer normalised to the wallpaper's screen, x to the right, y downwards, 0..1 inside it.
struct PointerPosition {
  float x = 0.0f;
  float y = 0.0f;
};

}  // namespace qd
