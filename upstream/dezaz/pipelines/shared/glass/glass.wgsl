// Near faces, drawn opaquely: refract into the glass, follow the ray to the first inner face
// and sample there the resolved image of everything behind the front faces; add one studio
// reflection, Beer-Lambert absorption over the distance inside and a highlight for bright
// studio panels. Glass-to-air exits and internal reflection belong to the back interface.

@group(0) @binding(1) var sceneTexture: texture_2d<f32>;
@group(0) @binding(2) var sceneSampler: sampler;
@group(0) @binding(3) var studioEnvironment: texture_2d<f32>;
// The host binds the studio map here too; it is not read.
@group(0) @binding(4) var debugEnvironment: texture_2d<f32>;
@group(0) @binding(5) var environmentSampler: sampler;

const NO_EXIT: f32 = 100000.0;
// Shift of the entry point along the inside direction, off the surface it entered through.
const SURFACE_EPSILON: f32 = 0.0002;
// The prism is less than one unit across: an exit this far away is a miss.
const FRONT_MISS_DISTANCE: f32 = 10.0;

struct SurfaceHit {
  distance: f32,
  outwardNormal: vec3f,
}

struct InteriorHit {
  position: vec3f,
  distance: f32,
  valid: u32,
}

fn planeExitDistance(origin: vec3f, direction: vec3f, plane: vec4f) -> f32 {
  let denominator = dot(plane.xyz, direction);
  if (denominator <= 0.00001) {
    return NO_EXIT;
  }
  let distance = (plane.w - dot(plane.xyz, origin)) / denominator;
  if (distance > 0.0001) {
    return distance;
  }
  return NO_EXIT;
}

// The prism is convex, so the exit is the nearest of its planes. Front, back, then the sides,
// each replacing the nearest only when strictly nearer.
fn nextSurface(origin: vec3f, direction: vec3f) -> SurfaceHit {
  var nearest = SurfaceHit(planeExitDistance(origin, direction, params.dezazPlanes[3]),
                           params.dezazPlanes[3].xyz);
  let order = array<u32, 4>(4u, 0u, 1u, 2u);
  for (var i = 0u; i < 4u; i++) {
    let plane = params.dezazPlanes[order[i]];
    let distance = planeExitDistance(origin, direction, plane);
    if (distance < nearest.distance) {
      nearest = SurfaceHit(distance, plane.xyz);
    }
  }
  return nearest;
}

fn traceInteriorHit(entryPosition: vec3f, insideDirection: vec3f) -> InteriorHit {
  let shifted = entryPosition + insideDirection * SURFACE_EPSILON;
  let hit = nextSurface(shifted, insideDirection);
  let valid = hit.distance < FRONT_MISS_DISTANCE;
  let distance = select(0.0, hit.distance, valid);
  return InteriorHit(shifted + insideDirection * distance, distance, select(0u, 1u, valid));
}

fn sceneResolution() -> vec2f {
  return max(vec2f(textureDimensions(sceneTexture)), vec2f(1.0));
}

fn sampleBackground(uv: vec2f) -> vec3f {
  let halfTexel = 0.5 / sceneResolution();
  let clamped = clamp(uv, halfTexel, vec2f(1.0) - halfTexel);
  return textureSampleLevel(sceneTexture, sceneSampler, clamped, 0.0).rgb;
}

fn projectToUv(point: vec3f) -> vec2f {
  let clip = params.viewProjection * vec4f(point, 1.0);
  let ndc = clip.xy / max(clip.w, 0.00001);
  return vec2f(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
}

@fragment
fn fs_main(in: GlassVertexOut) -> @location(0) vec4f {
  let normal = normalize(in.worldNormal);
  let view = normalize(params.cameraPosition - in.worldPosition);
  let incident = -view;
  let facing = clamp(dot(view, normal), 0.0, 1.0);

  let reflectedDirection = reflect(incident, normal);
  let reflectedEnvironment = glassEnvironment(reflectedDirection, params, studioEnvironment,
                                              environmentSampler,
                                              glassEnvironmentLod(reflectedDirection, params));
  let fresnel = dielectricFresnel(params.fresnelF0, facing);

  let insideDirection = normalize(refract(incident, normal, 1.0 / params.ior));
  let interiorHit = traceInteriorHit(in.worldPosition, insideDirection);
  let pixelUv = in.position.xy / sceneResolution();
  var refractedUv = pixelUv;
  if (interiorHit.valid == 1u) {
    refractedUv = projectToUv(interiorHit.position);
  }
  let background = sampleBackground(refractedUv);
  let transmittance = exp(-params.absorption * interiorHit.distance);
  var transmitted = vec3f(0.0);
  if (interiorHit.valid == 1u) {
    transmitted = background * transmittance;
  }
  let reflected = reflectedEnvironment * params.reflectionStrength;

  let grazingWeight = pow(1.0 - facing, 1.5);
  // Luminance before reflectionStrength: the mask picks out the studio's bright panels.
  let environmentLuminance = dot(reflectedEnvironment, vec3f(0.2126, 0.7152, 0.0722));
  let panelMask = smoothstep(0.5, 0.82, environmentLuminance);
  let physicalGlass = transmitted * (1.0 - fresnel) + reflected * fresnel;
  // An energy-conserving mix alone would lose a white panel against a bright transmitted scene;
  // the highlight is added in linear HDR so it survives until tone mapping, without a second
  // environment fetch and without making the whole shell opaque.
  let studioPanelStrength = panelMask * clamp(params.reflectionStrength * 0.4, 0.0, 0.7) *
                            (0.65 + 0.35 * grazingWeight);
  let studioPanelHighlight = max(reflected * studioPanelStrength, vec3f(0.0));
  return vec4f(max(physicalGlass, vec3f(0.0)) + studioPanelHighlight, 1.0);
}
