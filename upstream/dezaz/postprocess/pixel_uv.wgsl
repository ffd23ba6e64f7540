// The uv the fullscreen stage interpolates at every pixel of the target, written out as data.
// The compute forms of the particle-light passes sample at these values, so they fetch exactly
// where their fragment forms do; the interpolation's rounding is the rasteriser's own and cannot
// be rebuilt from the pixel position.

@fragment
fn fs_main(@location(0) uv: vec2f) -> @location(0) vec4f {
  return vec4f(uv, 0.0, 0.0);
}
