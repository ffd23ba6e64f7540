// Resolves the multisampled glass pass into the scene target, only inside the glass's rectangle:
// the driver's own resolve covers the whole multisampled target, which reaches from the surface's
// corner, and writes a texture of its own that must then be copied back. The arithmetic is the
// driver's: the samples summed in order, times a quarter.

@group(0) @binding(0) var glassSamples: texture_multisampled_2d<f32>;

@fragment
fn fs_main(@builtin(position) fragCoord: vec4f) -> @location(0) vec4f {
  let pixel = vec2i(fragCoord.xy);
  var sum = textureLoad(glassSamples, pixel, 0);
  for (var i = 1; i < 4; i++) {
    sum += textureLoad(glassSamples, pixel, i);
  }
  return sum * 0.25;
}
