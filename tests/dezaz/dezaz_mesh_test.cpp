/*
 * Builds the prism mesh once per test and checks it. The checks cover its vertex and index counts,
 * unit normals, flat back and front caps, and triangles wound outwards. The ring shapes, faces,
 * bounding planes and outline that the mesh comes from are checked against the corners kDezazA,
 * kDezazB and kDezazC. Ring r's vertices start at index 60 r, followed by the cap vertices. Vector
 * helpers work in double, so the winding check is not swayed by float rounding.
 */
#include "dezaz/dezaz_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qd::dezaz {
namespace {

using V3 = std::array<double, 3>;

V3 toV3(const std::array<float, 3>& v) {
  return {v[0], v[1], v[2]};
}
V3 sub(const V3& a, const V3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const V3& a, const V3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

class MeshTest : public testing::Test {
 protected:
  void SetUp() override { buildDezazMesh(*mesh); }
  // Allocated on the heap, and filled by SetUp before each test.
  std::unique_ptr<DezazMesh> mesh = std::make_unique<DezazMesh>();
};

TEST_F(MeshTest, CountsAndIndexRange) {
  // There are 10 rings of 60 vertices (0 to 599) plus cap vertices 600 to 721, and 1200 triangles.
  // Every index must fit below the vertex count, within the 16-bit index type.
  EXPECT_EQ(mesh->vertices.size(), 722u);
  EXPECT_EQ(mesh->indices.size(), 3600u);
  for (std::uint16_t index : mesh->indices) ASSERT_LT(index, 722);
}

TEST_F(MeshTest, UnitNormalsAndFlatCaps) {
  for (int v = 0; v < kMeshVertexCount; ++v) {
    const auto& n = mesh->vertices[v].normal;
    ASSERT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-6) << v;
  }
  // Vertices 600 to 660 form the back cap, facing -z at kBackZ, and 661 to 721 the front cap,
  // facing +z at kFrontZ.
  for (int v = 600; v < 722; ++v) {
    const float nz = v < 661 ? -1.0f : 1.0f;
    EXPECT_EQ(mesh->vertices[v].normal[0], 0.0f);
    EXPECT_EQ(mesh->vertices[v].normal[1], 0.0f);
    EXPECT_EQ(mesh->vertices[v].normal[2], nz);
    EXPECT_NEAR(mesh->vertices[v].position[2], v < 661 ? kBackZ : kFrontZ, 1e-7);
  }
}

// Every triangle's winding normal points the way its vertex normals do (outwards).
TEST_F(MeshTest, WindingMatchesNormals) {
  for (int t = 0; t < kMeshIndexCount / 3; ++t) {
    const auto& a = mesh->vertices[mesh->indices[3 * t]];
    const auto& b = mesh->vertices[mesh->indices[3 * t + 1]];
    const auto& c = mesh->vertices[mesh->indices[3 * t + 2]];
    // The cross product (b - a) x (c - a) faces the side from which the triangle runs
    // counter-clockwise. A positive dot product with the summed vertex normals means it faces
    // outwards.
    const V3 geometric =
        cross(sub(toV3(b.position), toV3(a.position)), sub(toV3(c.position), toV3(a.position)));
    V3 average{};
    for (const auto* v : {&a, &b, &c}) {
      for (int i = 0; i < 3; ++i) average[i] += v->normal[i];
    }
    ASSERT_GT(dot(geometric, average), 0.0) << "triangle " << t;
  }
}

TEST_F(MeshTest, EachRingSitsAtItsDepthWithItsNormalAndTheRingsRiseFromBackToFront) {
  struct Case {
    int ring;
    float z;
    float nz;
  };
  // A zero z in the table means that ring's depth is not checked by value; the normals' z mirror
  // between back and front rings.
  const Case cases[] = {{0, 0.015f, -0.99820054f}, {1, 0.0f, -0.90572935f}, {2, 0.0f, -0.68557864f},
                        {3, 0.0f, -0.36878273f},   {4, 0.023f, -0.0f},      {5, 0.307f, 0.0f},
                        {6, 0.0f, 0.36878273f},    {7, 0.0f, 0.68557864f},  {8, 0.0f, 0.90572935f},
                        {9, 0.315f, 0.99820054f}};
  const auto rings = buildRingShapes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ring);
    EXPECT_NEAR(rings[c.ring].nz, c.nz, 1e-7);
    if (c.z != 0.0f) {
      EXPECT_NEAR(rings[c.ring].z, c.z, 1e-7);
    }
    // Vertex 17 of each ring stands in for the whole ring's depth.
    EXPECT_EQ(mesh->vertices[60 * c.ring + 17].position[2], rings[c.ring].z);
  }
  // Ring 4's nz must be negative zero, which EXPECT_NEAR cannot tell from positive zero.
  EXPECT_TRUE(std::signbit(rings[4].nz));
  for (int i = 1; i < kRings; ++i) EXPECT_GT(rings[i].z, rings[i - 1].z);
}

TEST(MeshGeometry, FacesMatchTheCorners) {
  // The edges must match the corners exactly, and the normals within 2e-7.
  const auto stored = buildFacesF32();
  const auto computed = computeFacesF32();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stored[i].edge.x, computed[i].edge.x);
    EXPECT_EQ(stored[i].edge.y, computed[i].edge.y);
    // The stored normals are the reference; a recomputation may differ by rounding of |edge|.
    EXPECT_NEAR(stored[i].normal.x, computed[i].normal.x, 2e-7);
    EXPECT_NEAR(stored[i].normal.y, computed[i].normal.y, 2e-7);
    EXPECT_NEAR(std::hypot(stored[i].normal.x, stored[i].normal.y), 1.0f, 2e-7);
  }
  const FaceTable table = buildFaceTable();
  EXPECT_EQ(table[0].startX, -1.4384965e-8f);
  EXPECT_EQ(table[2].normalY, static_cast<double>(0.49999994f));
  EXPECT_EQ(table[1].index, 1u);
}

TEST(MeshGeometry, BoundingPlanesContainTheirCorners) {
  const auto planes = buildBoundingPlanes();
  // Plane i holds edge AB, BC or CA: a x + b y = d for both of its corners, with no z part.
  const Vec2f onPlane[3][2] = {{kDezazA, kDezazB}, {kDezazB, kDezazC}, {kDezazC, kDezazA}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(planes[i][2], 0.0f);
    for (const Vec2f& p : onPlane[i]) {
      EXPECT_NEAR(planes[i][0] * p.x + planes[i][1] * p.y, planes[i][3], 1e-6) << i;
    }
    // The origin is inside: offsets are the inradius.
    EXPECT_NEAR(planes[i][3], 0.16454482f, 1e-6);
  }
  // The front plane is z = 0.315 and the back plane -z = -0.015, matching the depths of rings 9
  // and 0.
  EXPECT_EQ(planes[3], (Plane{0.0f, 0.0f, 1.0f, 0.315f}));
  EXPECT_EQ(planes[4], (Plane{0.0f, 0.0f, -1.0f, -0.015f}));
}

TEST(MeshGeometry, CornerArcsTurnOneHundredTwentyDegrees) {
  const auto outline = buildOutline();
  const auto faces = buildFacesF32();
  for (int corner = 0; corner < 3; ++corner) {
    SCOPED_TRACE(corner);
    // The outline runs corner by corner: its arc points, then its edge points.
    const int first = corner * (kArcPoints + kEdgePoints);
    double previous = std::atan2(outline[first].normal.y, outline[first].normal.x);
    for (int i = 1; i < kArcPoints; ++i) {
      const double a = std::atan2(outline[first + i].normal.y, outline[first + i].normal.x);
      // Each step turns 30 degrees. std::remainder wraps the difference into (-pi, pi], so
      // crossing the atan2 seam does not break it.
      EXPECT_NEAR(std::remainder(a - previous, 2 * M_PI), 2 * M_PI / 12, 1e-5);
      previous = a;
    }
    // The first arc point lies on the edge towards the previous vertex, and shares its normal.
    const FaceF32& before = faces[(corner + 2) % 3];
    EXPECT_NEAR(outline[first].normal.x, before.normal.x, 1e-5);
    EXPECT_NEAR(outline[first].normal.y, before.normal.y, 1e-5);
    // The signed distance of the first arc point from that face's line, which must be zero.
    const float offset = before.normal.x * outline[first].position.x +
                         before.normal.y * outline[first].position.y -
                         (before.normal.x * before.start.x + before.normal.y * before.start.y);
    EXPECT_NEAR(offset, 0.0f, 1e-6);
  }
  // Starts and ends on edge CA near A, counter-clockwise overall.
  const FaceF32& ca = faces[2];
  // The first and last outline points both lie on CA within 0.05 of A, so the loop closes next to
  // A.
  for (int i : {0, 59}) {
    const auto& p = outline[i].position;
    EXPECT_NEAR(ca.normal.x * (p.x - ca.start.x) + ca.normal.y * (p.y - ca.start.y), 0.0f, 1e-6)
        << i;
    EXPECT_LT(std::hypot(p.x - kDezazA.x, p.y - kDezazA.y), 0.05f) << i;
  }
  double area = 0.0;
  // The shoelace sum is twice the signed area; a positive sum means the outline runs
  // counter-clockwise.
  for (int i = 0; i < kOutlinePoints; ++i) {
    const auto& p = outline[i].position;
    const auto& q = outline[(i + 1) % kOutlinePoints].position;
    area += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
  }
  EXPECT_GT(area, 0.0);
}

}  // namespace
}  // namespace qd::dezaz
