/*
 * Compares this frame's motion outputs with caches of the last written values and flags a
 * light-mesh rebuild, a light-uniform change and a view change. lightCacheOf and viewCacheOf build
 * fresh caches from the same outputs; until a cache is replaced, each difference keeps being
 * reported.
 */
#include "dezaz/change_decision.h"

#include <cmath>

namespace qd::dezaz {
namespace {

// Strictly greater: a change exactly equal to the tolerance counts as unchanged, and a NaN on
// either side never counts as a change.
bool differs(float value, float cached, float tolerance) {
  return std::fabs(value - cached) > tolerance;
}

}  // namespace

bool beamVisible(const MotionOutputs& m) {
  return m.lightOpacity > 0.0001f && m.beamWidthReveal > 0.0001f;
}

ChangeFlags decideChanges(const MotionOutputs& m, const LightUniformCache& light,
                          const ViewCache& view, bool framingChanged, bool firstFrame,
                          bool rebuild) {
  ChangeFlags flags;
  flags.rebuild = rebuild;
  // A mesh rebuild forces new light uniforms but not a new view; opacity and width use a finer
  // tolerance than the two falloff rates.
  flags.lightChanged = framingChanged || firstFrame || rebuild ||
                       differs(m.lightOpacity, light.lightOpacity, 0.0001f) ||
                       differs(m.beamWidthReveal, light.beamWidthReveal, 0.0001f) ||
                       differs(m.lightEdgeFalloff, light.lightEdgeFalloff, 0.001f) ||
                       differs(m.rainbowFalloffRate, light.rainbowFalloffRate, 0.001f);
  flags.viewChanged = framingChanged || firstFrame ||
                      differs(m.parallaxX, view.parallaxX, 0.000001f) ||
                      differs(m.parallaxY, view.parallaxY, 0.000001f) ||
                      differs(m.pointerProximity, view.pointerProximity, 0.000001f) ||
                      differs(m.revealGlow, view.revealGlow, 0.0001f) ||
                      differs(m.audioDrive, view.audioDrive, 0.0001f);
  return flags;
}

LightUniformCache lightCacheOf(const MotionOutputs& m) {
  return {m.lightOpacity, m.beamWidthReveal, m.lightEdgeFalloff, m.rainbowFalloffRate};
}

ViewCache viewCacheOf(const MotionOutputs& m) {
  return {m.parallaxX, m.parallaxY, m.pointerProximity, m.revealGlow, m.audioDrive};
}

}  // namespace qd::dezaz
