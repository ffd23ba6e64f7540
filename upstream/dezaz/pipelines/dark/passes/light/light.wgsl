// The light beam: white beam, internal strips and the outgoing spectral fan, rasterized
// additively as a flat sheet halfway through the prism's depth. The vertex index is the
// vertex's index in the whole mesh (draws of sub-ranges are never rebased), so every static
// attribute is decoded from it and only position and intensity come from the buffer.

struct LightVertexIn {
  @builtin(vertex_index) vertexIndex: u32,
  @location(0) position: vec2f,
  // Negative marks an empty quad.
  @location(3) rawIntensity: f32,
}

struct VertexOut {
  @builtin(position) position: vec4f,
  @location(0) color: vec3f,
  @location(1) profile: f32,
  @location(2) intensity: f32,
  @location(3) travel: f32,
  @location(4) revealProfile: f32,
}

@vertex
fn vs_main(in: LightVertexIn) -> VertexOut {
  var out: VertexOut;
  out.position = scene.viewProjection * vec4f(in.position, scene.lightPlaneZ, 1.0);
  let metadata = decodeLightVertex(in.vertexIndex, scene.lightWhiteQuads, scene.lightBeamSlices,
                                   scene.lightInternalQuads, scene.lightInternalSegments);
  var color = vec3f(1.0);
  // Empty quads never read the table.
  if (metadata.white == 0u && in.rawIntensity >= 0.0) {
    color = spectralSampleAt(metadata.spectralIndex, scene.lightSpectralSamples).rgb;
  }
  out.color = color;
  out.profile = metadata.profile;
  out.intensity = max(in.rawIntensity, 0.0);
  out.travel = metadata.travel;
  out.revealProfile = metadata.revealProfile;
  return out;
}

fn radialFalloff(profile: f32) -> f32 {
  let radius = abs(profile);
  return exp(-scene.lightEdgeFalloff * radius * radius) * (1.0 - smoothstep(0.55, 1.0, radius));
}

// The outgoing fan. Its profile is 0 on every vertex, where the radial fall-off is exactly 1, so
// it is left out.
@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4f {
  let strength = in.intensity * beamWidthReveal(in.revealProfile, scene.beamWidthReveal);
  // Falls quickly near the effective source and leaves a progressively softer tail, with no
  // second abrupt fade near the wall.
  let attenuationDistance = max(scene.rainbowFalloffRate, 0.0) * max(in.travel, 0.0);
  let longitudinalFalloff =
      pow(1.0 / (1.0 + attenuationDistance), max(scene.rainbowFalloffPower, 0.0001));
  return vec4f(in.color * (strength * longitudinalFalloff * max(scene.lightOpacity, 0.0)), 0.0);
}

// The white beam and the strips inside the glass: their travel is 0 everywhere, where the fan's
// fall-off is exactly 1, so it is left out.
@fragment
fn fs_strip(in: VertexOut) -> @location(0) vec4f {
  let strength = in.intensity * radialFalloff(in.profile) *
                 beamWidthReveal(in.revealProfile, scene.beamWidthReveal);
  return vec4f(in.color * (strength * max(scene.lightOpacity, 0.0)), 0.0);
}
