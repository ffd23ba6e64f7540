// The frame's one tone mapping: bloom is added to the untouched resolved scene, then the sum is
// tone-mapped and display-encoded.

struct PresentParams {
  // Negative counts as 0.
  bloomStrength: f32,
}

@group(0) @binding(0) var sceneTexture: texture_2d<f32>;
// Half size; filtered up.
@group(0) @binding(1) var bloomTexture: texture_2d<f32>;
@group(0) @binding(2) var bloomSampler: sampler;
@group(0) @binding(3) var<uniform> params: PresentParams;

@fragment
fn fs_main(@builtin(position) fragCoord: vec4f, @location(0) uv: vec2f) -> @location(0) vec4f {
  let scene = textureLoad(sceneTexture, vec2i(fragCoord.xy), 0).rgb;
  let bloom = textureSampleLevel(bloomTexture, bloomSampler, uv, 0.0).rgb;
  let linear = max(scene + bloom * max(params.bloomStrength, 0.0), vec3f(0.0));
  return vec4f(linearToSrgb3(tonemapAces(linear)), 1.0);
}
