// Rasterizes the analytic studio into the equirectangular target, one fragment per texel.

struct BakeParams {
  // Reserved; the host writes 0 and the studio is always baked.
  debug: f32,
}

@group(0) @binding(0) var<uniform> params: BakeParams;

@fragment
fn fs_main(@location(0) uv: vec2f) -> @location(0) vec4f {
  let direction = direction_from_equirect(uv);
  return vec4f(sampleStudioEnvironment(direction), 1.0);
}
