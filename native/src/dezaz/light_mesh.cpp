/*
 * Turns beam parameters into the light's vertex and index data. computeEntryBeam places a beam of
 * clamped width on one face of the prism and turns it by the rotation; lightBoxFor, boxSpan and
 * boxBoundaryPoint cut rays to the visible box. LightMesh::rebuild traces the boundary and slice
 * rays through the prism once for each spectral sample, then writes white, outgoing and internal
 * quads into working_, which is reset from template_ first. Their indices are appended as three
 * consecutive ranges whose counts go to ranges_. update rebuilds only when needsRebuild finds a
 * change past the tolerances, a framing change or no earlier build.
 */
#include "dezaz/light_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qd::dezaz {
namespace {

constexpr float kDegToRad = 0.017453292f;
// A width that is not finite falls back to kRestWidth; any other width is clamped to
// kMinWidth..kMaxWidth.
constexpr float kRestWidth = 0.038f;
constexpr float kMinWidth = 0.01f;
constexpr float kMaxWidth = 0.2f;
// The source sits this far back along the incoming direction before being pulled onto the circle.
constexpr float kSourceDistance = 6.5f;
// 0.455^2: the beam starts where its line enters the circle of radius 0.455 around the prism.
constexpr double kStartCircleRadiusSquared = 0.20702501193285006;
// Tuned brightness of the outgoing fan per unit of beam width and angular spread.
constexpr double kFanGain = 88.0;
// Floors the spread in the fan's intensity divisor, so exit points that coincide still give a
// finite intensity.
constexpr double kMinSpread = 0.0001;
// A direction component smaller than this counts as parallel to that box axis.
constexpr double kAxisEpsilon = 1e-8;
constexpr double kEdgeSlack = 1e-6;

// Rebuild tolerances: below these the picture cannot change visibly.
constexpr double kRotationTolerance = 1e-5;
constexpr double kIncidenceTolerance = 0.001;
constexpr double kPositionTolerance = 0.0001;
constexpr double kWidthTolerance = 0.0001;

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// One boundary ray: its first prism hit, its span through the light box, and its unclamped
// position across the beam in profile units.
struct BoundaryRay {
  FaceHit hit;
  BoxSpan span;
  double boundary = 0.0;
};

// Sutherland-Hodgman against one half plane value(p) >= 0, in place; at most 8 vertices.
struct Polygon {
  // Eight is enough: each half-plane clip of a convex polygon adds at most one vertex, so a
  // triangle clipped three times has at most six.
  std::array<Point, 8> points{};
  int count = 0;
};

// Walks each edge current→next, keeping current when inside and adding the crossing where the sign
// flips. t = vc / (vc − vn) is where the value reaches zero along the edge; vc = 1 and vn = −3
// give t = 0.25. An empty polygon skips the loop, so the modulo never divides by zero.
template <typename Value>
void clipPolygon(Polygon& polygon, Value value) {
  Polygon out;
  for (int i = 0; i < polygon.count; ++i) {
    const Point& current = polygon.points[i];
    const Point& next = polygon.points[(i + 1) % polygon.count];
    const double vc = value(current);
    const double vn = value(next);
    if (vc >= 0.0 && out.count < 8) out.points[out.count++] = current;
    if ((vc >= 0.0) != (vn >= 0.0) && out.count < 8) {
      const double t = vc / (vc - vn);
      out.points[out.count++] = {current.x + t * (next.x - current.x),
                                 current.y + t * (next.y - current.y)};
    }
  }
  polygon = out;
}

// Each vertex is three floats: x, y and intensity.
void writeVertex(float* v, Point p, double intensity) {
  v[0] = static_cast<float>(p.x);
  v[1] = static_cast<float>(p.y);
  v[2] = static_cast<float>(intensity);
}

// Corners P0 lower start, P1 upper start, P2 lower end, P3 upper end; vertex order P0 P1 P3 P0 P3
// P2 (the shader's QUAD_UPPER and QUAD_END_TRAVEL tables decode the same order).
void writeQuad(float* vertices, int firstVertex, Point p0, double i0, Point p1, double i1, Point p2,
               double i2, Point p3, double i3) {
  // firstVertex counts vertices, so the float offset is three times it.
  float* v = vertices + 3 * firstVertex;
  writeVertex(v + 0, p0, i0);
  writeVertex(v + 3, p1, i1);
  writeVertex(v + 6, p3, i3);
  writeVertex(v + 9, p0, i0);
  writeVertex(v + 12, p3, i3);
  writeVertex(v + 15, p2, i2);
}

// Appends the six indices of one quad, in the vertex order above.
uint32_t* appendQuad(uint32_t* out, int firstVertex) {
  // Indices are just the six consecutive slots, because writeQuad already stores the vertices in
  // triangle order.
  for (int corner = 0; corner < kVerticesPerQuad; ++corner) *out++ = uint32_t(firstVertex + corner);
  return out;
}

// Point 0 is the entry point and point i ≥ 1 is hits[i − 1], so segment s runs from point s to
// point s + 1.
Point pathPoint(const DezazPath& path, int index) {
  if (index == 0) return {path.entryX, path.entryY};
  return {path.hits[index - 1][0], path.hits[index - 1][1]};
}

}  // namespace

// Scratch shared by the steps of rebuild; the accessors below read what the last rebuild left
// here.
struct LightMesh::Tables {
  std::array<BoundaryRay, kBeamBoundaries> boundaryRays;
  std::array<FaceHit, kBeamSlices> sliceHits;
  std::array<bool, kSpectralSamples> sampleValid;
  std::array<std::array<DezazPath, kBeamSlices>, kSpectralSamples> slicePaths;
  std::array<std::array<DezazPath, kBeamBoundaries>, kSpectralSamples> boundaryPaths;
  std::array<std::array<double, kBeamSlices>, kSpectralSamples> outgoingIntensity;
};

EntryBeam computeEntryBeam(const BeamParams& params) {
  const float faceLength = std::hypot(-0.28499997f, 0.49363452f);
  const float width =
      std::isfinite(params.width) ? std::clamp(params.width, kMinWidth, kMaxWidth) : kRestWidth;
  const float theta = params.incidenceDeg * kDegToRad;
  // Keeps the whole beam on face CA however wide or grazing it is.
  const float margin = std::min(
      width / (std::max(std::abs(std::cos(theta)), 0.05f) * 2.0f * faceLength) + 0.0001f, 0.45f);
  const float p = std::clamp(std::clamp(params.position, margin, 1.0f - margin), 0.0f, 1.0f);
  const float entryX = p * 0.28499997f - 1.4384965e-8f;
  const float entryY = 0.32908964f - p * 0.49363452f;

  // Inward normal of CA turned by -theta.
  const float nx = -0.49363452f / faceLength;
  const float ny = -0.28499997f / faceLength;
  const float c = std::cos(-theta);
  const float s = std::sin(-theta);
  const float vx = nx * c - ny * s;
  const float vy = nx * s + ny * c;
  // The source is placed kSourceDistance back from the entry point against the rotated normal.
  const float sourceX = entryX - kSourceDistance * vx;
  const float sourceY = entryY - kSourceDistance * vy;

  // (cx, cy) is the foot of the perpendicular from the origin to the beam line. back is half the
  // chord through the start circle, so start is where the line enters it. If the line misses the
  // circle, back is 0 and start is that closest point.
  double dx = static_cast<double>(entryX) - sourceX;
  double dy = static_cast<double>(entryY) - sourceY;
  const double length = std::hypot(dx, dy);
  dx /= length;
  dy /= length;
  const double along = sourceX * dx + sourceY * dy;
  const double cx = sourceX - along * dx;
  const double cy = sourceY - along * dy;
  const double back = std::sqrt(std::max(kStartCircleRadiusSquared - (cx * cx + cy * cy), 0.0));
  const double startX = cx - back * dx;
  const double startY = cy - back * dy;

  // Start point and direction are turned about the origin by the rotation; the half-width needs no
  // turning.
  const double cr = std::cos(static_cast<double>(params.rotation));
  const double sr = std::sin(static_cast<double>(params.rotation));
  EntryBeam beam;
  beam.startX = static_cast<float>(startX * cr - startY * sr);
  beam.startY = static_cast<float>(startX * sr + startY * cr);
  beam.dirX = static_cast<float>(dx * cr - dy * sr);
  beam.dirY = static_cast<float>(dx * sr + dy * cr);
  beam.halfWidth = width / 2.0f;
  return beam;
}

// Example: aspect 0.5 gives k = 2, any aspect ≥ 1 gives k = 1, and very small aspects stop at 2.5.
LightBox lightBoxFor(double aspect, const std::array<float, 2>& wallHalfExtent) {
  // Portrait surfaces let the light run further than the wall's half extent.
  const double k = std::clamp(1.0 / std::max(aspect, 0.001), 1.0, 2.5);
  return {wallHalfExtent[0] * k, wallHalfExtent[1] * k};
}

// Slab method: each axis narrows [tmin, tmax]. Example: origin (0, 0), direction (1, 0) and half
// extents (2, 1) give an x slab of −2..2 with y parallel and inside, so entry (0, 0) and exit (2,
// 0). t0 is floored at 0, so an origin inside the box is the entry.
BoxSpan boxSpan(double ox, double oy, double dx, double dy, const LightBox& box) {
  double tmin = -std::numeric_limits<double>::infinity();
  double tmax = std::numeric_limits<double>::infinity();
  const double origin[2] = {ox, oy};
  const double dir[2] = {dx, dy};
  const double half[2] = {box.halfX, box.halfY};
  for (int axis = 0; axis < 2; ++axis) {
    if (std::abs(dir[axis]) >= kAxisEpsilon) {
      const double t1 = (-half[axis] - origin[axis]) / dir[axis];
      const double t2 = (half[axis] - origin[axis]) / dir[axis];
      tmin = std::max(tmin, std::min(t1, t2));
      tmax = std::min(tmax, std::max(t1, t2));
    } else if (origin[axis] < -half[axis] || origin[axis] > half[axis]) {
      return {};
    }
  }
  if (tmin > tmax) return {};
  const double t0 = std::max(tmin, 0.0);
  // With both components near zero, tmax stays infinite and the ray counts as missing.
  if (tmax < t0 || !std::isfinite(tmax) || std::isinf(t0)) return {};
  return {true, ox + t0 * dx, oy + t0 * dy, ox + tmax * dx, oy + tmax * dy};
}

// Finds the smallest positive t at which the ray meets an edge line within the other half extent,
// allowing kEdgeSlack. From inside the box this is the exit point; with no such t it returns the
// origin unchanged.
std::array<double, 2> boxBoundaryPoint(double ox, double oy, double dx, double dy,
                                       const LightBox& box) {
  double best = std::numeric_limits<double>::infinity();
  if (std::abs(dx) >= kAxisEpsilon) {
    for (double edge : {-box.halfX, box.halfX}) {
      const double t = (edge - ox) / dx;
      if (t > 0.0 && t < best && std::abs(oy + t * dy) <= box.halfY + kEdgeSlack) best = t;
    }
  }
  if (std::abs(dy) >= kAxisEpsilon) {
    for (double edge : {-box.halfY, box.halfY}) {
      const double t = (edge - oy) / dy;
      if (t > 0.0 && t < best && std::abs(ox + t * dx) <= box.halfX + kEdgeSlack) best = t;
    }
  }
  if (!std::isfinite(best)) return {ox, oy};
  return {ox + best * dx, oy + best * dy};
}

LightMesh::LightMesh()
    : samples_(buildSpectralSamples()),
      profile_(BeamProfile::build()),
      faces_(buildFaceTable()),
      tables_(std::make_unique<Tables>()),
      template_(std::make_unique<float[]>(kLightFloatCount)),
      working_(std::make_unique<float[]>(kLightFloatCount)),
      indices_(std::make_unique<uint32_t[]>(kLightIndexCapacity)) {
  // Every vertex starts at the origin with intensity −1; a rebuild copies this back first, so
  // slots it does not write keep these values.
  for (int v = 0; v < kLightVertexCount; ++v) {
    template_[3 * v + 0] = 0.0f;
    template_[3 * v + 1] = 0.0f;
    template_[3 * v + 2] = -1.0f;
  }
  std::memcpy(working_.get(), template_.get(), kLightVertexBytes);
}

LightMesh::~LightMesh() = default;

bool LightMesh::sampleValid(int sample) const {
  return tables_->sampleValid[sample];
}
double LightMesh::outgoingIntensity(int sample, int slice) const {
  return tables_->outgoingIntensity[sample][slice];
}
const DezazPath& LightMesh::slicePath(int sample, int slice) const {
  return tables_->slicePaths[sample][slice];
}

// A hidden beam never asks for a rebuild. Otherwise the parameters are compared with cached_ from
// the last rebuild; an incidence change of 0.0005 degrees, for example, is under
// kIncidenceTolerance and is ignored.
bool LightMesh::needsRebuild(const BeamParams& params, bool beamVisible,
                             bool framingChanged) const {
  if (!beamVisible) return false;
  if (framingChanged || !built_) return true;
  return std::abs(static_cast<double>(params.rotation) - cached_.rotation) > kRotationTolerance ||
         std::abs(static_cast<double>(params.incidenceDeg) - cached_.incidenceDeg) >
             kIncidenceTolerance ||
         std::abs(static_cast<double>(params.position) - cached_.position) > kPositionTolerance ||
         std::abs(static_cast<double>(params.width) - cached_.width) > kWidthTolerance;
}

// Returns true only when it rebuilt, which is when working_ and ranges_ have changed.
bool LightMesh::update(const BeamParams& params, bool beamVisible, bool framingChanged,
                       double aspect, const std::array<float, 2>& wallHalfExtent) {
  if (!needsRebuild(params, beamVisible, framingChanged)) return false;
  rebuild(params, aspect, wallHalfExtent);
  return true;
}

void LightMesh::rebuild(const BeamParams& params, double aspect,
                        const std::array<float, 2>& wallHalfExtent) {
  Tables& t = *tables_;
  float* out = working_.get();
  // Resetting first keeps quads skipped in this rebuild from keeping the previous rebuild's
  // positions.
  std::memcpy(out, template_.get(), kLightVertexBytes);

  const EntryBeam beam = computeEntryBeam(params);
  const double startX = beam.startX;
  const double startY = beam.startY;
  const double dirX = beam.dirX;
  const double dirY = beam.dirY;
  const double halfWidth = beam.halfWidth;
  const double beamWidth = 2.0 * halfWidth;
  // The beam direction turned +90°: offsets across the beam go along this.
  const double acrossX = -dirY;
  const double acrossY = dirX;
  const LightBox box = lightBoxFor(aspect, wallHalfExtent);

  // Rays of the beam.
  for (int k = 0; k < kBeamBoundaries; ++k) {
    const double b = profile_.boundaries[k];
    const double a = halfWidth * std::clamp(b, -1.0, 1.0);
    const double ox = startX + a * acrossX;
    const double oy = startY + a * acrossY;
    t.boundaryRays[k] = {traceEntry(ox, oy, dirX, dirY, faces_), boxSpan(ox, oy, dirX, dirY, box),
                         b};
  }
  // Slice centres only need their first prism hit; their paths are traced per sample below.
  for (int j = 0; j < kBeamSlices; ++j) {
    const double a = halfWidth * std::clamp(profile_.sliceCentres[j], -1.0, 1.0);
    t.sliceHits[j] = traceEntry(startX + a * acrossX, startY + a * acrossY, dirX, dirY, faces_);
  }

  // Spectral tracing.
  for (int l = 0; l < kSpectralSamples; ++l) {
    const double n = samples_[l].refractiveIndex;
    bool anyValid = false;
    for (int j = 0; j < kBeamSlices; ++j) {
      DezazPath& path = t.slicePaths[l][j];
      path = t.sliceHits[j].hit ? tracePath(faces_, t.sliceHits[j], dirX, dirY, n) : DezazPath{};
      anyValid |= path.valid;
    }
    for (int k = 0; k < kBeamBoundaries; ++k) {
      DezazPath& path = t.boundaryPaths[l][k];
      const FaceHit& hit = t.boundaryRays[k].hit;
      path = hit.hit ? tracePath(faces_, hit, dirX, dirY, n) : DezazPath{};
      anyValid |= path.valid;
    }
    t.sampleValid[l] = anyValid;
  }

  // Outgoing intensity: how thinly the fan spreads each slice's light between neighbouring samples.
  for (int l = 0; l < kSpectralSamples; ++l) {
    for (int j = 0; j < kBeamSlices; ++j) {
      double& intensity = t.outgoingIntensity[l][j];
      intensity = 0.0;
      if (!t.sampleValid[l] || !t.slicePaths[l][j].valid) continue;
      auto usable = [&](int m) { return t.sampleValid[m] && t.slicePaths[m][j].valid; };
      // lo and hi are the nearest usable samples below and above l, or l itself; with neither, the
      // slice stays dark.
      int lo = l;
      for (int m = l - 1; m >= 0; --m) {
        if (usable(m)) {
          lo = m;
          break;
        }
      }
      int hi = l;
      for (int m = l + 1; m < kSpectralSamples; ++m) {
        if (usable(m)) {
          hi = m;
          break;
        }
      }
      if (lo == hi) continue;
      const DezazPath& p = t.slicePaths[lo][j];
      const DezazPath& q = t.slicePaths[hi][j];
      if (!sameRoute(p, q)) continue;
      double mx = p.exitDirX + q.exitDirX;
      double my = p.exitDirY + q.exitDirY;
      const double mLength = std::hypot(mx, my);
      mx /= mLength;
      my /= mLength;
      // Takes the points one unit along each exit ray and measures their gap across the mean
      // direction. Dividing by (hi − lo) / 127 scales it per sample step, so skipping an unusable
      // neighbour does not inflate the spread.
      const double ex = (q.exitX + q.exitDirX) - (p.exitX + p.exitDirX);
      const double ey = (q.exitY + q.exitDirY) - (p.exitY + p.exitDirY);
      const double spread = std::abs(mx * ey - my * ex) / ((hi - lo) / 127.0);
      // Example: spread 0.5 gives transmittance × slice weight × 88 × beamWidth / 0.5.
      intensity = t.slicePaths[l][j].totalTransmittance * profile_.sliceWeights[j] * kFanGain *
                  beamWidth / std::max(spread, kMinSpread);
    }
  }

  // Colour normalisation: all internal strips together add up to at most the white beam's
  // intensity in every channel.
  double sumR = 0.0, sumG = 0.0, sumB = 0.0;
  // Channel sums over valid samples, e.g. (20, 30, 25), give stripScale = kWhiteBeamIntensity /
  // 30. The floor of 1.0 keeps a few samples from being scaled above the white beam.
  for (int l = 0; l < kSpectralSamples; ++l) {
    if (!t.sampleValid[l]) continue;
    sumR += samples_[l].colour.r;
    sumG += samples_[l].colour.g;
    sumB += samples_[l].colour.b;
  }
  const double stripScale = kWhiteBeamIntensity / std::max({1.0, sumR, sumG, sumB});

  // White quads.
  const std::array<Point, 3> triangle{Point{kDezazA.x, kDezazA.y}, Point{kDezazB.x, kDezazB.y},
                                      Point{kDezazC.x, kDezazC.y}};
  uint32_t* const firstIndex = indices_.get();
  uint32_t* index = firstIndex;
  for (int j = 0; j < kBeamSlices; ++j) {
    // Slice j lies between boundaries j and j + 1, so boundaryRays holds one more entry than there
    // are slices.
    const BoundaryRay& lower = t.boundaryRays[j];
    const BoundaryRay& upper = t.boundaryRays[j + 1];
    const int firstVertex = kLightWhiteFirstVertex + j * kVerticesPerQuad;
    // Both edges reach the prism: the quad runs from the box edge, at intensity 0, up to the hit
    // points at full white.
    if (lower.hit.hit && upper.hit.hit) {
      // From the box edge (followed backwards from the entry point) up to the prism.
      auto startOf = [&](const FaceHit& hit) {
        const auto p = boxBoundaryPoint(hit.pointX, hit.pointY, -dirX, -dirY, box);
        return Point{p[0], p[1]};
      };
      writeQuad(out, firstVertex, startOf(lower.hit), 0.0, startOf(upper.hit), 0.0,
                {lower.hit.pointX, lower.hit.pointY}, kWhiteBeamIntensity,
                {upper.hit.pointX, upper.hit.pointY}, kWhiteBeamIntensity);
      index = appendQuad(index, firstVertex);
      continue;
    }
    // A strip that only partly meets the prism stays dark rather than cutting through the glass.
    const double a =
        halfWidth *
        std::clamp((profile_.boundaries[j] + profile_.boundaries[j + 1]) / 2.0, -1.0, 1.0);
    const double ox = startX + a * acrossX;
    const double oy = startY + a * acrossY;
    const double h = halfWidth * (profile_.boundaries[j + 1] - profile_.boundaries[j]) / 2.0;
    Polygon polygon;
    for (const Point& corner : triangle) {
      const double rx = corner.x - ox;
      const double ry = corner.y - oy;
      polygon.points[polygon.count++] = {dirX * rx + dirY * ry, dirX * ry - dirY * rx};
    }
    clipPolygon(polygon, [](const Point& p) { return p.x; });
    clipPolygon(polygon, [h](const Point& p) { return p.y + h; });
    clipPolygon(polygon, [h](const Point& p) { return h - p.y; });
    if (polygon.count > 0) continue;
    if (!lower.span.hit || !upper.span.hit) continue;
    writeQuad(out, firstVertex, {lower.span.entryX, lower.span.entryY}, kWhiteBeamIntensity,
              {upper.span.entryX, upper.span.entryY}, kWhiteBeamIntensity,
              {lower.span.exitX, lower.span.exitY}, kWhiteBeamIntensity,
              {upper.span.exitX, upper.span.exitY}, kWhiteBeamIntensity);
    index = appendQuad(index, firstVertex);
  }
  // The white range starts at index 0.
  ranges_.whiteCount = uint32_t(index - firstIndex);

  // Outgoing quads: the fan between neighbouring samples, from the exit face to the box edge.
  for (int l = 0; l + 1 < kSpectralSamples; ++l) {
    if (!t.sampleValid[l] || !t.sampleValid[l + 1]) continue;
    for (int j = 0; j < kBeamSlices; ++j) {
      const DezazPath& p = t.slicePaths[l][j];
      const DezazPath& q = t.slicePaths[l + 1][j];
      if (!p.valid || !q.valid || !sameRoute(p, q)) continue;
      const auto pEnd = boxBoundaryPoint(p.exitX, p.exitY, p.exitDirX, p.exitDirY, box);
      const auto qEnd = boxBoundaryPoint(q.exitX, q.exitY, q.exitDirX, q.exitDirY, box);
      const double ip = t.outgoingIntensity[l][j];
      const double iq = t.outgoingIntensity[l + 1][j];
      const int quad = l * kBeamSlices + j;
      const int firstVertex = kLightOutgoingFirstVertex + quad * kVerticesPerQuad;
      writeQuad(out, firstVertex, {p.exitX, p.exitY}, ip, {q.exitX, q.exitY}, iq,
                {pEnd[0], pEnd[1]}, ip, {qEnd[0], qEnd[1]}, iq);
      index = appendQuad(index, firstVertex);
    }
  }
  ranges_.outgoingCount = uint32_t(index - firstIndex) - ranges_.whiteCount;

  // Internal quads: each sample's strip between neighbouring boundaries, segment by segment.
  auto internalFirstVertex = [](int l, int j, int s) {
    return kLightInternalFirstVertex +
           ((l * kBeamSlices + j) * kMaxInternalSegments + s) * kVerticesPerQuad;
  };
  for (int l = 0; l < kSpectralSamples; ++l) {
    if (!t.sampleValid[l]) continue;
    const auto& paths = t.boundaryPaths[l];
    // oneRoute holds when every boundary path of this sample is valid and follows the same route
    // as the first.
    bool oneRoute = paths[0].valid;
    for (int k = 1; k < kBeamBoundaries && oneRoute; ++k)
      oneRoute = paths[k].valid && sameRoute(paths[0], paths[k]);
    for (int j = 0; j < kBeamSlices; ++j) {
      const DezazPath& lower = paths[j];
      const DezazPath& upper = paths[j + 1];
      if (!lower.valid || !upper.valid || !sameRoute(lower, upper)) continue;
      const double intensity =
          0.5 * stripScale * (lower.entryTransmittance + upper.entryTransmittance);
      // Segments s run while s + 2 ≤ faceCount, capped at kMaxInternalSegments; faceCount 3 gives
      // s = 0 and 1.
      for (int s = 0; s < kMaxInternalSegments && s + 2 <= lower.faceCount; ++s) {
        const int firstVertex = internalFirstVertex(l, j, s);
        writeQuad(out, firstVertex, pathPoint(lower, s), intensity, pathPoint(upper, s), intensity,
                  pathPoint(lower, s + 1), intensity, pathPoint(upper, s + 1), intensity);
        // When the whole beam shares one route, the vertices are still written per slice, but the
        // indices come from the single merged quad per segment below.
        if (!oneRoute) index = appendQuad(index, firstVertex);
      }
    }
    if (!oneRoute) continue;
    // Lower corners (0, 3, 5) from slice 0's quad, upper corners (1, 2, 4) from the last slice's.
    for (int s = 0; s < kMaxInternalSegments && s + 2 <= paths[0].faceCount; ++s) {
      const auto lower = uint32_t(internalFirstVertex(l, 0, s));
      const auto upper = uint32_t(internalFirstVertex(l, kBeamSlices - 1, s));
      *index++ = lower;
      *index++ = upper + 1;
      *index++ = upper + 2;
      *index++ = lower + 3;
      *index++ = upper + 4;
      *index++ = lower + 5;
    }
  }
  ranges_.internalCount = uint32_t(index - firstIndex) - ranges_.whiteCount - ranges_.outgoingCount;

  // Stores the parameters as given, before any clamping, for the next needsRebuild comparison.
  cached_ = params;
  built_ = true;
}

}  // namespace qd::dezaz
