// Scene block shared with the light program. The wall fields are filled by the host for the
// whole frame but read by no program here.

struct Scene {
  viewProjection: mat4x4f,
  wallHalfExtent: vec2f,
  inputBeamDirection: vec2f,
  // sRGB-encoded.
  wallColor: vec3f,
  causticOnly: u32,
  // World z of the emissive sheet, between the glass interfaces.
  lightPlaneZ: f32,
  // Mesh layout counts; they must describe the mesh being drawn.
  lightWhiteQuads: u32,
  lightBeamSlices: u32,
  lightSpectralSamples: u32,
  lightInternalQuads: u32,
  lightInternalSegments: u32,
  // Negative counts as 0.
  lightOpacity: f32,
  lightEdgeFalloff: f32,
  // Negative counts as 0.
  rainbowFalloffRate: f32,
  // Floored at 0.0001.
  rainbowFalloffPower: f32,
  // 0 closed to 1 fully open, shared by the white, internal and spectral beams.
  beamWidthReveal: f32,
}

@group(0) @binding(0) var<uniform> scene: Scene;
