// Recombines the three finest bloom scales. The radius moves weight towards the broadest scale
// without enlarging any kernel; dividing by the weight sum keeps the result energy-normalised.

struct CompositeParams {
  // 0 to 1.
  radius: f32,
  // Weights of the finest, middle and broadest scale in x, y, z; w is not read.
  factors: vec4f,
}

@group(0) @binding(0) var level0Texture: texture_2d<f32>;
@group(0) @binding(1) var level1Texture: texture_2d<f32>;
@group(0) @binding(2) var level2Texture: texture_2d<f32>;
@group(0) @binding(3) var levelSampler: sampler;
@group(0) @binding(4) var<uniform> params: CompositeParams;

@fragment
fn fs_main(@location(0) uv: vec2f) -> @location(0) vec4f {
  let nearToFar = params.factors.xyz;
  // At radius 0 the weights are (x, y, z); at radius 1 they are reversed.
  let factors = mix(nearToFar, nearToFar.zyx, clamp(params.radius, 0.0, 1.0));
  let color = (textureSampleLevel(level0Texture, levelSampler, uv, 0.0).rgb * factors.x +
               textureSampleLevel(level1Texture, levelSampler, uv, 0.0).rgb * factors.y +
               textureSampleLevel(level2Texture, levelSampler, uv, 0.0).rgb * factors.z) /
              max(factors.x + factors.y + factors.z, 0.0001);
  return vec4f(max(color, vec3f(0.0)), 1.0);
}
