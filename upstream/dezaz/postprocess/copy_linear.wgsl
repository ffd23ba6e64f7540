// Lays a single-sample linear image texel for texel into the target (on a multisampled target
// every sample of the pixel gets the texel), still linear, alpha included.

@group(0) @binding(0) var sceneTexture: texture_2d<f32>;

@fragment
fn fs_main(@builtin(position) fragCoord: vec4f) -> @location(0) vec4f {
  return textureLoad(sceneTexture, vec2i(fragCoord.xy), 0);
}
