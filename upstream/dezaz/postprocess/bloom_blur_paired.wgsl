// The one-axis Gaussian with each two neighbouring taps merged into one bilinear fetch at a
// fractional offset: the linear filter returns their weighted sum, so the host's weights and
// offsets rebuild the discrete kernel of the plain blur from about half the fetches.

struct BlurParams {
  direction: vec2f,
  texelSize: vec2f,
  // x: centre weight; y: number of active pairs, as a float.
  kernel: vec4f,
  weights0: vec4f,
  weights1: vec4f,
  weights2: vec4f,
  // Pair offsets in texels, fractional.
  offsets0: vec4f,
  offsets1: vec4f,
  offsets2: vec4f,
}

@group(0) @binding(0) var sourceTexture: texture_2d<f32>;
@group(0) @binding(1) var sourceSampler: sampler;
@group(0) @binding(2) var<uniform> params: BlurParams;
// The compute form's own (the particle-light field, see particle_downsample): every target
// pixel's fragment uv, and the half-float target.
@group(0) @binding(3) var pixelUv: texture_2d<f32>;
@group(0) @binding(4) var blurTarget: texture_storage_2d<rgba16float, write>;

// At most this many pairs; 11 reads every weight. The renderer makes each level's pipeline with
// that level's count here, so the loop has a fixed length the compiler unrolls.
override maxPairTaps: u32 = 11u;

fn pairWeight(index: u32) -> f32 {
  let packed = array<vec4f, 3>(params.weights0, params.weights1, params.weights2);
  return packed[index / 4u][index % 4u];
}

fn pairOffset(index: u32) -> f32 {
  let packed = array<vec4f, 3>(params.offsets0, params.offsets1, params.offsets2);
  return packed[index / 4u][index % 4u];
}

fn fetch(uv: vec2f) -> vec3f {
  return textureSampleLevel(sourceTexture, sourceSampler, uv, 0.0).rgb;
}

fn blurred(uv: vec2f) -> vec4f {
  var color = fetch(uv) * params.kernel.x;
  let pairs = min(maxPairTaps, u32(max(params.kernel.y, 0.0)));
  for (var pair = 0u; pair < maxPairTaps; pair++) {
    if (pair >= pairs) {
      break;
    }
    let offset = params.direction * params.texelSize * pairOffset(pair);
    color += (fetch(uv + offset) + fetch(uv - offset)) * pairWeight(pair);
  }
  return vec4f(max(color, vec3f(0.0)), 1.0);
}

@fragment
fn fs_main(@location(0) uv: vec2f) -> @location(0) vec4f {
  return blurred(uv);
}

@compute @workgroup_size(8, 8)
fn cs_main(@builtin(global_invocation_id) pixel: vec3u) {
  if (any(pixel.xy >= textureDimensions(blurTarget))) {
    return;
  }
  textureStore(blurTarget, pixel.xy, blurred(textureLoad(pixelUv, pixel.xy, 0).xy));
}
