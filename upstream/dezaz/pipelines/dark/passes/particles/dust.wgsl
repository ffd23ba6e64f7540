// Drifting dust motes, visible only where the light beam lights the air. Each mote is one
// screen-facing instanced quad, and everything about it is a pure function of its instance
// index and the time, so the field needs no per-particle state anywhere. Drawn after the frame
// is tone-mapped and added in display-encoded values.

struct DustParams {
  viewProjection: mat4x4f,
  // Half width and height of the field on the wall plane, world units.
  fieldHalfExtent: vec2f,
  // Target size in pixels.
  outputSize: vec2f,
  // Animation time, seconds.
  time: f32,
  // z distance of the camera from the wall plane.
  cameraDistance: f32,
  lightPlaneZ: f32,
  dezazA: vec2f,
  dezazB: vec2f,
  dezazC: vec2f,
  dezazFrontZ: f32,
  // 0 hides all dust, 1 shows it fully.
  revealProgress: f32,
}

@group(0) @binding(0) var<uniform> params: DustParams;
// Hue source: the middle scale of the bloom pyramid.
@group(0) @binding(1) var colorTexture: texture_2d<f32>;
// The particle-light field: the blurred 1/16-size downsample of the scene.
@group(0) @binding(2) var lightTexture: texture_2d<f32>;
@group(0) @binding(3) var lightSampler: sampler;

const TAU: f32 = 6.28318530718;
// Tuned: how quickly the dim particle-light field saturates a mote's illumination.
const LIGHT_RESPONSE: f32 = 82.0;
// Tuned: confines visible motes to the well-lit core of the beam.
const LIGHT_FALLOFF_POWER: f32 = 5.5;
// Tuned: overall mote energy before tone mapping.
const DUST_EXPOSURE: f32 = 0.72;

struct VertexOut {
  @builtin(position) position: vec4f,
  @location(0) pointCoord: vec2f,
  @location(1) lightUv: vec2f,
  @location(2) @interpolate(flat, either) sparkle: f32,
  @location(3) @interpolate(flat, either) softness: f32,
  @location(4) @interpolate(flat, either) dezazUvA: vec2f,
  @location(5) @interpolate(flat, either) dezazUvB: vec2f,
  @location(6) @interpolate(flat, either) dezazUvC: vec2f,
  @location(7) @interpolate(flat, either) opacity: f32,
}

struct DustAppearance {
  diameter: f32,
  softness: f32,
}

fn hash11(value: f32) -> f32 {
  return fract(sin(value * 127.1) * 43758.5453);
}

// Integer hashing keeps respawn positions stable over long runs, where growing float inputs
// would lose the low bits that tell particles apart.
fn hashU32(value: u32) -> f32 {
  var m = value;
  m ^= m >> 16u;
  m *= 0x7feb352du;
  m ^= m >> 15u;
  m *= 0x846ca68bu;
  m ^= m >> 16u;
  return f32(m & 0x00ffffffu) / 16777216.0;
}

fn quadCorner(vertexIndex: u32) -> vec2f {
  let cornerOrder = array<u32, 6>(0u, 1u, 2u, 2u, 1u, 3u);
  let corners = array<vec2f, 4>(vec2f(-1.0, -1.0), vec2f(1.0, -1.0), vec2f(-1.0, 1.0),
                                vec2f(1.0, 1.0));
  return corners[cornerOrder[vertexIndex % 6u]];
}

fn projectUv(point: vec3f) -> vec2f {
  let clip = params.viewProjection * vec4f(point, 1.0);
  let ndc = clip.xy / max(clip.w, 0.00001);
  return vec2f(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
}

fn edgeSide(start: vec2f, end: vec2f, point: vec2f) -> f32 {
  let edge = end - start;
  let offset = point - start;
  return edge.x * offset.y - edge.y * offset.x;
}

// Points on an edge count as inside, and either winding works.
fn insideTriangle(point: vec2f, a: vec2f, b: vec2f, c: vec2f) -> bool {
  let ab = edgeSide(a, b, point);
  let bc = edgeSide(b, c, point);
  let ca = edgeSide(c, a, point);
  let hasNegative = ab < 0.0 || bc < 0.0 || ca < 0.0;
  let hasPositive = ab > 0.0 || bc > 0.0 || ca > 0.0;
  return !(hasNegative && hasPositive);
}

// Five populations: powder, flakes, rare soft motes and two sizes of defocused bokeh.
fn dustAppearance(classSeed: f32, sizeSeed: f32) -> DustAppearance {
  if (classSeed < 0.82) {
    return DustAppearance(mix(1.05, 1.75, sizeSeed * sizeSeed), 0.04);
  }
  if (classSeed < 0.95) {
    return DustAppearance(mix(1.8, 3.8, pow(sizeSeed, 1.4)), 0.18);
  }
  if (classSeed < 0.99) {
    return DustAppearance(mix(4.2, 9.0, pow(sizeSeed, 0.75)), 0.58);
  }
  if (classSeed < 0.996) {
    return DustAppearance(mix(12.0, 28.0, pow(sizeSeed, 0.8)), 1.0);
  }
  return DustAppearance(mix(32.0, 72.0, pow(sizeSeed, 0.8)), 1.0);
}

@vertex
fn vs_main(@builtin(vertex_index) vertexIndex: u32,
           @builtin(instance_index) instanceIndex: u32) -> VertexOut {
  let id = f32(instanceIndex) + 1.0;

  let seedLife = hash11(id * 19.127 + 71.0);
  let seedPhase = hash11(id * 23.417 + 83.0);
  let lifeDuration = mix(1.0, 7.0, seedLife);
  let lifeClock = params.time + seedPhase * lifeDuration;
  let lifeGeneration = floor(lifeClock / lifeDuration);
  let lifePhase = fract(lifeClock / lifeDuration);

  // A completed life cycle spawns a new particle rather than reviving the old one; the
  // position changes only at the zero-opacity seam between cycles.
  let spawnKey = (instanceIndex + 1u) ^ (u32(lifeGeneration) * 0x9e3779b9u);
  let seedX = hashU32(spawnKey ^ 0xa511e9b3u);
  let seedY = hashU32(spawnKey ^ 0x63d83595u);
  let seedZ = hashU32(spawnKey ^ 0x9e3779b9u);
  let seedDepth = hashU32(spawnKey ^ 0xc2b2ae35u);

  // Appearance is fixed for the instance.
  let seedSize = hash11(id * 7.731 + 31.0);
  let seedClass = hash11(id * 9.173 + 37.0);
  let seedEnergy = hash11(id * 11.917 + 43.0);
  let seedShape = hash11(id * 13.531 + 47.0);
  let seedAngle = hash11(id * 17.273 + 59.0);

  // A triangular distribution concentrates the motes around the light sheet: the spread reads
  // as volume without the strong parallax of particles close to the camera.
  let z = params.lightPlaneZ + (seedZ + seedDepth - 1.0) * 0.14;
  var position = vec3f((seedX * 2.0 - 1.0) * params.fieldHalfExtent.x,
                       (seedY * 2.0 - 1.0) * params.fieldHalfExtent.y, z);
  // The half extent describes the wall plane; narrow it towards the camera so every depth slice
  // fills about the same visible frustum.
  let depthScale =
      clamp((params.cameraDistance - z) / max(params.cameraDistance, 0.001), 0.08, 1.0);
  position.x *= depthScale;
  position.y *= depthScale;

  position.x += sin(params.time * mix(0.09, 0.17, seedY) + seedZ * TAU) *
                mix(0.008, 0.035, seedSize);
  position.y += sin(params.time * mix(0.07, 0.14, seedZ) + seedX * TAU) * mix(0.01, 0.04, seedY);
  position.z += sin(params.time * mix(0.05, 0.1, seedX) + seedY * TAU) * mix(0.006, 0.025, seedZ);

  let projected = params.viewProjection * vec4f(position, 1.0);
  let ndc = projected.xy / max(projected.w, 0.00001);
  let u0 = vec2f(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);

  // Snap to pixel centres so a one-pixel mote moves between pixels but never sits between them
  // and alternates its coverage from frame to frame.
  let outputSize = max(params.outputSize, vec2f(1.0));
  let pixelCenter = floor(u0 * outputSize) + 0.5;
  let lightUv = pixelCenter / outputSize;
  let snappedNdc = vec2f(lightUv.x * 2.0 - 1.0, 1.0 - lightUv.y * 2.0);

  let corner = quadCorner(vertexIndex);
  let appearance = dustAppearance(seedClass, seedSize);
  let radiusPixels = appearance.diameter * 0.5;

  // Powder is not made of perfect discs; bokeh stays circular.
  let rawAspect = mix(0.68, 1.32, seedShape);
  let aspect = mix(rawAspect, 1.0, appearance.softness);
  let angle = seedAngle * TAU;
  let axisX = vec2f(cos(angle), sin(angle));
  let axisY = vec2f(-axisX.y, axisX.x);
  let shapedCorner = axisX * corner.x * aspect + axisY * corner.y / max(aspect, 0.001);
  let clipOffset = shapedCorner * radiusPixels * 2.0 / outputSize;

  // Larger motes are dimmer; tiny grains keep an energy floor so sub-pixel coverage cannot make
  // them blink out.
  let opacityBySize = min(1.0, pow(1.5 / max(appearance.diameter, 1.5), 0.9));
  let energyVariation = 0.3 + 1.1 * seedEnergy * seedEnergy * seedEnergy;
  let twinkleAmount = mix(0.015, 0.06, appearance.softness);
  let twinkle = 1.0 + twinkleAmount * sin(params.time * mix(0.12, 0.28, seedShape) +
                                          seedAngle * TAU);
  // Both ends of every cycle are zero, so the respawn is invisible: dust materialises and
  // dissolves instead of blinking.
  let fadeFraction = mix(0.14, 0.24, seedShape);
  let lifecycle = smoothstep(0.0, fadeFraction, lifePhase) *
                  (1.0 - smoothstep(1.0 - fadeFraction, 1.0, lifePhase));

  var out: VertexOut;
  out.position = vec4f((snappedNdc + clipOffset) * projected.w, projected.z, projected.w);
  out.pointCoord = corner;
  out.lightUv = lightUv;
  out.sparkle = opacityBySize * energyVariation * twinkle;
  out.softness = appearance.softness;
  out.dezazUvA = projectUv(vec3f(params.dezazA, params.dezazFrontZ));
  out.dezazUvB = projectUv(vec3f(params.dezazB, params.dezazFrontZ));
  out.dezazUvC = projectUv(vec3f(params.dezazC, params.dezazFrontZ));
  out.opacity = lifecycle;
  return out;
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4f {
  // The reveal is uniform: while it is closed nothing below needs to run.
  let reveal = clamp(params.revealProgress, 0.0, 1.0);
  if (reveal <= 0.0) {
    discard;
  }
  let r2 = dot(in.pointCoord, in.pointCoord);
  if (r2 > 1.0) {
    discard;
  }
  // No dust over the prism's projected front cap.
  let fragmentUv = in.position.xy / max(params.outputSize, vec2f(1.0));
  if (insideTriangle(fragmentUv, in.dezazUvA, in.dezazUvB, in.dezazUvC)) {
    discard;
  }
  let colorLight = max(textureSampleLevel(colorTexture, lightSampler, in.lightUv, 0.0).rgb,
                       vec3f(0.0));
  let light = max(textureSampleLevel(lightTexture, lightSampler, in.lightUv, 0.0).rgb,
                  vec3f(0.0));
  let brightness = max(light.r, max(light.g, light.b));
  if (all(light == vec3f(0.0))) {
    discard;
  }
  // No threshold: weak blurred samples fade continuously instead of drawing a hard halo around
  // the light volume.
  let lightResponse = 1.0 - exp(-brightness * LIGHT_RESPONSE);
  let illumination = pow(clamp(lightResponse, 0.0, 1.0), LIGHT_FALLOFF_POWER);

  let edgeFade = 1.0 - smoothstep(0.62, 1.0, r2);
  let core = exp(-r2 * mix(6.5, 1.8, in.softness));
  let halo = exp(-r2 * 1.25) * in.softness * 0.2;
  let radial = (core + halo) * edgeFade;

  let colorBrightness = max(colorLight.r, max(colorLight.g, colorLight.b));
  var hueSource = light;
  if (colorBrightness > 0.0000001) {
    hueSource = colorLight;
  }
  let hueBrightness = max(hueSource.r, max(hueSource.g, hueSource.b));
  let normalizedLight = hueSource / max(hueBrightness, 0.000001);
  let lightColor = linearToSrgb3(clamp(normalizedLight, vec3f(0.0), vec3f(1.0)));

  let energy = illumination * radial * in.sparkle * DUST_EXPOSURE;
  let displayEnergy = linearToSrgb3(tonemapAces(vec3f(energy))).r;

  return vec4f(lightColor * displayEnergy * in.opacity * reveal, 0.0);
}
