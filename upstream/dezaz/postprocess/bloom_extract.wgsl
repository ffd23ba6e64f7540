// Isolates the bright parts of the scene with a soft quadratic knee around the threshold; the
// excess is scaled back onto the colour so its hue is preserved.

struct ExtractParams {
  // Threshold on the brightest channel; negative counts as 0.
  threshold: f32,
}

@group(0) @binding(0) var sourceTexture: texture_2d<f32>;
@group(0) @binding(1) var sourceSampler: sampler;
@group(0) @binding(2) var<uniform> params: ExtractParams;

fn brightContribution(color: vec3f) -> f32 {
  let brightness = max(color.r, max(color.g, color.b));
  let threshold = max(params.threshold, 0.0);
  let knee = max(threshold * 0.5, 0.0001);
  var soft = clamp(brightness - threshold + knee, 0.0, 2.0 * knee);
  soft = soft * soft / (4.0 * knee + 0.0001);
  return max(brightness - threshold, soft) / max(brightness, 0.0001);
}

@fragment
fn fs_main(@location(0) uv: vec2f) -> @location(0) vec4f {
  let color = max(textureSampleLevel(sourceTexture, sourceSampler, uv, 0.0).rgb, vec3f(0.0));
  return vec4f(color * brightContribution(color), 1.0);
}
