// One axis of an energy-normalised Gaussian, one tap per texel. The kernel is data: the same
// text serves every pyramid level, with coefficients beyond a level's kernel set to zero.

struct BlurParams {
  direction: vec2f,
  texelSize: vec2f,
  // Taps per side including the centre, written as a float.
  tapCount: f32,
  // Weight 0 is the centre; weights 22 and 23 are never read.
  coefficients0: vec4f,
  coefficients1: vec4f,
  coefficients2: vec4f,
  coefficients3: vec4f,
  coefficients4: vec4f,
  coefficients5: vec4f,
}

@group(0) @binding(0) var sourceTexture: texture_2d<f32>;
@group(0) @binding(1) var sourceSampler: sampler;
@group(0) @binding(2) var<uniform> params: BlurParams;

// At most this many taps per side; 22 reads every coefficient. The renderer makes each level's
// pipeline with that level's count here, so the loop has a fixed length the compiler unrolls.
override maxKernelTaps: u32 = 22u;

fn kernelWeight(index: u32) -> f32 {
  let packed = array<vec4f, 6>(params.coefficients0, params.coefficients1, params.coefficients2,
                               params.coefficients3, params.coefficients4, params.coefficients5);
  return packed[index / 4u][index % 4u];
}

fn fetch(uv: vec2f) -> vec3f {
  return textureSampleLevel(sourceTexture, sourceSampler, uv, 0.0).rgb;
}

@fragment
fn fs_main(@location(0) uv: vec2f) -> @location(0) vec4f {
  var color = fetch(uv) * kernelWeight(0u);
  let taps = min(maxKernelTaps, u32(max(params.tapCount, 1.0)));
  for (var tap = 1u; tap < maxKernelTaps; tap++) {
    if (tap >= taps) {
      break;
    }
    let offset = params.direction * params.texelSize * f32(tap);
    color += (fetch(uv + offset) + fetch(uv - offset)) * kernelWeight(tap);
  }
  return vec4f(max(color, vec3f(0.0)), 1.0);
}
