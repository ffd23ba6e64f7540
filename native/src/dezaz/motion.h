#pragma once
// Motion: the scene's animation state, advanced once per rendered frame from the monotonic clock,
// the latest audio sample and the pointer. While music plays the beam's source circles the prism
// with the beat; while the pointer rests near the prism (and no music plays) the source swings to
// the pointer's direction; otherwise the beam coasts to a stop and the light fades out. Everything
// is exponential smoothing with per-quantity rates over a time step clamped to 0.1 s.
//
// Render thread only. All computation in double precision; outputs narrowed to single precision.

#include <cstdint>
#include <optional>

#include "dezaz/light_mesh.h"
#include "state/scene_inputs.h"

namespace qd::dezaz {

struct SurfaceSize {
  std::uint32_t widthPixels = 0;
  std::uint32_t heightPixels = 0;
  float scale = 1.0f;  // backing scale factor; points = pixels / max(scale, 1)
};

struct HoverInfo {
  bool hasAngle = false;
  double angle = 0.0;      // rotation that puts the beam's source in the pointer's direction
  double nx = 0.0;         // -1..1 across the prism
  double ny = 0.0;         // -1..1 down the prism
  double proximity = 0.0;  // 1 inside the on-screen triangle, 0 from 0.18 outside
  double near = 0.0;       // 1 within 0.05 of it, 0 from 0.42
  double distance = 0.0;   // from the layout rectangle's centre, in screen heights
  double x = 0.0;          // the pointer's normalised x
};

// Where the pointer stands relative to the prism on screen; none for any non-finite input.
std::optional<HoverInfo> hoverQuery(double x, double y, double widthPoints, double heightPoints,
                                    double restAngle);

// Polar angle of the beam's start at rest (about -0.20505 rad).
double beamRestAngle();

struct MotionOutputs {
  float beamRotation = 0.0f;
  float incidenceDeg = 60.0f;
  float entryPosition = 0.5f;
  float beamWidth = 0.038f;
  float lightOpacity = 0.0f;
  float beamWidthReveal = 0.0f;
  float revealProgress = 0.0f;
  float revealGlow = 0.0f;
  float lightEdgeFalloff = 36.0f;
  float rainbowFalloffRate = 21.8f;
  float audioDrive = 0.0f;
  float parallaxX = 0.0f;
  float parallaxY = 0.0f;
  float pointerProximity = 0.0f;
  bool beamVisible = false;

  BeamParams beamParams() const { return {beamRotation, incidenceDeg, entryPosition, beamWidth}; }
};

inline constexpr float kRainbowFalloffPower = 3.7f;

struct MotionState {
  std::optional<double> targetAngle;
  std::optional<double> lastFrameTime;
  std::optional<double> parallaxClock;
  double phaseTime = 0.0;
  double angularVelocity = 0.0;
  double beamRotation = 0.0;  // [0, 2 pi)
  double beatPulse = 0.0;
  double smoothedLevel = 0.0;
  double smoothedFlux = 0.0;
  double smoothedBrightness = 0.5;
  double audioDrive = 0.0;
  double incidenceDeg = 60.0;
  double entryPosition = 0.5;
  double revealStage1 = 0.0;
  double reveal = 0.0;
  double audioHold = 0.0;
  double hoverHold = 0.0;
  double spinSign = 1.0;
  double smoothedSpinSign = 1.0;
  double timeSinceReversal = 0.0;
  double parallaxX = 0.0;
  double parallaxY = 0.0;
  double pointerProximity = 0.0;
  double parallaxTargetX = 0.0;
  double parallaxTargetY = 0.0;
  double parallaxTargetProximity = 0.0;
  double hoverDistance = 0.45;
  double hoverX = 0.5;
  float parallaxSurfaceWidth = 0.0f;
  float parallaxSurfaceHeight = 0.0f;
  double restAngle = beamRestAngle();
  std::optional<PointerPosition> parallaxPointer;
  std::optional<PointerPosition> hoverPointer;
  std::uint32_t lastBeatCount = 0;
  bool hoverEngaged = false;
  // Diagnostics of the last step (not part of the animation).
  bool musicActive = false;
  bool hovering = false;
};

// Once per rendered frame. `now` and `sampleTime` are seconds of the monotonic clock. Never fails;
// allocates nothing.
MotionOutputs updateMotion(MotionState& state, double now, const AudioSample& sample,
                           double sampleTime, const std::optional<PointerPosition>& pointer,
                           const SurfaceSize& surface);

}  // namespace qd::dezaz
