#pragma once
// Which parts of the frame must be redone: the light mesh, the light uniforms, the view. The
// tolerances keep sub-visible changes (a parallax change of a millionth) from re-encoding the
// whole HDR graph. Every frame; pure, no allocation.

#include "dezaz/motion.h"

namespace qd::dezaz {

// The light uniforms as last written.
struct LightUniformCache {
  float lightOpacity = 0.0f;
  float beamWidthReveal = 0.0f;
  float lightEdgeFalloff = 16.0f;
  float rainbowFalloffRate = 3.8f;
};

// The view inputs as last written.
struct ViewCache {
  float parallaxX = 0.0f;
  float parallaxY = 0.0f;
  float pointerProximity = 0.0f;
  float revealGlow = 0.0f;
  float audioDrive = 0.0f;
};

struct ChangeFlags {
  bool rebuild = false;
  bool lightChanged = false;
  bool viewChanged = false;
  bool sceneDirty() const { return lightChanged || viewChanged; }
};

bool beamVisible(const MotionOutputs& motion);

// `rebuild` is the light mesh's own decision (its cache and tolerances); `firstFrame` is true
// until a frame has been rendered.
ChangeFlags decideChanges(const MotionOutputs& motion, const LightUniformCache& light,
                          const ViewCache& view, bool framingChanged, bool firstFrame,
                          bool rebuild);

LightUniformCache lightCacheOf(const MotionOutputs& motion);
ViewCache viewCacheOf(const MotionOutputs& motion);

}  // namespace qd::dezaz
