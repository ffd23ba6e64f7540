/*
 * Builds the prism's geometry from the three stored corners and faces. The cross-section becomes a
 * 60-point outline with each corner rounded by a small arc. Ten bevel rings stack that outline in
 * depth, inset toward the back and front rims, and the mesh joins the rings and closes both ends
 * with flat fans. The face table and bounding planes read the stored faces rather than recomputing
 * them.
 */
#include "dezaz/dezaz_mesh.h"

#include <algorithm>
#include <cmath>

namespace qd::dezaz {
namespace {

// pi/2 - 0.06: the rims stop just short of a full quarter turn so the caps keep a flat rim.
constexpr float kBevelMaxAngle = 1.5107964f;
// Four steps give five bevel angles per end, from 0 to kBevelMaxAngle in steps of about 0.378 rad.
constexpr float kBevelStep = kBevelMaxAngle / 4.0f;

Vec2f sub(Vec2f a, Vec2f b) {
  return {a.x - b.x, a.y - b.y};
}
Vec2f add(Vec2f a, Vec2f b) {
  return {a.x + b.x, a.y + b.y};
}
Vec2f scale(Vec2f a, float s) {
  return {a.x * s, a.y * s};
}
float dot(Vec2f a, Vec2f b) {
  return a.x * b.x + a.y * b.y;
}

Vec2f unit(Vec2f v) {
  const float length = std::hypot(v.x, v.y);
  if (length == 0.0f) return {0.0f, 0.0f};
  return {v.x / length, v.y / length};
}

struct CornerArc {
  std::array<OutlinePoint, kArcPoints> points;
};

// The fillet is the circle of radius r touching both edges at this corner. For these 60 degree
// corners half is 30 degrees, so the tangent points sit r / tan 30° ≈ 0.0139 from the corner and
// the centre sits r / sin 30° = 0.016 inside along the bisector.
CornerArc cornerArc(int corner) {
  const float r = kRoundingRadius;
  const Vec2f v = kDezazCorners[corner];
  const Vec2f previous = kDezazCorners[(corner + 2) % 3];
  const Vec2f next = kDezazCorners[(corner + 1) % 3];
  const Vec2f g = unit(sub(previous, v));
  const Vec2f h = unit(sub(next, v));
  const float cosine = std::clamp(dot(g, h), -1.0f, 1.0f);
  const float half = std::acos(cosine) / 2.0f;
  const float tangentDistance = r / std::max(std::tan(half), 1e-6f);
  const float centreDistance = r / std::max(std::sin(half), 1e-6f);
  const Vec2f bisector = unit(add(g, h));
  const Vec2f centre = add(v, scale(bisector, centreDistance));
  const Vec2f t1 = add(v, scale(g, tangentDistance));
  const Vec2f t2 = add(v, scale(h, tangentDistance));
  const float a1 = std::atan2(t1.y - centre.y, t1.x - centre.x);
  // a2 is lifted above a1 so the sweep runs counter-clockwise, from the tangent point toward the
  // previous corner to the one toward the next; here it spans 120 degrees.
  float a2 = std::atan2(t2.y - centre.y, t2.x - centre.x);
  while (a1 >= a2) a2 += 2.0f * static_cast<float>(M_PI);

  CornerArc arc;
  for (int i = 0; i < kArcPoints; ++i) {
    // Dividing by 4 (kArcPoints - 1) puts the first and last points on the tangent points; each
    // normal points outward from the centre.
    const float a = a1 + (a2 - a1) * static_cast<float>(i) / 4.0f;
    const Vec2f n{std::cos(a), std::sin(a)};
    arc.points[i] = {add(centre, scale(n, r)), n};
  }
  return arc;
}

}  // namespace

std::array<FaceF32, 3> buildFacesF32() {
  return kDezazFaces;
}

std::array<FaceF32, 3> computeFacesF32() {
  std::array<FaceF32, 3> faces;
  for (int i = 0; i < 3; ++i) {
    const Vec2f start = kDezazCorners[i];
    const Vec2f edge = sub(kDezazCorners[(i + 1) % 3], start);
    const float length = std::hypot(edge.x, edge.y);
    faces[i] = {start, edge, {edge.y / length, -edge.x / length}};
  }
  return faces;
}

FaceTable buildFaceTable() {
  const auto faces = buildFacesF32();
  FaceTable table;
  for (int i = 0; i < 3; ++i) {
    table[i] = {faces[i].start.x,
                faces[i].start.y,
                faces[i].edge.x,
                faces[i].edge.y,
                faces[i].normal.x,
                faces[i].normal.y,
                static_cast<std::uint64_t>(i)};
  }
  return table;
}

std::array<Plane, 5> buildBoundingPlanes() {
  const auto faces = buildFacesF32();
  std::array<Plane, 5> planes;
  for (int i = 0; i < 3; ++i) {
    planes[i] = {faces[i].normal.x, faces[i].normal.y, 0.0f, dot(faces[i].normal, faces[i].start)};
  }
  planes[3] = {0.0f, 0.0f, 1.0f, kFrontZ};
  planes[4] = {0.0f, 0.0f, -1.0f, -kBackZ};
  return planes;
}

std::array<OutlinePoint, kOutlinePoints> buildOutline() {
  const auto faces = buildFacesF32();
  std::array<CornerArc, 3> arcs{cornerArc(0), cornerArc(1), cornerArc(2)};
  std::array<OutlinePoint, kOutlinePoints> outline;
  int out = 0;
  for (int corner = 0; corner < 3; ++corner) {
    for (const OutlinePoint& p : arcs[corner].points) outline[out++] = p;
    // The straight part of face `corner` (AB after A, BC after B, CA after C).
    const Vec2f from = arcs[corner].points[kArcPoints - 1].position;
    const Vec2f to = arcs[(corner + 1) % 3].points[0].position;
    // i runs 1 to 15 in sixteenths, leaving out both ends, which are already arc points; 3 × (5 +
    // 15) fills the 60 outline points.
    for (int i = 1; i <= kEdgePoints; ++i) {
      const float f = static_cast<float>(i) / 16.0f;
      outline[out++] = {add(from, scale(sub(to, from), f)), faces[corner].normal};
    }
  }
  return outline;
}

std::array<RingShape, kRings> buildRingShapes() {
  const float r = kRoundingRadius;
  const float sinMax = std::sin(kBevelMaxAngle);
  std::array<RingShape, kRings> rings;
  // Back rings run from the steepest bevel (ring 0) to none (ring 4). Dividing by sinMax puts ring
  // 0 exactly on kBackZ and ring 4 at kBackZ + r, with normal z = -sin theta; the front rings
  // mirror this, ending on kFrontZ.
  for (int i = 0; i < 5; ++i) {
    const float theta = kBevelStep * static_cast<float>(4 - i);
    const float s = std::sin(theta);
    rings[i] = {theta, kBackZ + r - r * s / sinMax, -s};
  }
  for (int i = 0; i < 5; ++i) {
    const float theta = kBevelStep * static_cast<float>(i);
    const float s = std::sin(theta);
    rings[5 + i] = {theta, kFrontZ - r + r * s / sinMax, s};
  }
  return rings;
}

void buildDezazMesh(DezazMesh& mesh) {
  const auto outline = buildOutline();
  const auto rings = buildRingShapes();
  const float r = kRoundingRadius;
  constexpr int n = kOutlinePoints;

  int v = 0;
  for (const RingShape& ring : rings) {
    const float c = std::cos(ring.theta);
    // The inset (1 - cos theta) r is 0 at theta 0 and about 0.0075 at the steepest ring. The
    // normal (c n, ±sin theta) stays unit because n is unit.
    const float inset = (1.0f - c) * r;
    for (const OutlinePoint& p : outline) {
      mesh.vertices[v++] = {
          {p.position.x - inset * p.normal.x, p.position.y - inset * p.normal.y, ring.z},
          {c * p.normal.x, c * p.normal.y, ring.nz}};
    }
  }

  int i = 0;
  auto triangle = [&](int a, int b, int c) {
    mesh.indices[i++] = static_cast<std::uint16_t>(a);
    mesh.indices[i++] = static_cast<std::uint16_t>(b);
    mesh.indices[i++] = static_cast<std::uint16_t>(c);
  };
  // Two triangles per quad between neighbouring rings, with j + 1 wrapping to 0: 9 × 60 × 2 = 1080
  // side triangles.
  for (int ring = 0; ring + 1 < kRings; ++ring) {
    for (int j = 0; j < n; ++j) {
      const int jn = (j + 1) % n;
      const int a = n * ring + j;
      const int b = n * ring + jn;
      const int c = n * (ring + 1) + jn;
      const int d = n * (ring + 1) + j;
      triangle(a, b, c);
      triangle(a, c, d);
    }
  }

  // Caps get their own copies so their normals are flat.
  auto cap = [&](int ring, float nz, bool front) {
    const int first = v;
    // The centre is the mean of the ring's positions, summed in double. The back cap's fan winding
    // is reversed so it also faces outward.
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (int j = 0; j < n; ++j) {
      const auto& position = mesh.vertices[n * ring + j].position;
      mesh.vertices[v++] = {position, {0.0f, 0.0f, nz}};
      sx += position[0];
      sy += position[1];
      sz += position[2];
    }
    const int centre = v;
    mesh.vertices[v++] = {
        {static_cast<float>(sx / n), static_cast<float>(sy / n), static_cast<float>(sz / n)},
        {0.0f, 0.0f, nz}};
    for (int j = 0; j < n; ++j) {
      const int jn = (j + 1) % n;
      if (front) {
        triangle(centre, first + j, first + jn);
      } else {
        triangle(centre, first + jn, first + j);
      }
    }
  };
  cap(0, -1.0f, false);
  cap(kRings - 1, 1.0f, true);
}

}  // namespace qd::dezaz
