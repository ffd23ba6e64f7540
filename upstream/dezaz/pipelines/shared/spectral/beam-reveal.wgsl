// Opens the finite-width bundle from its centre line.

// The early returns test only the uniform progress, so fwidth below stays in uniform control
// flow; they also keep the settled frames exact and leave no residual line when closed.
fn beamWidthReveal(profile: f32, progress: f32) -> f32 {
  let reveal = clamp(progress, 0.0, 1.0);
  if (reveal <= 0.0) {
    return 0.0;
  }
  if (reveal >= 1.0) {
    return 1.0;
  }
  // Outgoing cells carry one flat profile per slice; the minimum feather lets adjacent rainbow
  // slices join without visible steps.
  let antialias = max(fwidth(profile) * 1.5, 0.04);
  return 1.0 - smoothstep(max(reveal - antialias, 0.0), min(reveal + antialias, 1.0),
                          abs(profile));
}
