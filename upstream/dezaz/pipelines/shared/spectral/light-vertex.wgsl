// Static attributes of a light-mesh vertex, derived from its global vertex index so the host
// uploads only positions and intensities. Every quad is six vertices; the quads run white beam
// slices first, then internal strips, then the outgoing fan.

struct LightVertexMetadata {
  // Position across the beam, -1 to 1.
  profile: f32,
  // 0 at the start of an outgoing quad, 1 at its end.
  travel: f32,
  spectralIndex: u32,
  white: u32,
  revealProfile: f32,
}

// Triangles (start-lower, start-upper, end-upper) and (start-lower, end-upper, end-lower).
const QUAD_UPPER = array<u32, 6>(0u, 1u, 1u, 0u, 1u, 0u);
const QUAD_END_TRAVEL = array<f32, 6>(0.0, 0.0, 1.0, 0.0, 1.0, 1.0);

fn beamBoundaryProfile(boundary: u32, beamSlices: u32) -> f32 {
  return -1.0 + 2.0 * f32(boundary) / f32(max(beamSlices, 1u));
}

fn decodeLightVertex(vertexIndex: u32, whiteQuads: u32, beamSlices: u32, internalQuads: u32,
                     internalSegments: u32) -> LightVertexMetadata {
  let q = vertexIndex / 6u;
  let corner = vertexIndex % 6u;
  let upper = QUAD_UPPER[corner];
  if (q < whiteQuads) {
    let profile = beamBoundaryProfile(q + upper, beamSlices);
    return LightVertexMetadata(profile, 0.0, 0u, 1u, profile);
  }
  let r = q - whiteQuads;
  if (r < internalQuads) {
    let perWavelength = beamSlices * internalSegments;
    let spectralIndex = r / perWavelength;
    let slice = (r % perWavelength) / internalSegments;
    let profile = beamBoundaryProfile(slice + upper, beamSlices);
    return LightVertexMetadata(profile, 0.0, spectralIndex, 0u, profile);
  }
  let o = r - internalQuads;
  let slice = o % beamSlices;
  // The slice's centre, flat over the whole quad.
  let revealProfile =
      0.5 * (beamBoundaryProfile(slice, beamSlices) + beamBoundaryProfile(slice + 1u, beamSlices));
  return LightVertexMetadata(0.0, QUAD_END_TRAVEL[corner], o / beamSlices + upper, 0u,
                             revealProfile);
}
