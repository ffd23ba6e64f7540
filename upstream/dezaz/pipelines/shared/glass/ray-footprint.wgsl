// A direction carried together with its change over one screen pixel, so the environment mip
// can follow the true footprint of a ray after reflection and refraction.

struct RayDirection {
  value: vec3f,
  dx: vec3f,
  dy: vec3f,
}

// Normalises value and applies the derivative of normalisation to its differentials.
fn normalizedRay(value: vec3f, dx: vec3f, dy: vec3f) -> RayDirection {
  let m = length(value);
  let u = value / m;
  return RayDirection(u, (dx - u * dot(u, dx)) / m, (dy - u * dot(u, dy)) / m);
}

// Differentiates along this ray's own interface only, never across neighbouring pixels' faces.
fn reflectRay(ray: RayDirection, normal: RayDirection) -> RayDirection {
  let facing = dot(ray.value, normal.value);
  let facingDx = dot(ray.dx, normal.value) + dot(ray.value, normal.dx);
  let facingDy = dot(ray.dy, normal.value) + dot(ray.value, normal.dy);
  return normalizedRay(reflect(ray.value, normal.value),
                       ray.dx - 2.0 * (facingDx * normal.value + facing * normal.dx),
                       ray.dy - 2.0 * (facingDy * normal.value + facing * normal.dy));
}

// The normal faces against the ray, as for WGSL's refract. A zero value marks total internal
// reflection.
fn refractRay(ray: RayDirection, normal: RayDirection, eta: f32) -> RayDirection {
  let facing = dot(ray.value, normal.value);
  let k = 1.0 - eta * eta * (1.0 - facing * facing);
  if (k < 0.0) {
    return RayDirection(vec3f(0.0), vec3f(0.0), vec3f(0.0));
  }
  let root = sqrt(k);
  let scale = eta * facing + root;
  // The floor keeps the footprint finite at the critical angle; the level clamp absorbs the
  // large result.
  let slope = eta + eta * eta * facing / max(root, 0.00001);
  let facingDx = dot(ray.dx, normal.value) + dot(ray.value, normal.dx);
  let facingDy = dot(ray.dy, normal.value) + dot(ray.value, normal.dy);
  return normalizedRay(eta * ray.value - scale * normal.value,
                       eta * ray.dx - slope * facingDx * normal.value - scale * normal.dx,
                       eta * ray.dy - slope * facingDy * normal.value - scale * normal.dy);
}
