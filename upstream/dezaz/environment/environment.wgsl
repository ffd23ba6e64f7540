// The studio the prism reflects, defined analytically and baked once into the environment map:
// a dark room, a near-black projection wall behind the prism, a soft floor fill and one cool key.

struct StudioPanel {
  direction: vec3f,
  size: vec2f,
  feather: f32,
  color: vec3f,
  intensity: f32,
}

fn studioPanels() -> array<StudioPanel, 3> {
  return array<StudioPanel, 3>(
    // Broad back-left wall, only a touch brighter than the dark floor.
    StudioPanel(vec3f(-0.82, 0.08, 0.57), vec2f(1.35, 1.1), 0.22, vec3f(0.82, 0.84, 0.88), 0.011),
    // Heavily feathered centre fill that barely lifts the bottom edge.
    StudioPanel(vec3f(0.0, -0.707, 0.707), vec2f(0.38, 0.62), 0.18, vec3f(1.0, 0.97, 0.91), 0.22),
    // Cool right panel: the dominant key, with a more defined edge.
    StudioPanel(vec3f(0.612, 0.354, 0.707), vec2f(0.5, 0.16), 0.035, vec3f(0.76, 0.88, 1.0), 20.0),
  );
}

// A rectangle projected onto the sphere, feathered so its edge does not alias in a
// mirror-smooth reflection.
fn studioPanelMask(direction: vec3f, panel: StudioPanel) -> f32 {
  let forward = normalize(panel.direction);
  // Any helper axis not parallel to the panel works; z serves panels near the vertical.
  var helper = vec3f(0.0, 1.0, 0.0);
  if (abs(forward.y) > 0.92) {
    helper = vec3f(0.0, 0.0, 1.0);
  }
  let right = normalize(cross(helper, forward));
  let up = cross(forward, right);
  let facing = dot(direction, forward);
  if (facing <= 0.01) {
    return 0.0;
  }
  let localX = abs(dot(direction, right)) / facing;
  let localY = abs(dot(direction, up)) / facing;
  let edgeX = 1.0 - smoothstep(panel.size.x, panel.size.x + panel.feather, localX);
  let edgeY = 1.0 - smoothstep(panel.size.y, panel.size.y + panel.feather, localY);
  return edgeX * edgeY;
}

fn sampleStudioEnvironment(directionInput: vec3f) -> vec3f {
  let d = normalize(directionInput);
  // Below the horizon the room is the brighter floor.
  let floorBlend = 1.0 - smoothstep(-0.22, -0.02, d.y);
  var room = mix(vec3f(0.00025, 0.0003, 0.0004), vec3f(0.006, 0.007, 0.009), floorBlend);
  // The projection wall fills the upper -z hemisphere and is driven almost to black, so the
  // prism reflects the dark surface it stands in front of.
  let negativeZ = 1.0 - smoothstep(-0.08, 0.08, d.z);
  let aboveFloor = smoothstep(-0.28, -0.08, d.y);
  room = mix(room, vec3f(0.00002), negativeZ * aboveFloor);
  // A faint horizon seam keeps the floor and the wall apart.
  let h = exp(-abs(d.y + 0.1) * 22.0) * 0.0012;
  var color = room + vec3f(h, 0.96 * h, 0.9 * h);
  let panels = studioPanels();
  for (var i = 0u; i < 3u; i++) {
    let panel = panels[i];
    color += panel.color * (studioPanelMask(d, panel) * panel.intensity);
  }
  // Filmic compression, then a gamma-2.2 encode read back through the sRGB decode: the two
  // curves do not cancel exactly, and that small mismatch is part of the studio's look.
  let mapped = color / (1.0 + color);
  return srgbToLinear3(pow(max(mapped, vec3f(0.0)), vec3f(1.0 / 2.2)));
}

fn rotateEnvironmentDirection(direction: vec3f, rotation: mat4x4f) -> vec3f {
  return normalize((rotation * vec4f(direction, 0.0)).xyz);
}
