#include "dezaz/optics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "dezaz/dezaz_mesh.h"
#include "tests/support/spectral_reference_rows.h"

namespace qd::dezaz {
namespace {

TEST(Spectrum, EndSamplesAndTheirIndices) {
  EXPECT_EQ(sampleWavelength(0), 400.0);
  EXPECT_EQ(sampleWavelength(127), 700.0);
  EXPECT_NEAR(refractiveIndexAt(sampleWavelength(0)), 1.82500, 1e-5);
  EXPECT_NEAR(refractiveIndexAt(sampleWavelength(127)), 1.40408, 1e-5);
  EXPECT_NEAR(refractiveIndexAt(sampleWavelength(64)), 1.5292, 1e-4);  // 551.18 nm
  // The single-precision coefficients, widened exactly.
  EXPECT_EQ(kCauchyA, 1.2000000476837158);
  EXPECT_EQ(kCauchyB, 0.10000000149011612);
  const SpectralSamples samples = buildSpectralSamples();
  for (int i = 1; i < kSpectralSamples; ++i) {
    EXPECT_GT(samples[i].wavelength, samples[i - 1].wavelength);
    EXPECT_LT(samples[i].refractiveIndex, samples[i - 1].refractiveIndex);
  }
}

// The light shader's table rows as stored, which the CPU colour must reproduce to f32 rounding.
TEST(Spectrum, ShaderTableRowsWithinOneUlp) {
  const auto lut = buildSpectralLut();
  for (const test::SpectralReferenceRow& row : test::kSpectralReferenceRows) {
    test::expectMeetsReferenceRow(lut[row.index], row);
  }
}

TEST(Spectrum, ZeroChannelsAndPeaks) {
  const auto lut = buildSpectralLut();
  int peak[3] = {0, 0, 0};
  for (int i = 0; i < kSpectralSamples; ++i) {
    SCOPED_TRACE(i);
    // Green from 400 nm and again from about 613 nm, red from about 464 nm, blue from about
    // 551 nm and again from about 679 nm (row 90, 612.6 nm, is stored with green 0 and blue > 0).
    const bool greenZero = i <= 26 || (i >= 90 && i <= 117);
    const bool redZero = i >= 27 && i <= 63;
    const bool blueZero = (i >= 64 && i <= 89) || i >= 118;
    EXPECT_EQ(lut[i][1] == 0.0f, greenZero);
    EXPECT_EQ(lut[i][0] == 0.0f, redZero);
    EXPECT_EQ(lut[i][2] == 0.0f, blueZero);
    EXPECT_TRUE(lut[i][0] == 0.0f || lut[i][1] == 0.0f || lut[i][2] == 0.0f);
    for (int c = 0; c < 3; ++c) {
      EXPECT_GE(lut[i][c], 0.0f);
      if (lut[i][c] > lut[peak[c]][c]) peak[c] = i;
    }
  }
  EXPECT_EQ(peak[0], 72);
  EXPECT_EQ(peak[1], 63);
  EXPECT_EQ(peak[2], 39);
}

TEST(Spectrum, OutOfRangeWavelengthTakesNearestEnd) {
  struct Case {
    double outside, end;
  };
  for (const Case c :
       {Case{350.0, 400.0}, Case{-1.0, 400.0}, Case{700.5, 700.0}, Case{1e6, 700.0}}) {
    const Rgb a = wavelengthToBeamRgb(c.outside);
    const Rgb b = wavelengthToBeamRgb(c.end);
    EXPECT_EQ(a.r, b.r) << c.outside;
    EXPECT_EQ(a.g, b.g) << c.outside;
    EXPECT_EQ(a.b, b.b) << c.outside;
  }
}

TEST(BeamProfileTables, SymmetricWeightsSummingToOne) {
  const BeamProfile profile = BeamProfile::build();
  EXPECT_EQ(profile.boundaries.front(), -1.0);
  EXPECT_EQ(profile.boundaries.back(), 1.0);
  EXPECT_DOUBLE_EQ(profile.sliceCentres.front(), -23.0 / 24.0);
  EXPECT_DOUBLE_EQ(profile.sliceCentres.back(), 23.0 / 24.0);
  for (int j = 0; j < kBeamSlices; ++j) {
    const double mirrored = profile.sliceWeights[kBeamSlices - 1 - j];
    EXPECT_NEAR(profile.sliceWeights[j], mirrored, 1e-13 * mirrored) << j;
    EXPECT_NEAR(profile.sliceCentres[j], (profile.boundaries[j] + profile.boundaries[j + 1]) / 2,
                1e-15);
  }
  EXPECT_NEAR(std::accumulate(profile.sliceWeights.begin(), profile.sliceWeights.end(), 0.0), 1.0,
              1e-14);
  EXPECT_NEAR(profile.sliceWeights[11], 0.18293, 1e-5);
  EXPECT_LT(profile.sliceWeights[0], 1e-8);
  EXPECT_GT(profile.sliceWeights[0], 0.0);
}

// An exact triangle with a horizontal base, so parallel rays and vertex ties are exact.
FaceTable exactTriangle() {
  const double a[2] = {0.0, 1.0}, b[2] = {-1.0, -1.0}, c[2] = {1.0, -1.0};
  const double* corners[3] = {a, b, c};
  FaceTable faces;
  for (int i = 0; i < 3; ++i) {
    const double* s = corners[i];
    const double* e = corners[(i + 1) % 3];
    const double ex = e[0] - s[0], ey = e[1] - s[1], length = std::hypot(ex, ey);
    faces[i] = {s[0], s[1], ex, ey, ey / length, -ex / length, static_cast<std::uint64_t>(i)};
  }
  return faces;
}

TEST(TraceEntry, CasesOnAnExactTriangle) {
  const FaceTable faces = exactTriangle();
  struct Case {
    const char* name;
    double ox, oy, dx, dy;
    bool hit;
    std::uint64_t face;
    double px, py;
  };
  const double s = 1.0 / std::sqrt(2.0);
  const Case cases[] = {
      // Sliding along the base: the base (den = 0) is skipped; AB is met at its end B.
      {"parallel to BC", -5.0, -1.0, 1.0, 0.0, true, 0, -1.0, -1.0},
      // Through apex A: AB and CA tie at the same t; the earlier face wins.
      {"vertex tie", 0.0, 3.0, 0.0, -1.0, true, 0, 0.0, 1.0},
      {"into BC from below", 0.5, -3.0, 0.0, 1.0, true, 1, 0.5, -1.0},
      {"into CA", 3.0, 0.0, -1.0, 0.0, true, 2, 0.5, 0.0},
      {"misses", 3.0, 3.0, s, s, false, 0, 0, 0},
      {"from inside going out", 0.0, 0.0, 1.0, 0.0, false, 0, 0, 0},
      // Starting on a face: that crossing is at t = 0, below the epsilon, so it does not count.
      {"starts on CA heading out", 0.5, 0.0, 1.0, 0.0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FaceHit hit = traceEntry(c.ox, c.oy, c.dx, c.dy, faces);
    ASSERT_EQ(hit.hit, c.hit);
    if (!c.hit) continue;
    EXPECT_EQ(hit.faceIndex, c.face);
    EXPECT_NEAR(hit.pointX, c.px, 1e-12);
    EXPECT_NEAR(hit.pointY, c.py, 1e-12);
    EXPECT_NEAR(hit.t, std::hypot(c.px - c.ox, c.py - c.oy), 1e-12);
    EXPECT_EQ(hit.normalX, faces[c.face].normalX);
  }
}

TEST(TracePath, NormalIncidenceGoesStraightWithFresnelLoss) {
  const FaceTable faces = buildFaceTable();
  // Straight into CA a quarter of the way along, along its inward normal.
  const double nx = -faces[2].normalX, ny = -faces[2].normalY;
  const double mx = faces[2].startX + faces[2].edgeX / 4, my = faces[2].startY + faces[2].edgeY / 4;
  const FaceHit entry = traceEntry(mx - nx, my - ny, nx, ny, faces);
  ASSERT_TRUE(entry.hit);
  ASSERT_EQ(entry.faceIndex, 2u);
  // Thin enough that the 60 degree inner hit is below the critical angle.
  const double n = 1.1;
  const DezazPath path = tracePath(faces, entry, nx, ny, n);
  const double reflectance = std::pow((n - 1) / (n + 1), 2);
  EXPECT_NEAR(path.entryTransmittance, 1 - reflectance, 1e-12);
  ASSERT_TRUE(path.valid);
  EXPECT_EQ(path.entryX, entry.pointX);
  EXPECT_NEAR(std::hypot(path.exitDirX, path.exitDirY), 1.0, 1e-12);
  EXPECT_EQ(path.faceCount, 2);
  EXPECT_LT(path.totalTransmittance, path.entryTransmittance);
  // Straight through the glass: the inner segment is along the entry direction.
  const double along = (path.exitX - path.entryX) * ny - (path.exitY - path.entryY) * nx;
  EXPECT_NEAR(along, 0.0, 1e-7);
}

TEST(TracePath, SnellAtEntryAndUnitExitAtRest) {
  const FaceTable faces = buildFaceTable();
  // The rest beam's direction: 60 degrees onto CA.
  const double dx = -std::sqrt(3.0) / 2, dy = 0.5;
  const FaceHit entry = traceEntry(0.445, -0.0926, dx, dy, faces);
  ASSERT_TRUE(entry.hit);
  EXPECT_EQ(entry.faceIndex, 2u);
  for (double n : {1.40408, 1.5292, 1.825}) {
    SCOPED_TRACE(n);
    const DezazPath path = tracePath(faces, entry, dx, dy, n);
    ASSERT_TRUE(path.valid);
    EXPECT_EQ(path.faceCount, 2);
    EXPECT_EQ(path.faces[0], 2);
    EXPECT_EQ(path.reflections, 0u);
    EXPECT_EQ(path.exitX, path.hits[0][0]);
    EXPECT_EQ(path.hits[1][0], 0.0);
    EXPECT_NEAR(std::hypot(path.exitDirX, path.exitDirY), 1.0, 1e-12);
    // Snell at the exit face: n sin(inside) = sin(outside).
    const DezazFace& exitFace = faces[path.faces[1]];
    const double insideX = path.exitX - path.entryX, insideY = path.exitY - path.entryY;
    const double insideLength = std::hypot(insideX, insideY);
    const double sinInside =
        std::abs(insideX * exitFace.normalY - insideY * exitFace.normalX) / insideLength;
    const double sinOutside =
        std::abs(path.exitDirX * exitFace.normalY - path.exitDirY * exitFace.normalX);
    // The stored f32 normals are unit only to ~6e-8.
    EXPECT_NEAR(n * sinInside, sinOutside, 1e-7);
    EXPECT_GT(path.entryTransmittance, 0.8);
    EXPECT_LT(path.totalTransmittance, path.entryTransmittance);
  }
}

// Sweeps entry angles along CA: every valid path is internally consistent, and a very dense glass
// traps rays that would need a fourth reflection.
TEST(TracePath, ReflectionBoundAndConsistency) {
  const FaceTable faces = buildFaceTable();
  int invalid = 0, reflected = 0, valid = 0;
  for (double n : {1.5, 2.2, 3.0}) {
    for (int i = 1; i < 60; ++i) {
      for (int a = -8; a <= 8; ++a) {
        const double f = i / 60.0;
        const double px = faces[2].startX + f * faces[2].edgeX;
        const double py = faces[2].startY + f * faces[2].edgeY;
        const double angle = std::atan2(-faces[2].normalY, -faces[2].normalX) + a * 0.17;
        const double dx = std::cos(angle), dy = std::sin(angle);
        const FaceHit entry = traceEntry(px - dx, py - dy, dx, dy, faces);
        if (!entry.hit) continue;
        const DezazPath path = tracePath(faces, entry, dx, dy, n);
        if (!path.valid) {
          ++invalid;
          continue;
        }
        ++valid;
        if (path.reflections > 0) ++reflected;
        ASSERT_LE(path.reflections, static_cast<std::uint64_t>(kMaxInternalBounces));
        ASSERT_EQ(path.faceCount, path.reflections + 2);
        ASSERT_EQ(path.exitX, path.hits[path.faceCount - 2][0]);
        for (int h = path.faceCount - 1; h < kMaxInternalSegments; ++h) {
          ASSERT_EQ(path.hits[h][0], 0.0);
          ASSERT_EQ(path.hits[h][1], 0.0);
        }
        ASSERT_LE(path.totalTransmittance, path.entryTransmittance);
      }
    }
  }
  EXPECT_GT(valid, 0);
  EXPECT_GT(reflected, 0);
  EXPECT_GT(invalid, 0);
}

// Plain reference walk: how many total reflections a ray needs before it can leave (capped).
int referenceReflections(const FaceTable& faces, const FaceHit& entry, double dx, double dy,
                         double n, int cap) {
  const double c = dx * entry.normalX + dy * entry.normalY;
  const double eta = 1.0 / n;
  const double k = eta * eta * (1.0 - c * c);
  double ux = eta * dx + (-eta * c - std::sqrt(1.0 - k)) * entry.normalX;
  double uy = eta * dy + (-eta * c - std::sqrt(1.0 - k)) * entry.normalY;
  double px = entry.pointX, py = entry.pointY;
  for (int reflections = 0; reflections <= cap; ++reflections) {
    double bestT = INFINITY;
    int best = -1;
    for (int i = 0; i < 3; ++i) {
      const DezazFace& f = faces[i];
      const double den = ux * f.edgeY - uy * f.edgeX;
      if (den == 0.0) continue;
      const double qx = f.startX - px, qy = f.startY - py;
      const double t = (f.edgeY * qx - f.edgeX * qy) / den;
      const double s = (uy * qx - ux * qy) / den;
      if (t > 1e-4 && t < bestT && s >= 0.0 && s <= 1.0) bestT = t, best = i;
    }
    if (best < 0) return -1;
    px += bestT * ux;
    py += bestT * uy;
    const double dot = ux * faces[best].normalX + uy * faces[best].normalY;
    if (n * n * (1.0 - dot * dot) <= 1.0) return reflections;
    ux -= 2.0 * dot * faces[best].normalX;
    uy -= 2.0 * dot * faces[best].normalY;
  }
  return cap + 1;
}

// From air this prism never needs more than one reflection, so the entry is crafted: an entry
// normal opposite to the ray means no bending, and a ray running parallel to AB circles the
// triangle meeting every face 30 degrees off its normal. Dense glass (critical angle 23.6
// degrees) reflects it forever, so the fourth reflection ends it; lighter glass lets it out at
// the first face.
TEST(TracePath, FourthReflectionInvalidatesThePath) {
  const FaceTable faces = buildFaceTable();
  const DezazFace& ca = faces[2];
  const double edgeLength = std::hypot(faces[0].edgeX, faces[0].edgeY);
  const double ux = faces[0].edgeX / edgeLength, uy = faces[0].edgeY / edgeLength;
  FaceHit entry;
  entry.hit = true;
  entry.normalX = -ux;
  entry.normalY = -uy;
  entry.faceIndex = 2;
  entry.pointX = ca.startX + 0.4 * ca.edgeX;
  entry.pointY = ca.startY + 0.4 * ca.edgeY;

  EXPECT_GT(referenceReflections(faces, entry, ux, uy, 2.5, 6), kMaxInternalBounces);
  EXPECT_FALSE(tracePath(faces, entry, ux, uy, 2.5).valid);

  ASSERT_EQ(referenceReflections(faces, entry, ux, uy, 1.5, 6), 0);
  const DezazPath out = tracePath(faces, entry, ux, uy, 1.5);
  ASSERT_TRUE(out.valid);
  EXPECT_EQ(out.faceCount, 2);
  EXPECT_EQ(out.faces[1], 1) << "parallel to AB, it meets BC first";
}

TEST(TracePath, SameRouteComparesFacesUpToTheCount) {
  DezazPath a, b;
  a.faceCount = b.faceCount = 2;
  a.faces = {2, 0, 0, 0, 0};
  b.faces = {2, 0, 1, 1, 1};  // beyond the count: ignored
  EXPECT_TRUE(sameRoute(a, b));
  b.faces[1] = 1;
  EXPECT_FALSE(sameRoute(a, b));
  b.faces[1] = 0;
  b.faceCount = 3;
  EXPECT_FALSE(sameRoute(a, b));
}

}  // namespace
}  // namespace qd::dezaz
