// The dim, low-frequency light field that lights the dust, straight from the HDR scene with no
// threshold: an 8 by 8 grid of bilinear fetches, each averaging a 2 by 2 block, so at a scale of
// 16 the result is the mean of the source block under the target texel and thin rays survive.
//
// The renderer runs the compute form. At a sixteenth of the surface the target covers one or two
// of the rasteriser's 64-pixel tiles, and the software driver gives each tile one thread; a
// dispatch spreads over all of them. It samples at the uv the fragment form interpolates (read
// from pixel_uv's output), so both forms write the same bits.

struct DownsampleParams {
  sourceTexelSize: vec2f,
  // Source size divided by target size, per axis.
  sourceToTargetScale: vec2f,
}

@group(0) @binding(0) var sourceTexture: texture_2d<f32>;
@group(0) @binding(1) var sourceSampler: sampler;
@group(0) @binding(2) var<uniform> params: DownsampleParams;
// The compute form's own: every target pixel's fragment uv, and the target.
@group(0) @binding(3) var pixelUv: texture_2d<f32>;
@group(0) @binding(4) var lightTarget: texture_storage_2d<rgba16float, write>;

fn downsampledLight(uv: vec2f) -> vec4f {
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

@fragment
fn fs_main(@location(0) uv: vec2f) -> @location(0) vec4f {
  return downsampledLight(uv);
}

@compute @workgroup_size(8, 8)
fn cs_main(@builtin(global_invocation_id) pixel: vec3u) {
  if (any(pixel.xy >= textureDimensions(lightTarget))) {
    return;
  }
  textureStore(lightTarget, pixel.xy, downsampledLight(textureLoad(pixelUv, pixel.xy, 0).xy));
}
