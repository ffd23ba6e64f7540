#include "dezaz/light_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qd::dezaz {
namespace {

constexpr BeamParams kRest{0.0f, 60.0f, 0.5f, 0.038f};
constexpr std::array<float, 2> kWall{1.2f, 0.75f};
constexpr double kAspect = 1.6;

struct Quad {
  std::array<std::array<float, 3>, 6> v;
  bool empty() const { return v[0][2] < 0.0f; }
};

Quad quadAt(const LightMesh& mesh, int firstVertex, int quad) {
  Quad q;
  const float* p = mesh.vertices().data() + 3 * (firstVertex + quad * kVerticesPerQuad);
  for (int i = 0; i < 6; ++i) q.v[i] = {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
  return q;
}

int countNonEmpty(const LightMesh& mesh, int firstVertex, int quads) {
  int n = 0;
  for (int q = 0; q < quads; ++q) n += quadAt(mesh, firstVertex, q).empty() ? 0 : 1;
  return n;
}

bool onBoxEdge(float x, float y, const LightBox& box) {
  return std::abs(std::abs(x) - box.halfX) < 1e-4 || std::abs(std::abs(y) - box.halfY) < 1e-4;
}

TEST(EntryBeam, AtRestItComesFromTheRightAndEntersEdgeCAAtItsMidpoint) {
  const EntryBeam beam = computeEntryBeam(kRest);
  EXPECT_NEAR(beam.dirX, -0.8660254f, 2e-7);
  EXPECT_NEAR(beam.dirY, 0.5f, 2e-7);
  EXPECT_NEAR(beam.startX, 0.44547f, 1e-5);
  EXPECT_NEAR(beam.startY, -0.09265f, 1e-5);
  EXPECT_FLOAT_EQ(beam.halfWidth, 0.019f);
  EXPECT_NEAR(std::atan2(beam.startY, beam.startX), -0.20505, 1e-5);
  EXPECT_NEAR(std::hypot(beam.startX, beam.startY), 0.455, 1e-6);
  // It enters CA at its midpoint (0.1425, 0.0823).
  const double t = (0.1425 - beam.startX) / beam.dirX;
  EXPECT_NEAR(beam.startY + t * beam.dirY, 0.0823, 1e-4);
}

TEST(EntryBeam, WidthAndPositionLimits) {
  struct Case {
    const char* name;
    BeamParams params;
    float halfWidth;
    float entryFraction;  // where along CA the beam enters
  };
  const Case cases[] = {
      {"nan width is the rest width", {0.0f, 60.0f, 0.5f, std::nanf("")}, 0.019f, 0.5f},
      {"infinite width too", {0.0f, 60.0f, 0.5f, INFINITY}, 0.019f, 0.5f},
      {"narrow clamps to 0.01", {0.0f, 60.0f, 0.5f, 0.001f}, 0.005f, 0.5f},
      {"wide clamps to 0.2", {0.0f, 60.0f, 0.5f, 3.0f}, 0.1f, 0.5f},
      // Wide and grazing: the margin reaches its cap and confines the position to [0.45, 0.55].
      {"grazing wide at the start of CA", {0.0f, 89.0f, 0.0f, 0.2f}, 0.1f, 0.45f},
      {"grazing wide at the end of CA", {0.0f, 89.0f, 1.0f, 0.2f}, 0.1f, 0.55f},
      {"narrow beam near the end", {0.0f, 0.0f, 1.0f, 0.01f}, 0.005f, 0.991128f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EntryBeam beam = computeEntryBeam(c.params);
    EXPECT_FLOAT_EQ(beam.halfWidth, c.halfWidth);
    // The beam's centre line passes the entry point E = A + p (C - A).
    const double ex = -1.4384965e-8 + c.entryFraction * 0.28499997;
    const double ey = 0.32908964 - c.entryFraction * 0.49363452;
    const double across = (ex - beam.startX) * beam.dirY - (ey - beam.startY) * beam.dirX;
    EXPECT_NEAR(across, 0.0, 2e-5);
  }
}

TEST(EntryBeam, RotationSwingsTheSourceAroundTheOrigin) {
  const EntryBeam rest = computeEntryBeam(kRest);
  BeamParams turned = kRest;
  turned.rotation = 1.0f;
  const EntryBeam beam = computeEntryBeam(turned);
  EXPECT_NEAR(beam.startX, rest.startX * std::cos(1.0) - rest.startY * std::sin(1.0), 1e-6);
  EXPECT_NEAR(beam.dirY, rest.dirX * std::sin(1.0) + rest.dirY * std::cos(1.0), 1e-6);
}

TEST(LightBoxQueries, SpanAndBoundary) {
  const LightBox box{2.0, 1.0};
  const BoxSpan inside = boxSpan(0.0, 0.0, 1.0, 0.0, box);
  ASSERT_TRUE(inside.hit);
  EXPECT_EQ(inside.entryX, 0.0);  // starts inside: t0 = 0
  EXPECT_EQ(inside.exitX, 2.0);
  const BoxSpan through = boxSpan(-5.0, 0.5, 1.0, 0.0, box);
  ASSERT_TRUE(through.hit);
  EXPECT_EQ(through.entryX, -2.0);
  EXPECT_FALSE(boxSpan(-5.0, 1.5, 1.0, 0.0, box).hit) << "parallel outside the slab";
  EXPECT_FALSE(boxSpan(5.0, 0.0, 1.0, 0.0, box).hit) << "box behind the ray";
  EXPECT_FALSE(boxSpan(0.0, 0.0, 1.0, 0.0, LightBox{INFINITY, INFINITY}).hit);

  const auto corner = boxBoundaryPoint(0.0, 0.0, 2.0 / std::sqrt(5.0), 1.0 / std::sqrt(5.0), box);
  EXPECT_NEAR(corner[0], 2.0, 1e-12);
  EXPECT_NEAR(corner[1], 1.0, 1e-12);
  const auto none = boxBoundaryPoint(0.3, 0.2, 1.0, 0.0, LightBox{INFINITY, INFINITY});
  EXPECT_EQ(none[0], 0.3);
  EXPECT_EQ(none[1], 0.2);

  const LightBox portrait = lightBoxFor(0.5, {1.0f, 2.0f});
  EXPECT_EQ(portrait.halfX, 2.0);
  EXPECT_EQ(portrait.halfY, 4.0);
  EXPECT_EQ(lightBoxFor(0.1, {1.0f, 1.0f}).halfX, 2.5);
  EXPECT_EQ(lightBoxFor(1.6, {1.0f, 1.0f}).halfX, 1.0);
}

class LightMeshTest : public testing::Test {
 protected:
  std::unique_ptr<LightMesh> mesh = std::make_unique<LightMesh>();
  LightBox box = lightBoxFor(kAspect, kWall);
};

TEST_F(LightMeshTest, StartsEmptyAndUnbuilt) {
  EXPECT_FALSE(mesh->built());
  ASSERT_EQ(mesh->vertices().size(), static_cast<std::size_t>(kLightFloatCount));
  for (int v = 0; v < kLightVertexCount; ++v) {
    ASSERT_EQ(mesh->vertices()[3 * v + 2], -1.0f);
  }
}

TEST_F(LightMeshTest, AtRestEveryWavelengthPassesStraightThrough) {
  mesh->rebuild(kRest, kAspect, kWall);
  for (int l = 0; l < kSpectralSamples; ++l) ASSERT_TRUE(mesh->sampleValid(l)) << l;

  // White quads: from the box edge (intensity 0) to the prism (intensity 6).
  const EntryBeam beam = computeEntryBeam(kRest);
  for (int j = 0; j < kLightWhiteQuads; ++j) {
    const Quad q = quadAt(*mesh, kLightWhiteFirstVertex, j);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.v[0][2], 0.0f);
    EXPECT_EQ(q.v[5][2], 6.0f);
    EXPECT_TRUE(onBoxEdge(q.v[0][0], q.v[0][1], box));
    // Vertex order P0 P1 P3 P0 P3 P2.
    EXPECT_EQ(q.v[0], q.v[3]);
    EXPECT_EQ(q.v[2], q.v[4]);
    // The end lies on face CA.
    const float onCa = 0.8660254f * q.v[5][0] + 0.49999994f * q.v[5][1];
    EXPECT_NEAR(onCa, 0.16454482f, 1e-5);
    // Travelling along the beam direction from start to end.
    EXPECT_GT((q.v[5][0] - q.v[0][0]) * beam.dirX + (q.v[5][1] - q.v[0][1]) * beam.dirY, 0.0f);
  }

  // Straight through: one internal segment per strip, the other three empty; brightest strip
  // bounded by the normalisation.
  float maxInternal = 0.0f;
  for (int l = 0; l < kSpectralSamples; ++l) {
    for (int j = 0; j < kBeamSlices; ++j) {
      const int first = (l * kBeamSlices + j) * kMaxInternalSegments;
      const Quad q = quadAt(*mesh, kLightInternalFirstVertex, first);
      ASSERT_FALSE(q.empty()) << l << " " << j;
      for (int s = 1; s < 4; ++s)
        ASSERT_TRUE(quadAt(*mesh, kLightInternalFirstVertex, first + s).empty());
      maxInternal = std::max(maxInternal, q.v[0][2]);
    }
  }
  EXPECT_GT(maxInternal, 0.0f);
  EXPECT_LT(maxInternal, 6.0f);

  // The highest sample pair fills the last 24 quads of the buffer, ending on the box.
  EXPECT_EQ(countNonEmpty(*mesh, kLightOutgoingFirstVertex, kLightOutgoingQuads),
            kLightOutgoingQuads);
  for (int j = 0; j < kBeamSlices; ++j) {
    const Quad q = quadAt(*mesh, kLightOutgoingFirstVertex, 126 * kBeamSlices + j);
    EXPECT_NEAR(q.v[0][2], mesh->outgoingIntensity(126, j), 1e-5);
    EXPECT_NEAR(q.v[1][2], mesh->outgoingIntensity(127, j), 1e-5);
    EXPECT_TRUE(onBoxEdge(q.v[5][0], q.v[5][1], box));
    EXPECT_TRUE(onBoxEdge(q.v[2][0], q.v[2][1], box));
  }
  // The centre slices carry the most light.
  EXPECT_GT(mesh->outgoingIntensity(64, 11), mesh->outgoingIntensity(64, 2));
}

TEST_F(LightMeshTest, BeamMissingThePrismCrossesTheWholeBox) {
  // Steep incidence swung below the prism: the beam passes under face BC.
  const BeamParams miss{4.0f, 80.0f, 0.0f, 0.038f};
  mesh->rebuild(miss, kAspect, kWall);
  for (int l = 0; l < kSpectralSamples; ++l) ASSERT_FALSE(mesh->sampleValid(l));
  for (int j = 0; j < kLightWhiteQuads; ++j) {
    const Quad q = quadAt(*mesh, kLightWhiteFirstVertex, j);
    ASSERT_FALSE(q.empty()) << j;
    for (const auto& v : q.v) EXPECT_EQ(v[2], 6.0f);
    // The beam starts inside the box (on its circle around the prism) and runs to the box edge.
    EXPECT_NEAR(std::hypot(q.v[0][0], q.v[0][1]), 0.455f, 0.02f);
    EXPECT_TRUE(onBoxEdge(q.v[5][0], q.v[5][1], box));
  }
  EXPECT_EQ(countNonEmpty(*mesh, kLightInternalFirstVertex, kLightInternalQuads), 0);
  EXPECT_EQ(countNonEmpty(*mesh, kLightOutgoingFirstVertex, kLightOutgoingQuads), 0);
  // Empty quads keep the template: (0, 0, -1).
  const Quad empty = quadAt(*mesh, kLightOutgoingFirstVertex, 1000);
  for (const auto& v : empty.v) EXPECT_EQ(v, (std::array<float, 3>{0.0f, 0.0f, -1.0f}));
}

TEST_F(LightMeshTest, BeamStraddlingACorner) {
  // A beam whose upper part passes the corner C.
  const BeamParams straddle{1.85f, 75.0f, 0.5f, 0.038f};
  mesh->rebuild(straddle, kAspect, kWall);
  int endsAtPrism = 0, crossesBox = 0, dark = 0;
  for (int j = 0; j < kLightWhiteQuads; ++j) {
    const Quad q = quadAt(*mesh, kLightWhiteFirstVertex, j);
    if (q.empty()) {
      ++dark;
    } else if (q.v[0][2] == 0.0f) {
      ++endsAtPrism;
      EXPECT_FALSE(onBoxEdge(q.v[5][0], q.v[5][1], box));
      EXPECT_EQ(q.v[5][2], 6.0f);
    } else {
      ++crossesBox;
      EXPECT_TRUE(onBoxEdge(q.v[5][0], q.v[5][1], box));
    }
  }
  EXPECT_GT(endsAtPrism, 0);
  EXPECT_GT(crossesBox, 0);
  EXPECT_GE(dark, 1) << "the slice cut by the corner stays dark";
  EXPECT_EQ(endsAtPrism + crossesBox + dark, kLightWhiteQuads);
}

TEST_F(LightMeshTest, FanSplitAtACornerLeavesAGap) {
  // The fan's wavelengths leave through different faces for some slices.
  mesh->rebuild({0.3f, 60.0f, 0.5f, 0.038f}, kAspect, kWall);
  int splits = 0;
  for (int j = 0; j < kBeamSlices; ++j) {
    for (int l = 0; l + 1 < kSpectralSamples; ++l) {
      const DezazPath& p = mesh->slicePath(l, j);
      const DezazPath& q = mesh->slicePath(l + 1, j);
      if (!p.valid || !q.valid || sameRoute(p, q)) continue;
      ++splits;
      EXPECT_TRUE(quadAt(*mesh, kLightOutgoingFirstVertex, l * kBeamSlices + j).empty());
      EXPECT_EQ(mesh->outgoingIntensity(l + 1, j), 0.0);
      if (l > 0 && mesh->slicePath(l - 1, j).valid) {
        EXPECT_EQ(mesh->outgoingIntensity(l, j), 0.0);
      }
    }
  }
  EXPECT_GT(splits, 0);
}

TEST_F(LightMeshTest, RebuildDecision) {
  EXPECT_FALSE(mesh->needsRebuild(kRest, false, true)) << "never while invisible";
  EXPECT_TRUE(mesh->needsRebuild(kRest, true, false)) << "nothing built yet";
  ASSERT_TRUE(mesh->update(kRest, true, false, kAspect, kWall));
  EXPECT_TRUE(mesh->built());
  struct Case {
    const char* name;
    BeamParams params;
    bool framingChanged;
    bool rebuild;
  };
  const Case cases[] = {
      {"unchanged", kRest, false, false},
      {"framing changed", kRest, true, true},
      {"width +0.00005", {0.0f, 60.0f, 0.5f, 0.03805f}, false, false},
      {"width +0.0002", {0.0f, 60.0f, 0.5f, 0.0382f}, false, true},
      {"rotation +5e-6", {5e-6f, 60.0f, 0.5f, 0.038f}, false, false},
      {"rotation +2e-5", {2e-5f, 60.0f, 0.5f, 0.038f}, false, true},
      {"incidence +0.0005", {0.0f, 60.0005f, 0.5f, 0.038f}, false, false},
      {"incidence +0.002", {0.0f, 60.002f, 0.5f, 0.038f}, false, true},
      {"position +0.00005", {0.0f, 60.0f, 0.50005f, 0.038f}, false, false},
      {"position +0.0002", {0.0f, 60.0f, 0.5002f, 0.038f}, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mesh->needsRebuild(c.params, true, c.framingChanged), c.rebuild) << c.name;
    EXPECT_FALSE(mesh->needsRebuild(c.params, false, c.framingChanged)) << c.name;
  }
  // A rebuild stores its parameters: the moved width becomes the new reference.
  ASSERT_TRUE(mesh->update(cases[3].params, true, false, kAspect, kWall));
  EXPECT_FALSE(mesh->needsRebuild(cases[3].params, true, false));
  EXPECT_TRUE(mesh->needsRebuild(kRest, true, false));
}

TEST_F(LightMeshTest, RebuildResetsFromTheTemplate) {
  mesh->rebuild(kRest, kAspect, kWall);
  const int restOutgoing = countNonEmpty(*mesh, kLightOutgoingFirstVertex, kLightOutgoingQuads);
  ASSERT_GT(restOutgoing, 0);
  mesh->rebuild({4.0f, 80.0f, 0.0f, 0.038f}, kAspect, kWall);
  EXPECT_EQ(countNonEmpty(*mesh, kLightOutgoingFirstVertex, kLightOutgoingQuads), 0);
}

}  // namespace
}  // namespace qd::dezaz

namespace qd::dezaz {
namespace {

// The draw list against the vertex array: every drawn index belongs to a visible quad and lies in
// its own run; every visible white and fan quad is drawn once; an internal strip is drawn either
// slice by slice or, when all its boundary rays share one route, as one quad per segment whose
// edges carry every slice's corners.
struct DrawListCheck {
  int mergedSegments = 0;
  int sliceQuads = 0;
};

DrawListCheck checkDrawList(const LightMesh& mesh) {
  DrawListCheck check;
  const auto indices = mesh.indices();
  const LightDrawRanges& r = mesh.drawRanges();
  EXPECT_EQ(indices.size(), r.total());
  EXPECT_EQ(r.total() % kVerticesPerQuad, 0u);
  const float* v = mesh.vertices().data();
  auto point = [&](uint32_t index) {
    return std::array<double, 2>{v[3 * index], v[3 * index + 1]};
  };
  for (size_t i = 0; i < indices.size(); ++i) {
    EXPECT_GE(v[3 * indices[i] + 2], 0.0f) << "index " << i << " draws an empty quad";
    const int section = indices[i] < uint32_t(kLightInternalFirstVertex)   ? 0
                        : indices[i] < uint32_t(kLightOutgoingFirstVertex) ? 2
                                                                           : 1;
    const int expected = i < r.outgoingFirst() ? 0 : i < r.internalFirst() ? 1 : 2;
    EXPECT_EQ(section, expected) << "index " << i;
  }
  auto drawnQuads = [&](uint32_t first, uint32_t count) {
    std::vector<uint32_t> quads;
    for (uint32_t i = first; i < first + count; i += kVerticesPerQuad) {
      for (int c = 1; c < kVerticesPerQuad; ++c) {
        if (indices[i] / kVerticesPerQuad != indices[i + c] / kVerticesPerQuad) return quads;
      }
      quads.push_back(indices[i] / kVerticesPerQuad);
    }
    return quads;
  };
  EXPECT_EQ(drawnQuads(0, r.whiteCount).size(),
            size_t(countNonEmpty(mesh, kLightWhiteFirstVertex, kLightWhiteQuads)));
  EXPECT_EQ(drawnQuads(r.outgoingFirst(), r.outgoingCount).size(),
            size_t(countNonEmpty(mesh, kLightOutgoingFirstVertex, kLightOutgoingQuads)));

  for (uint32_t i = r.internalFirst(); i < r.total(); i += kVerticesPerQuad) {
    const uint32_t lowerQuad = indices[i] / kVerticesPerQuad;
    const uint32_t upperQuad = indices[i + 1] / kVerticesPerQuad;
    if (lowerQuad == upperQuad) {
      ++check.sliceQuads;
      continue;
    }
    ++check.mergedSegments;
    const int q0 = int(lowerQuad) - kLightWhiteQuads;
    const int perSample = kBeamSlices * kMaxInternalSegments;
    const int l = q0 / perSample;
    const int s = q0 % kMaxInternalSegments;
    EXPECT_EQ((q0 % perSample) / kMaxInternalSegments, 0) << "lower corners from slice 0";
    EXPECT_EQ(int(upperQuad) - kLightWhiteQuads,
              (l * kBeamSlices + kBeamSlices - 1) * kMaxInternalSegments + s);
    // Corners: lower start, upper start, upper end, lower end.
    const auto ls = point(indices[i]), us = point(indices[i + 1]);
    const auto ue = point(indices[i + 2]), le = point(indices[i + 5]);
    for (int j = 0; j < kBeamSlices; ++j) {
      const int first =
          kLightInternalFirstVertex + ((l * kBeamSlices + j) * kMaxInternalSegments + s) * 6;
      const double f = double(j) / kBeamSlices;
      const auto a = point(uint32_t(first)), b = point(uint32_t(first + 5));
      for (int axis = 0; axis < 2; ++axis) {
        EXPECT_NEAR(a[axis], ls[axis] + f * (us[axis] - ls[axis]), 2e-6) << l << " " << j;
        EXPECT_NEAR(b[axis], le[axis] + f * (ue[axis] - le[axis]), 2e-6) << l << " " << j;
      }
    }
  }
  return check;
}

TEST_F(LightMeshTest, AtRestEveryStripIsOneQuadPerSegment) {
  mesh->rebuild(kRest, kAspect, kWall);
  const DrawListCheck check = checkDrawList(*mesh);
  EXPECT_EQ(check.sliceQuads, 0);
  // Each visible internal quad of the vertex array is one slice of a merged segment.
  EXPECT_EQ(check.mergedSegments * kBeamSlices,
            countNonEmpty(*mesh, kLightInternalFirstVertex, kLightInternalQuads));
  // At rest every wavelength crosses the glass in one segment, entry to exit.
  EXPECT_EQ(check.mergedSegments, kSpectralSamples);
}

TEST_F(LightMeshTest, DrawListAcrossBeams) {
  // A beam past the prism draws only the white quads; one straddling a corner keeps per-slice
  // strips where the boundary rays part; a swung beam with a split fan.
  const BeamParams beams[] = {{4.0f, 80.0f, 0.0f, 0.038f},
                              {1.85f, 75.0f, 0.5f, 0.038f},
                              {0.3f, 60.0f, 0.5f, 0.038f},
                              {-0.9f, 45.0f, 0.2f, 0.12f}};
  int slices = 0;
  for (const BeamParams& beam : beams) {
    mesh->rebuild(beam, kAspect, kWall);
    slices += checkDrawList(*mesh).sliceQuads;
  }
  EXPECT_GT(slices, 0) << "some strip is drawn slice by slice";
  mesh->rebuild(beams[0], kAspect, kWall);
  EXPECT_EQ(mesh->drawRanges().internalCount + mesh->drawRanges().outgoingCount, 0u);
  EXPECT_EQ(mesh->drawRanges().whiteCount, uint32_t(kLightWhiteQuads * kVerticesPerQuad));
}

}  // namespace
}  // namespace qd::dezaz
