// The environment is an equirectangular map: u wraps once around +y, v = 0 is the zenith and
// v = 1 the nadir. The bake and every reflection or refraction lookup use these two mappings.

const PI: f32 = 3.141592653589793;

fn equirect_uv(direction: vec3f) -> vec2f {
  let d = normalize(direction);
  let u = atan2(d.z, d.x) / (2.0 * PI) + 0.5;
  let v = acos(clamp(d.y, -1.0, 1.0)) / PI;
  return vec2f(u, v);
}

fn direction_from_equirect(uv: vec2f) -> vec3f {
  let phi = (uv.x - 0.5) * 2.0 * PI;
  let theta = uv.y * PI;
  return vec3f(sin(theta) * cos(phi), cos(theta), sin(theta) * sin(phi));
}

// Mip level whose texels match the larger of the cone and the screen footprint of a direction.
fn env_lod(cone: f32, ddx: vec3f, ddy: vec3f, texel_angle: f32) -> f32 {
  let footprint = max(length(ddx), length(ddy));
  // log2 of a ratio below 1 is negative; flooring the ratio at 1 also keeps a zero footprint
  // away from log2(0).
  return log2(max(max(cone, footprint) / texel_angle, 1.0));
}

// One explicit-level fetch whose bilinear weights are replaced by their smoothstep, so a
// magnified low mip reconstructs smoothly instead of showing its texel grid.
fn sample_env(env: texture_2d<f32>, env_sampler: sampler, direction: vec3f, lod: f32,
              size: vec2f) -> vec3f {
  let level_size = max(size / exp2(lod), vec2f(2.0));
  let texel = equirect_uv(direction) * level_size - 0.5;
  let corner = floor(texel);
  let f = fract(texel);
  let coordinate = (corner + f * f * (3.0 - 2.0 * f) + 0.5) / level_size;
  return textureSampleLevel(env, env_sampler, coordinate, lod).rgb;
}
