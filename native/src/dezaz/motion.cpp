/*
 * Advances the scene's animation by one frame. updateMotion clamps the time step, smooths the
 * audio envelopes and decides whether music is active, then turns the pointer into prism-relative
 * data through hoverQuery. From those it drives a two-stage reveal, the beam's rotation, incidence
 * and entry position, the audio-driven width and the parallax. All lasting values live in the
 * caller's MotionState, which must be the same object on every frame. The first call has no
 * lastFrameTime, so it runs with dt 0: it seeds the state and moves nothing.
 */
#include "dezaz/motion.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dezaz/camera.h"

namespace qd::dezaz {
namespace {

constexpr double kTwoPi = 2.0 * M_PI;
// A long stall (sleep, a hung frame) must not make anything jump.
constexpr double kMaxTimeStep = 0.1;
// Older samples are stale: the analyser publishes every ~11 ms while audio flows.
constexpr double kFreshSampleAge = 0.22;
constexpr double kAudioHoldSeconds = 1.8;
constexpr double kHoverHoldSeconds = 3.8;
constexpr double kPointerMoveThreshold = 0.0018;
constexpr double kNearThreshold = 0.001;
constexpr double kRestWidth = 0.038;
constexpr double kWidthPerDrive = 0.012;
constexpr double kVisibleThreshold = 0.0001;

// Exponential smoothing that does not depend on frame rate: it closes the fraction 1 -
// exp(-rate*dt) of the gap. For example, rate 2.6 and dt 0.1 close about 22.9 %, and dt 0 leaves
// the value unchanged.
double approach(double value, double target, double rate, double dt) {
  return value + (target - value) * (1.0 - std::exp(-rate * dt));
}

// Maps any finite angle into [0, 2 pi) and any non-finite one to 0.
double wrapAngle(double a) {
  if (!std::isfinite(a)) return 0.0;
  double wrapped = std::fmod(a, kTwoPi);
  if (wrapped < 0.0) wrapped += kTwoPi;
  // Adding 2 pi to a tiny negative remainder can round to exactly 2 pi, so that case is folded to
  // 0 to keep the range half-open.
  if (wrapped >= kTwoPi) wrapped = 0.0;
  return wrapped;
}

// Both easing curves expect x already clamped to [0, 1]; every caller clamps first.
double smoothstep(double x) {
  return x * x * (3.0 - 2.0 * x);
}
double smootherstep(double x) {
  return x * x * x * (x * (6.0 * x - 15.0) + 10.0);
}
double clamp01(double x) {
  // NaN is handled explicitly because std::clamp would pass it through. Infinities clamp to the
  // bounds.
  return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
}

}  // namespace

// Uses the same values as BeamParams' defaults, so hover angles are measured relative to the
// beam's rest pose.
double beamRestAngle() {
  const EntryBeam rest = computeEntryBeam({0.0f, 60.0f, 0.5f, 0.038f});
  return std::atan2(static_cast<double>(rest.startY), static_cast<double>(rest.startX));
}

std::optional<HoverInfo> hoverQuery(double x, double y, double widthPoints, double heightPoints,
                                    double restAngle) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(widthPoints) ||
      !std::isfinite(heightPoints) || !std::isfinite(restAngle)) {
    return std::nullopt;
  }
  const double w = widthPoints;
  const double h = heightPoints;
  // x and y are normalised to the surface (0..1). They are scaled to points, then expressed
  // relative to the layout rectangle's centre in units of its shorter side.
  const LayoutRect rect = layoutRectFor(w, h);
  const double left = w * rect.centreX - rect.width / 2.0;
  const double top = h * rect.centreY - rect.height / 2.0;
  const double s = std::min(rect.width, rect.height);
  // Prism-local coordinates: the on-screen triangle spans u 0.06..0.94 and v 0.055..0.955.
  const double u = (x * w - left - rect.width / 2.0) / (0.86 * s) + 0.5;
  const double v = (y * h - top - rect.height / 2.0) / (0.74 * s) + 0.41;
  if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;

  // k runs from 0 at the apex row (v 0.055) to 1 at the base row (v 0.955). The triangle's
  // half-width there is 0.44 * k.
  const double k = std::clamp((v - 0.055) / 0.9, 0.0, 1.0);
  // d is a distance-like measure to the triangle: negative inside, positive outside. For example,
  // u 0.5, v 0.5 gives k about 0.494 and d about -0.217, so proximity and near are both 1.
  const double d = std::max(std::max(0.055 - v, v - 0.955), std::abs(u - 0.5) - 0.44 * k);
  HoverInfo info;
  info.proximity = smoothstep(std::clamp(1.0 - d / 0.18, 0.0, 1.0));
  info.near = smootherstep(std::clamp((0.42 - d) / 0.37, 0.0, 1.0));
  // The offset from the layout centre is measured in screen heights: x is stretched by the aspect
  // ratio and y is flipped so up is positive. The max(..., 1) guards keep a zero-sized surface
  // from dividing by zero.
  const double ox =
      (std::max(w, 1.0) / std::max(h, 1.0)) * (x - (left + rect.width / 2.0) / std::max(w, 1.0));
  const double oy = -(y - (top + rect.height / 2.0) / std::max(h, 1.0));
  info.distance = std::hypot(ox, oy);
  // Very close to the centre the direction is undefined, so hasAngle stays false and callers keep
  // their previous target angle.
  if (info.distance > 0.0001) {
    info.hasAngle = true;
    info.angle = std::atan2(oy, ox) - restAngle;
  }
  info.nx = std::clamp(2.0 * (u - 0.5), -1.0, 1.0);
  info.ny = std::clamp(2.0 * (v - 0.5), -1.0, 1.0);
  info.x = x;
  return info;
}

MotionOutputs updateMotion(MotionState& state, double now, const AudioSample& sample,
                           double sampleTime, const std::optional<PointerPosition>& pointer,
                           const SurfaceSize& surface) {
  MotionState& m = state;

  // 1. Time step.
  const bool hadPreviousFrame = m.lastFrameTime.has_value();
  double dt = 0.0;
  if (hadPreviousFrame) {
    const double elapsed = now - *m.lastFrameTime;
    dt = elapsed > 0.0 ? std::min(elapsed, kMaxTimeStep) : 0.0;
  }
  m.lastFrameTime = now;

  // 2. Audio envelopes.
  const std::uint32_t beatCount = sample.beatCount;
  // A zero count resets the remembered count. The first beat after the analyser's counter restarts
  // then registers, even if the last count before the restart was the same number.
  if (beatCount == 0) m.lastBeatCount = 0;
  const double age = now - sampleTime;
  const bool fresh = age < kFreshSampleAge;
  const bool beatValid = fresh && sample.beatPeriod > 0.0f;
  // The pulse decays with a half-life of about 0.14 s. A new beat only raises it to the beat
  // strength and never lowers it.
  m.beatPulse *= std::exp(-4.8 * dt);
  if (beatValid && beatCount != m.lastBeatCount) {
    m.beatPulse = std::max(m.beatPulse, clamp01(sample.beatStrength));
    m.lastBeatCount = beatCount;
  }
  const double levelTarget = fresh ? clamp01(sample.level) : 0.0;
  const double fluxTarget = fresh ? clamp01(sample.flux) : 0.0;
  // A stale sample aims brightness at its own current value, so it holds still. A fresh NaN aims
  // at the midpoint 0.5.
  const double brightnessTarget =
      fresh ? (std::isnan(sample.brightness) ? 0.5 : clamp01(sample.brightness))
            : m.smoothedBrightness;
  // Fast attack and slow release: a rising level uses rate 24, a falling one 2.6.
  m.smoothedLevel =
      approach(m.smoothedLevel, levelTarget, levelTarget > m.smoothedLevel ? 24.0 : 2.6, dt);
  m.smoothedFlux =
      approach(m.smoothedFlux, fluxTarget, fluxTarget > m.smoothedFlux ? 42.0 : 4.5, dt);
  const double energy = std::clamp(std::max(m.beatPulse, m.smoothedFlux), 0.0, 1.0);
  bool music = false;
  // Any sign of fresh audio on a frame after the first counts as music for 1.8 s. Zeroing
  // hoverHold means the pointer must move again before hover can take over after the music stops.
  if (fresh && hadPreviousFrame &&
      (sample.beatPeriod > 0.0f || m.beatPulse > 0.02 || levelTarget > 0.02 || fluxTarget > 0.03)) {
    m.audioHold = kAudioHoldSeconds;
    m.hoverHold = 0.0;
    music = true;
  } else {
    m.audioHold = std::max(m.audioHold - dt, 0.0);
    music = m.audioHold > 0.0;
  }

  // 3. Pointer hover.
  const float scale = std::isfinite(surface.scale) ? std::max(surface.scale, 1.0f) : 1.0f;
  const double widthPoints = surface.widthPixels / static_cast<double>(scale);
  const double heightPoints = surface.heightPixels / static_cast<double>(scale);
  std::optional<HoverInfo> hover;
  if (pointer) hover = hoverQuery(pointer->x, pointer->y, widthPoints, heightPoints, m.restAngle);
  const double near = hover ? hover->near : 0.0;

  // 4. Hover engagement.
  bool hovering = false;
  double hoverTarget = 0.0;
  // The first frame only seeds the pointer and the engagement. It hovers only if a hoverHold
  // carried in with the state is still running.
  if (!hadPreviousFrame) {
    m.hoverPointer = pointer;
    m.hoverEngaged = near > kNearThreshold;
    if (m.hoverEngaged && !music && m.hoverHold > 0.0) {
      hovering = true;
      hoverTarget = near;
    }
  } else {
    bool moved = false;
    // A pointer appearing where there was none counts as a move. One disappearing does not, since
    // near is then 0 anyway.
    if (pointer && m.hoverPointer) {
      moved =
          std::hypot(static_cast<double>(pointer->x) - m.hoverPointer->x,
                     static_cast<double>(pointer->y) - m.hoverPointer->y) > kPointerMoveThreshold;
    } else if (pointer) {
      moved = true;
    }
    // During music the pointer is tracked, but it sets no hold or target, so the beam stays under
    // the music's control.
    if (near > kNearThreshold && music) {
      m.hoverPointer = pointer;
      m.hoverEngaged = true;
    } else if (near > kNearThreshold && !moved && m.hoverEngaged) {
      m.hoverHold = std::max(m.hoverHold - dt, 0.0);
      m.hoverDistance = hover->distance;
      if (hover->hasAngle) m.targetAngle = hover->angle;
      m.hoverX = hover->x;
      m.hoverPointer = pointer;
      if (m.hoverHold > 0.0) {
        hovering = true;
        hoverTarget = near;
      }
    } else if (near > kNearThreshold) {
      // While the light is still dark the source jumps to the pointer instead of sweeping there.
      if (hover->hasAngle && m.reveal < 0.015 && m.revealStage1 < 0.02) {
        m.beamRotation = wrapAngle(hover->angle);
        m.angularVelocity = 0.0;
      }
      m.hoverHold = kHoverHoldSeconds;
      m.hoverDistance = hover->distance;
      if (hover->hasAngle) m.targetAngle = hover->angle;
      m.hoverX = hover->x;
      m.hoverPointer = pointer;
      m.hoverEngaged = true;
      hovering = true;
      hoverTarget = near;
    } else {
      if (!music) m.hoverHold = 0.0;
      m.hoverPointer = pointer;
      m.hoverEngaged = false;
    }
  }

  // 5. Reveal, in two cascaded stages so the light opens smoothly.
  {
    // Stage 1 chases the target, and reveal chases stage 1 with the same factor, giving a softer,
    // second-order ease. Light opens at rate 1.65 + 0.8 * energy under music or 2.05 on hover, and
    // closes at 1.35.
    const double target = music ? 1.0 : hoverTarget;
    const double rate = target > m.revealStage1 ? (music ? 1.65 + 0.8 * energy : 2.05) : 1.35;
    const double f = 1.0 - std::exp(-rate * dt);
    m.revealStage1 += f * (target - m.revealStage1);
    m.reveal += f * (m.revealStage1 - m.reveal);
    // Snapping to exactly 0 ends the fade. This lets the idle branch stop the rotation and makes
    // every derived value 0.
    if (target == 0.0 && m.revealStage1 < 0.004 && m.reveal < 0.004) {
      m.revealStage1 = 0.0;
      m.reveal = 0.0;
    } else {
      m.revealStage1 = std::clamp(m.revealStage1, 0.0, 1.0);
      m.reveal = std::clamp(m.reveal, 0.0, 1.0);
    }
  }

  // 6. Beam dynamics.
  if (music) {
    m.phaseTime += dt;
    m.timeSinceReversal += dt;
    const double t = m.phaseTime;
    m.smoothedBrightness = approach(m.smoothedBrightness, brightnessTarget, 2.4 + 3.6 * energy, dt);
    // Slow tuned drifts so a steady song does not settle into a fixed pose.
    const double sway = 0.6 + 0.4 * std::sin(0.13 * t) * std::cos(0.21 * t + 1.1);
    const double tilt = 5.5 * std::sin(0.14 * t) + 3.0 * std::sin(0.26 * t + 2.0);
    const double shift = 0.07 * std::sin(0.11 * t + 0.7) + 0.035 * std::cos(0.19 * t);
    // The spin reverses after 18 s, or after 10 s when energy is below 0.28. smoothedSpinSign
    // passes through zero, so the beam slows and turns back instead of flipping direction at once.
    if (m.timeSinceReversal > 18.0 || (energy < 0.28 && m.timeSinceReversal > 10.0)) {
      m.spinSign = -m.spinSign;
      m.timeSinceReversal = 0.0;
    }
    m.smoothedSpinSign = approach(m.smoothedSpinSign, m.spinSign, 1.4 + 1.6 * energy, dt);
    // q is 0.5 s divided by the beat period: 120 bpm (period 0.5) gives 1, and a period of 0.4
    // gives 1.25. It is clamped to 0.65..1.85.
    const double q = beatValid ? std::clamp(0.5 / sample.beatPeriod, 0.65, 1.85) : 1.0;
    double drive =
        (beatValid ? 0.85 + 0.35 * q : 1.0) * (0.85 * m.beatPulse + 0.72 * m.smoothedFlux) +
        (beatValid ? 0.07 + 0.24 * q : 0.07) + 0.28 * m.smoothedLevel;
    const double g = 0.55 * energy;
    // At high energy the drive stays near full strength. At low energy the slow sway scales it by
    // a factor between 0.776 and 1.0.
    drive *= g + (0.72 + 0.28 * sway) * (1.0 - g);
    const double targetVelocity = m.smoothedSpinSign * std::min(drive, 1.85);
    // Speeding up uses a fast rate and slowing down a gentler one, so the beam surges on beats and
    // coasts between them.
    const double velocityRate = std::abs(targetVelocity) > std::abs(m.angularVelocity)
                                    ? 14.0 + 12.0 * energy
                                    : 2.6 + 1.4 * (1.0 - energy);
    m.angularVelocity = approach(m.angularVelocity, targetVelocity, velocityRate, dt);
    m.beamRotation = wrapAngle(m.beamRotation + m.angularVelocity * dt);
    // Brightness above the midpoint tilts the angle up by 9 degrees per 0.5. Beats, flux and the
    // slow tilt add on top, within 44..72 degrees.
    const double incidenceTarget = std::clamp((m.smoothedBrightness - 0.5) * 18.0 + 58.0 +
                                                  5.5 * m.beatPulse + 5.5 * m.smoothedFlux + tilt,
                                              44.0, 72.0);
    const double positionTarget =
        std::clamp((m.smoothedBrightness - 0.5) * 0.14 + 0.5 + shift, 0.36, 0.64);
    m.incidenceDeg = approach(m.incidenceDeg, incidenceTarget, 3.2 + 6.5 * energy, dt);
    m.entryPosition = approach(m.entryPosition, positionTarget, 3.2 + 6.5 * energy, dt);
  } else if (hovering) {
    m.phaseTime += dt;
    if (m.targetAngle) {
      // The error is wrapped into [-pi, pi) so the source turns the short way. The target speed is
      // 1.8 rad/s per radian of error, capped at 1.05.
      const double error = wrapAngle(*m.targetAngle - m.beamRotation + M_PI) - M_PI;
      m.angularVelocity =
          approach(m.angularVelocity, std::clamp(1.8 * error, -1.05, 1.05), 3.5, dt);
      m.beamRotation = wrapAngle(m.beamRotation + m.angularVelocity * dt);
    }
    // The angle rises from 54 degrees with the pointer at the centre to 70 degrees at 0.9 screen
    // heights or more. hoverX from 0 to 1 moves the entry position from 0.4 to 0.6.
    const double incidenceTarget =
        std::clamp(54.0 + 16.0 * std::clamp(m.hoverDistance, 0.0, 0.9) / 0.9, 48.0, 72.0);
    const double positionTarget = std::clamp(0.5 + 0.2 * (m.hoverX - 0.5), 0.38, 0.62);
    m.incidenceDeg = approach(m.incidenceDeg, incidenceTarget, 1.8, dt);
    m.entryPosition = approach(m.entryPosition, positionTarget, 1.8, dt);
  } else {
    // When idle the beam coasts while any light is still visible. Once reveal is 0 the velocity is
    // cleared, so the next reveal starts with a still beam.
    m.angularVelocity *= std::exp(-1.6 * dt);
    if (m.reveal > 0.0) {
      m.beamRotation = wrapAngle(m.beamRotation + m.angularVelocity * dt);
    } else {
      m.angularVelocity = 0.0;
    }
  }

  // 7. Derived values: the light opens from a thin, short, dim line into the full fan.
  MotionOutputs out;
  const double reveal = m.reveal;
  double opacity = 0.0, widthReveal = 0.0, progress = 0.0, glow = 0.0;
  // Opacity is full by reveal 0.9. Width starts opening at 0.02 and progress at 0.35, and the glow
  // reaches 0.12 at reveal 0.6.
  if (reveal > 0.0) {
    opacity = std::pow(smootherstep(std::min(reveal / 0.9, 1.0)), 1.25);
    widthReveal = smootherstep(std::clamp((reveal - 0.02) / 0.84, 0.0, 1.0));
    progress = smootherstep(std::clamp((reveal - 0.35) / 0.65, 0.0, 1.0));
    glow = 0.12 * smootherstep(std::min(reveal / 0.6, 1.0));
  }
  // Edge falloff goes from 36 at reveal 0.12 or less down to 16 at 0.94 or more. The rainbow rate
  // goes from 21.8 at reveal 0.18 or less down to 3.8 at 1; both starting values match
  // MotionOutputs' defaults.
  const double edgeFalloff =
      16.0 * (1.0 + 1.25 * (1.0 - smootherstep(std::clamp((reveal - 0.12) / 0.82, 0.0, 1.0))));
  const double rainbowOpen = 1.0 - smootherstep(std::clamp((reveal - 0.18) / 0.82, 0.0, 1.0));
  const double rainbowRate = 3.8 + 18.0 * rainbowOpen * rainbowOpen;

  // 8. Audio drive and beam width.
  const double driveTarget =
      music ? std::clamp(0.45 * m.beatPulse + 0.35 * m.smoothedLevel + 0.35 * m.smoothedFlux, 0.0,
                         1.0)
            : 0.0;
  m.audioDrive = approach(m.audioDrive, driveTarget, driveTarget > m.audioDrive ? 18.0 : 3.2, dt);
  // Snapping to zero keeps the beam width at exactly 0.038 once the music has faded.
  if (m.audioDrive < 0.0001 && driveTarget == 0.0) m.audioDrive = 0.0;

  // 9. Parallax: the target follows the pointer only when it changes; the values chase it on their
  // own clock.
  const float surfaceWidth = static_cast<float>(widthPoints);
  const float surfaceHeight = static_cast<float>(heightPoints);
  // The target changes only when the pointer's coordinates change, or the surface changes by more
  // than half a point. Removing the pointer zeroes the target once.
  if (!pointer) {
    if (m.parallaxPointer) {
      m.parallaxTargetX = m.parallaxTargetY = m.parallaxTargetProximity = 0.0;
      m.parallaxPointer.reset();
    }
  } else if (!m.parallaxPointer || pointer->x != m.parallaxPointer->x ||
             pointer->y != m.parallaxPointer->y ||
             std::abs(surfaceWidth - m.parallaxSurfaceWidth) > 0.5f ||
             std::abs(surfaceHeight - m.parallaxSurfaceHeight) > 0.5f) {
    if (hover) {
      const double gain = 0.3 + 0.7 * hover->proximity;
      m.parallaxTargetX = hover->nx * gain;
      m.parallaxTargetY = hover->ny * gain;
      m.parallaxTargetProximity = hover->proximity;
    } else {
      m.parallaxTargetX = m.parallaxTargetY = m.parallaxTargetProximity = 0.0;
    }
    m.parallaxPointer = pointer;
    m.parallaxSurfaceWidth = surfaceWidth;
    m.parallaxSurfaceHeight = surfaceHeight;
  }
  double keep = 1.0;
  // The chase runs on its own clock. On the first call, or when the clock goes backwards, keep
  // stays 1 and nothing moves.
  if (m.parallaxClock && now >= *m.parallaxClock) {
    keep = std::exp(-6.8 * std::min(now - *m.parallaxClock, kMaxTimeStep));
  }
  auto chase = [keep](double& value, double target) {
    value += (1.0 - keep) * (target - value);
    // Once within 0.0001 the value snaps to its target, so the parallax settles exactly.
    if (std::abs(target - value) < 0.0001) value = target;
  };
  chase(m.parallaxX, m.parallaxTargetX);
  chase(m.parallaxY, m.parallaxTargetY);
  chase(m.pointerProximity, m.parallaxTargetProximity);
  m.parallaxClock = now;

  m.musicActive = music;
  m.hovering = hovering;

  out.beamRotation = static_cast<float>(m.beamRotation);
  out.incidenceDeg = static_cast<float>(m.incidenceDeg);
  out.entryPosition = static_cast<float>(m.entryPosition);
  out.beamWidth = static_cast<float>(kRestWidth + kWidthPerDrive * m.audioDrive);
  out.lightOpacity = static_cast<float>(opacity);
  out.beamWidthReveal = static_cast<float>(widthReveal);
  out.revealProgress = static_cast<float>(progress);
  out.revealGlow = static_cast<float>(glow);
  out.lightEdgeFalloff = static_cast<float>(edgeFalloff);
  out.rainbowFalloffRate = static_cast<float>(rainbowRate);
  out.audioDrive = static_cast<float>(m.audioDrive);
  out.parallaxX = static_cast<float>(m.parallaxX);
  out.parallaxY = static_cast<float>(m.parallaxY);
  out.pointerProximity = static_cast<float>(m.pointerProximity);
  // The beam counts as visible only when both opacity and width reveal exceed 0.0001, which lets
  // the light mesh skip rebuilds while it is dark.
  out.beamVisible = opacity > kVisibleThreshold && widthReveal > kVisibleThreshold;
  return out;
}

}  // namespace qd::dezaz
