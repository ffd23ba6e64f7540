// Shared by both glass programs: the uniform block, the vertex stage over the prism mesh, the
// one environment fetch and Schlick's Fresnel term.

struct Glass {
  viewProjection: mat4x4f,
  // Rotates a world direction into the studio's frame.
  environmentRotation: mat4x4f,
  cameraPosition: vec3f,
  // Beer-Lambert absorption per scene unit, linear RGB.
  absorption: vec3f,
  // Cross-section vertices, counter-clockwise; filled by the host, not read here.
  dezazA: vec2f,
  dezazB: vec2f,
  dezazC: vec2f,
  // Extent of environment mip level 0, in texels.
  environmentSize: vec2f,
  frontZ: f32,
  backZ: f32,
  ior: f32,
  reflectionStrength: f32,
  environmentExposure: f32,
  // Reserved; the host writes 0.
  environmentDebug: f32,
  // Angle subtended by one level-0 texel, radians.
  environmentTexelAngle: f32,
  // Schlick reflectance at normal incidence, derived from ior by the host.
  fresnelF0: f32,
  // Bounding planes AB, BC, CA, front, back: (outward unit normal, offset).
  dezazPlanes: array<vec4f, 5>,
}

@group(0) @binding(0) var<uniform> params: Glass;

// Both programs draw the prism mesh, built in world space: there is no model matrix.
struct GlassVertexIn {
  @location(0) position: vec3f,
  @location(1) normal: vec3f,
}

struct GlassVertexOut {
  @builtin(position) position: vec4f,
  @location(0) worldPosition: vec3f,
  @location(1) worldNormal: vec3f,
}

@vertex
fn vs_main(in: GlassVertexIn) -> GlassVertexOut {
  var out: GlassVertexOut;
  out.position = params.viewProjection * vec4f(in.position, 1.0);
  out.worldPosition = in.position;
  out.worldNormal = in.normal;
  return out;
}

fn glassEnvironment(direction: vec3f, glass: Glass, studioEnvironment: texture_2d<f32>,
                    environmentSampler: sampler, lod: f32) -> vec3f {
  let rotated = rotateEnvironmentDirection(direction, glass.environmentRotation);
  let maxLevel = f32(textureNumLevels(studioEnvironment) - 1u);
  let level = clamp(lod, 0.0, maxLevel);
  return sample_env(studioEnvironment, environmentSampler, rotated, level,
                    glass.environmentSize) * glass.environmentExposure;
}

// Only valid in uniform control flow: it differentiates the direction across the quad.
fn glassEnvironmentLod(direction: vec3f, glass: Glass) -> f32 {
  return env_lod(0.0, dpdx(direction), dpdy(direction), glass.environmentTexelAngle);
}

fn dielectricFresnel(f0: f32, facing: f32) -> f32 {
  let x = 1.0 - clamp(facing, 0.0, 1.0);
  let x2 = x * x;
  return f0 + (1.0 - f0) * x2 * x2 * x;
}
