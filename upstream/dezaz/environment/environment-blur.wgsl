// One axis of the separable Gaussian that prefilters the environment's mip levels. Five fetches
// at fractional offsets let the linear filter merge neighbouring texels into nine taps.

struct Blur {
  texel: vec2f,
  direction: vec2f,
  radius: f32,
  // 0 to 1: how far the step widens towards the poles.
  equirect_compensation: f32,
}

@group(0) @binding(0) var<uniform> blur: Blur;
@group(0) @binding(1) var src: texture_2d<f32>;
@group(0) @binding(2) var src_samp: sampler;

const BLUR_CENTER_WEIGHT: f32 = 0.2270270270;
const BLUR_TAP_OFFSETS = array<f32, 2>(1.3846153846, 3.2307692308);
const BLUR_TAP_WEIGHTS = array<f32, 2>(0.3162162162, 0.0702702703);

@fragment
fn fs_main(@location(0) uv: vec2f) -> @location(0) vec4f {
  // Rows near the poles cover less of the sphere, so the step widens there; the floor on
  // sin(theta) caps the widening at 1 / 0.15.
  let sin_theta = max(sin(uv.y * PI), 0.15);
  let scale = mix(1.0, 1.0 / sin_theta, blur.equirect_compensation);
  let step = blur.direction * blur.texel * blur.radius * scale;
  var sum = textureSampleLevel(src, src_samp, uv, 0.0) * BLUR_CENTER_WEIGHT;
  for (var tap = 0u; tap < 2u; tap++) {
    let offset = step * BLUR_TAP_OFFSETS[tap];
    sum += (textureSampleLevel(src, src_samp, uv + offset, 0.0) +
            textureSampleLevel(src, src_samp, uv - offset, 0.0)) * BLUR_TAP_WEIGHTS[tap];
  }
  return sum;
}
