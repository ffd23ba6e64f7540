// The dim, low-frequency light field that lights the dust, straight from the HDR scene with no
// threshold: an 8 by 8 grid of bilinear fetches, each averaging a 2 by 2 block, so at a scale of
// 16 the result is the mean of the source block under the target texel and thin rays survive.

struct DownsampleParams {
  sourceTexelSize: vec2f,
  // Source size divided by target size, per axis.
  sourceToTargetScale: vec2f,
}

@group(0) @binding(0) var sourceTexture: texture_2d<f32>;
@group(0) @binding(1) var sourceSampler: sampler;
@group(0) @binding(2) var<uniform> params: DownsampleParams;

@fragment
fn fs_main(@location(0) uv: vec2f) -> @location(0) vec4f {
  var sum = vec3f(0.0);
  for (var y = 0u; y < 8u; y++) {
    for (var x = 0u; x < 8u; x++) {
      let grid = vec2f(f32(x), f32(y)) - vec2f(3.5);
      let offset = grid * 0.125 * params.sourceToTargetScale * params.sourceTexelSize;
      sum += textureSampleLevel(sourceTexture, sourceSampler, uv + offset, 0.0).rgb;
    }
  }
  return vec4f(max(sum / 64.0, vec3f(0.0)), 1.0);
}
