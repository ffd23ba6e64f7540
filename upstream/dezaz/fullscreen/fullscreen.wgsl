// One triangle that covers the viewport; drawn with three vertices and no buffers.
// uv is (0, 0) at the top-left corner of the viewport and (1, 1) at the bottom-right.

struct WendleFullscreenVertexOut {
  @builtin(position) position: vec4f,
  @location(0) uv: vec2f,
}

@vertex
fn wendle_fullscreen_vs(@builtin(vertex_index) vertexIndex: u32) -> WendleFullscreenVertexOut {
  var positions = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  var uvs = array<vec2f, 3>(vec2f(0.0, 1.0), vec2f(2.0, 1.0), vec2f(0.0, -1.0));
  var out: WendleFullscreenVertexOut;
  out.position = vec4f(positions[vertexIndex], 0.0, 1.0);
  out.uv = uvs[vertexIndex];
  return out;
}
