#pragma once
// The prism: its cross-section (the one source of its geometry for the light tracer, the framing
// and the glass shaders), the face table the tracer walks, the five bounding planes of the glass
// uniform and the rounded triangle mesh the glass pipelines draw. Built once when GPU resources are
// created; the mesh is then uploaded into immutable buffers and never changes.

#include <array>
#include <cstddef>
#include <cstdint>

#include "dezaz/optics.h"

namespace qd::dezaz {

struct Vec2f {
  float x = 0.0f;
  float y = 0.0f;
};

// Equilateral triangle of side 0.57 around the origin, counter-clockwise, apex up. Single-precision
// values used as stored (A.x is the f32 residue of cos 90 degrees, not 0).
inline constexpr Vec2f kDezazA{-1.4384965e-8f, 0.32908964f};
inline constexpr Vec2f kDezazB{-0.285f, -0.16454481f};
inline constexpr Vec2f kDezazC{0.28499997f, -0.16454488f};
inline constexpr std::array<Vec2f, 3> kDezazCorners{kDezazA, kDezazB, kDezazC};

inline constexpr float kBackZ = 0.015f;
inline constexpr float kFrontZ = 0.315f;
// Fillet radius of the long edges and bevel radius of the rims.
inline constexpr float kRoundingRadius = 0.008f;

inline constexpr int kOutlinePoints = 60;
inline constexpr int kArcPoints = 5;
inline constexpr int kEdgePoints = 15;
inline constexpr int kRings = 10;
inline constexpr int kMeshVertexCount = kRings * kOutlinePoints + 2 * (kOutlinePoints + 1);  // 722
inline constexpr int kMeshIndexCount = (kRings - 1) * kOutlinePoints * 6 + 2 * kOutlinePoints * 3;

// The glass pipelines' vertex: location 0 position, location 1 normal, world space.
struct PrismVertex {
  std::array<float, 3> position;
  std::array<float, 3> normal;
};
static_assert(sizeof(PrismVertex) == 24);
static_assert(offsetof(PrismVertex, position) == 0);
static_assert(offsetof(PrismVertex, normal) == 12);

struct OutlinePoint {
  Vec2f position;
  Vec2f normal;  // outward, unit
};

// Bevel profile of one ring: angle, depth and z component of the normal.
struct RingShape {
  float theta = 0.0f;
  float z = 0.0f;
  float nz = 0.0f;
};

struct DezazMesh {
  std::array<PrismVertex, kMeshVertexCount> vertices;
  std::array<std::uint16_t, kMeshIndexCount> indices;
};
static_assert(sizeof(DezazMesh::vertices) == 17328);
static_assert(sizeof(DezazMesh::indices) == 7200);

struct FaceF32 {
  Vec2f start;
  Vec2f edge;
  Vec2f normal;  // outward, unit
};
// Face edge vectors (end - start) and outward normals (edge.y, -edge.x) / |edge|, as stored. The
// stored normals are the reference values the glass shaders were tuned with; recomputing them from
// the corners can land one ulp away depending on how |edge| is rounded.
inline constexpr std::array<FaceF32, 3> kDezazFaces{{
    {kDezazA, {-0.285f, -0.49363446f}, {-0.8660254f, 0.5f}},            // AB, left
    {kDezazB, {0.56999993f, -7.4505806e-8f}, {-1.3071195e-7f, -1.0f}},  // BC, bottom
    {kDezazC, {-0.28499997f, 0.49363452f}, {0.8660254f, 0.49999994f}},  // CA, right
}};
std::array<FaceF32, 3> buildFacesF32();
// The same faces recomputed from the corners in single precision (for consistency checks).
std::array<FaceF32, 3> computeFacesF32();

// The tracer's face table: the single-precision faces widened to double. Order AB, BC, CA.
FaceTable buildFaceTable();

// (outward normal, offset) with dot(normal, p) = offset: AB, BC, CA, front cap, back cap.
using Plane = std::array<float, 4>;
std::array<Plane, 5> buildBoundingPlanes();

// Counter-clockwise rounded outline: arc of A, edge AB, arc of B, edge BC, arc of C, edge CA.
std::array<OutlinePoint, kOutlinePoints> buildOutline();
std::array<RingShape, kRings> buildRingShapes();

// Rings (ring i point j is vertex 60 i + j), then the back cap's 61 vertices, then the front cap's.
// Triangles are counter-clockwise seen from outside.
void buildDezazMesh(DezazMesh& mesh);

}  // namespace qd::dezaz
