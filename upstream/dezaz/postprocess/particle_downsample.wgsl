// The dim, low-frequency light field that lights the dust, straight from the HDR scene with no
// threshold: an 8 by 8 grid of bilinear fetches, each averaging a 2 by 2 block, so at a scale of
// 16 the result is the mean of the source block under the target texel and thin rays survive.
// The grid is summed in two passes, which reach each source texel far fewer times: fs_rows sums
// its eight columns along every source row into a target as tall as the source and as wide as
// the field; fs_main sums eight fetches down a column of those row sums, at the rows the grid
// would fetch. Both passes use the same parameters, those of the source and the field.
// fs_main reads the row sums without a sampler, so its layout takes an unfilterable texture.

struct DownsampleParams {
  sourceTexelSize: vec2f,
  // Source size divided by target size, per axis.
  sourceToTargetScale: vec2f,
}

@group(0) @binding(0) var sourceTexture: texture_2d<f32>;
@group(0) @binding(1) var sourceSampler: sampler;
@group(0) @binding(2) var<uniform> params: DownsampleParams;

// At a row's centre the vertical filter weight is the row's alone.
@fragment
fn fs_rows(@location(0) uv: vec2f) -> @location(0) vec4f {
  var sum = vec3f(0.0);
  for (var x = 0u; x < 8u; x++) {
    let offset = (f32(x) - 3.5) * 0.125 * params.sourceToTargetScale.x * params.sourceTexelSize.x;
    sum += textureSampleLevel(sourceTexture, sourceSampler, vec2f(uv.x + offset, uv.y), 0.0).rgb;
  }
  return vec4f(sum, 1.0);
}

// The row sums are single-precision (a half-float target moved the dust by up to 2/255), so they
// are read texel by texel and blended as the linear filter blends a column: its two rows around
// each fetch's position, clamped to the edge.
@fragment
fn fs_main(@builtin(position) fragCoord: vec4f, @location(0) uv: vec2f) -> @location(0) vec4f {
  let rows = i32(textureDimensions(sourceTexture).y);
  let column = i32(fragCoord.x);
  var sum = vec3f(0.0);
  for (var y = 0u; y < 8u; y++) {
    let offset = (f32(y) - 3.5) * 0.125 * params.sourceToTargetScale.y * params.sourceTexelSize.y;
    let position = (uv.y + offset) * f32(rows) - 0.5;
    let first = floor(position);
    let upper = textureLoad(sourceTexture, vec2i(column, clamp(i32(first), 0, rows - 1)), 0).rgb;
    let lower =
        textureLoad(sourceTexture, vec2i(column, clamp(i32(first) + 1, 0, rows - 1)), 0).rgb;
    sum += mix(upper, lower, position - first);
  }
  return vec4f(max(sum / 64.0, vec3f(0.0)), 1.0);
}
