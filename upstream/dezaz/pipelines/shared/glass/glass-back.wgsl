// Inner side of the far faces. It never reads the scene: it returns only the studio light that
// internal reflection sends back to the camera, premultiplied, with its reflection weight in
// alpha, so premultiplied blending leaves the wall and light behind as the transmitted part.

@group(0) @binding(1) var studioEnvironment: texture_2d<f32>;
// The host binds the studio map here too; it is not read.
@group(0) @binding(2) var debugEnvironment: texture_2d<f32>;
@group(0) @binding(3) var environmentSampler: sampler;

const NO_HIT: f32 = 100000.0;
// The rasterized first interface may carry bevels and need not lie on an ideal plane, so it
// gets an index that excludes none of the five.
const NO_PLANE: u32 = 5u;
const MAX_INTERNAL_BOUNCES: u32 = 3u;
// The prism is less than one unit across: a hit this far away is a miss.
const BACK_MISS_DISTANCE: f32 = 10.0;

struct SurfaceHit {
  distance: f32,
  outwardNormal: vec3f,
  planeIndex: u32,
}

struct ExitPath {
  position: vec3f,
  direction: RayDirection,
  incidentDirection: RayDirection,
  inwardNormal: RayDirection,
  escaped: u32,
  planeIndex: u32,
}

// The interface just left is excluded by identity. The origin is never nudged and short
// distances are not rejected: either could skip a different face near a corner.
fn planeHitDistance(origin: vec3f, direction: vec3f, plane: vec4f, planeIndex: u32,
                    departedPlane: u32) -> f32 {
  if (planeIndex == departedPlane) {
    return NO_HIT;
  }
  let denominator = dot(plane.xyz, direction);
  if (denominator <= 0.00001) {
    return NO_HIT;
  }
  let distance = (plane.w - dot(plane.xyz, origin)) / denominator;
  if (distance >= 0.0) {
    return distance;
  }
  return NO_HIT;
}

// Front, back, then the sides, each replacing the nearest only when strictly nearer: this
// order decides ties.
fn nextSurface(origin: vec3f, direction: vec3f, departedPlane: u32) -> SurfaceHit {
  var nearest = SurfaceHit(
      planeHitDistance(origin, direction, params.dezazPlanes[3], 3u, departedPlane),
      params.dezazPlanes[3].xyz, 3u);
  let order = array<u32, 4>(4u, 0u, 1u, 2u);
  for (var i = 0u; i < 4u; i++) {
    let index = order[i];
    let plane = params.dezazPlanes[index];
    let distance = planeHitDistance(origin, direction, plane, index, departedPlane);
    if (distance < nearest.distance) {
      nearest = SurfaceHit(distance, plane.xyz, index);
    }
  }
  return nearest;
}

fn flatNormal(normal: vec3f) -> RayDirection {
  return RayDirection(normal, vec3f(0.0), vec3f(0.0));
}

fn traceExit(firstPosition: vec3f, firstDirection: RayDirection,
             firstInwardNormal: RayDirection, firstPlane: u32) -> ExitPath {
  var position = firstPosition;
  var direction = firstDirection;
  var inwardNormal = firstInwardNormal;
  var planeIndex = firstPlane;
  for (var bounce = 0u; bounce <= MAX_INTERNAL_BOUNCES; bounce++) {
    // Glass to air: eta is the index of refraction itself.
    let transmitted = refractRay(direction, inwardNormal, params.ior);
    if (length(transmitted.value) > 0.00001) {
      return ExitPath(position, transmitted, direction, inwardNormal, 1u, planeIndex);
    }
    direction = reflectRay(direction, inwardNormal);
    let hit = nextSurface(position, direction.value, planeIndex);
    if (hit.distance >= BACK_MISS_DISTANCE) {
      break;
    }
    position += direction.value * hit.distance;
    planeIndex = hit.planeIndex;
    // The ideal planes have constant normals.
    inwardNormal = flatNormal(-hit.outwardNormal);
  }
  return ExitPath(position, direction, direction, inwardNormal, 0u, planeIndex);
}

// The part reflected at an inner face stays in the solid and is followed to where it leaves
// before the environment is read.
fn traceReflectedEnvironmentExit(surfacePosition: vec3f, incidentDirection: RayDirection,
                                 inwardNormal: RayDirection, departedPlane: u32) -> ExitPath {
  let direction = reflectRay(incidentDirection, inwardNormal);
  let hit = nextSurface(surfacePosition, direction.value, departedPlane);
  if (hit.distance >= BACK_MISS_DISTANCE) {
    return ExitPath(surfacePosition, direction, direction, inwardNormal, 0u, departedPlane);
  }
  return traceExit(surfacePosition + direction.value * hit.distance, direction,
                   flatNormal(-hit.outwardNormal), hit.planeIndex);
}

fn sampleEnvironment(direction: RayDirection) -> vec3f {
  let lod = env_lod(0.0, direction.dx, direction.dy, params.environmentTexelAngle);
  return glassEnvironment(direction.value, params, studioEnvironment, environmentSampler, lod);
}

@fragment
fn fs_main(in: GlassVertexOut) -> @location(0) vec4f {
  let view = normalize(params.cameraPosition - in.worldPosition);
  let incident = -view;
  // A back-facing triangle shows its inward side to the camera ray.
  let inward = -normalize(in.worldNormal);
  // Differentiate only here, before any data-dependent branch: neighbouring pixels can leave
  // through different faces, and differentiating across that jump would read as a broad
  // footprint and paint blurred mip seams.
  let incidentRay = RayDirection(incident, dpdx(incident), dpdy(incident));
  let inwardRay = RayDirection(inward, dpdx(inward), dpdy(inward));

  let exit = traceExit(in.worldPosition, incidentRay, inwardRay, NO_PLANE);
  let reflectedExit = traceReflectedEnvironmentExit(exit.position, exit.incidentDirection,
                                                    exit.inwardNormal, exit.planeIndex);
  let reflectedFacing = clamp(
      -dot(reflectedExit.incidentDirection.value, reflectedExit.inwardNormal.value), 0.0, 1.0);
  var reflectedExitTransmission = 0.0;
  if (reflectedExit.escaped == 1u) {
    reflectedExitTransmission = 1.0 - dielectricFresnel(params.fresnelF0, reflectedFacing);
  }
  // The single environment fetch is made whether or not its factor is zero.
  let reflectedEnvironment = sampleEnvironment(reflectedExit.direction) *
                             params.reflectionStrength * reflectedExitTransmission;

  let facing = clamp(-dot(exit.incidentDirection.value, exit.inwardNormal.value), 0.0, 1.0);
  let fresnel = dielectricFresnel(params.fresnelF0, facing);
  // Light still trapped past the bounce limit counts as fully reflected.
  var reflectionWeight = 1.0;
  if (exit.escaped == 1u) {
    reflectionWeight = fresnel;
  }
  return vec4f(reflectedEnvironment * reflectionWeight, reflectionWeight);
}
