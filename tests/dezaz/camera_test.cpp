/*
 * Tests the camera and framing math against projected points. `cameraFrame` builds an eye, a basis
 * and a view-projection matrix from an aspect, a pointer parallax pair and a distance.
 * `ringBounds` gives the NDC box the ring projects to, and `shiftClip` moves clip x and y.
 * `Framing` turns a surface's pixel size and scale into a camera distance and offsets that fit the
 * ring into `layoutRectFor`'s rectangle, and `wallHalfExtent` sizes a wall for every parallax
 * pose. Each check projects points with `transform` and divides by w.
 */
#include "dezaz/camera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dezaz/motion.h"

namespace qd::dezaz {
namespace {

// Mat4f is read column-major, with m[4 * c + r] as row r of column c, so out is M times (x, y, z,
// 1) in clip space; callers divide by out[3] to reach NDC.
std::array<float, 4> transform(const Mat4f& m, float x, float y, float z) {
  std::array<float, 4> out{};
  for (int r = 0; r < 4; ++r) out[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r];
  return out;
}

TEST(Camera, ZeroParallaxLooksDownMinusZ) {
  // Aspect 1.6, no parallax, distance 2: the eye sits at z = 2 and faces the origin.
  const CameraFrame frame = cameraFrame(1.6f, 0.0f, 0.0f, 2.0f);
  EXPECT_EQ(frame.eye, (Vec3f{0.0f, 0.0f, 2.0f}));
  EXPECT_EQ(frame.forward, (Vec3f{0.0f, 0.0f, -1.0f}));
  EXPECT_EQ(frame.right, (Vec3f{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(frame.up, (Vec3f{0.0f, 1.0f, 0.0f}));
  // Depth runs 0 at the near plane to 1 at the far plane (4 d).
  const auto nearPoint = transform(frame.viewProjection, 0.0f, 0.0f, 2.0f - 0.05f);
  // The point at z = 1.95 lies 0.05 in front of the eye and the one at z = -6 lies 8 = 4 x 2 in
  // front, so these are taken as the near and far planes.
  const auto farPoint = transform(frame.viewProjection, 0.0f, 0.0f, 2.0f - 8.0f);
  EXPECT_NEAR(nearPoint[2] / nearPoint[3], 0.0f, 1e-5);
  EXPECT_NEAR(farPoint[2] / farPoint[3], 1.0f, 1e-5);
  // 48 degree vertical field of view; the horizontal focal length divides by the aspect.
  const float h = 2.0f * std::tan(24.0f * static_cast<float>(M_PI) / 180.0f);
  const auto top = transform(frame.viewProjection, 0.0f, h / 2.0f, 1.0f);
  EXPECT_NEAR(top[1] / top[3], 1.0f, 1e-5);
  const auto side = transform(frame.viewProjection, 1.6f * h / 2.0f, 0.0f, 1.0f);
  EXPECT_NEAR(side[0] / side[3], 1.0f, 1e-5);
}

TEST(Camera, ParallaxTiltsTowardsThePointerAndClamps) {
  const float d = 1.5f;
  const CameraFrame right = cameraFrame(1.0f, 1.0f, 0.0f, d);
  const CameraFrame below = cameraFrame(1.0f, 0.0f, 1.0f, d);
  // The full tilt is 3.5 degrees in radians (about 0.0611). A parallax of 1 moves the eye by
  // sin(tilt) d, about 0.0916 at d = 1.5, and a positive y parallax moves it down.
  const float tilt = 3.5f * 0.017453292f;
  EXPECT_NEAR(right.eye[0], std::sin(tilt) * d, 1e-6);
  EXPECT_NEAR(below.eye[1], -std::sin(tilt) * d, 1e-6);
  // Parallax (7, -3) must give the same matrix as (1, -1), so each axis is limited to [-1, 1].
  const CameraFrame beyond = cameraFrame(1.0f, 7.0f, -3.0f, d);
  const CameraFrame clamped = cameraFrame(1.0f, 1.0f, -1.0f, d);
  EXPECT_EQ(beyond.viewProjection, clamped.viewProjection);
  // The tilt rotates the eye about the origin, so its distance stays d in every case, including
  // the limited one.
  for (const CameraFrame* f : {&right, &below, &beyond}) {
    EXPECT_NEAR(f->eye[0] * f->eye[0] + f->eye[1] * f->eye[1] + f->eye[2] * f->eye[2], d * d, 1e-5);
  }
}

TEST(Camera, RingBoundsFallBackWhenNothingProjects) {
  // A NaN distance projects nothing, and the bounds are then expected to be the full NDC square's
  // edges.
  const NdcBounds bounds = ringBounds(1.0f, std::nanf(""));
  EXPECT_EQ(bounds.minX, -1.0f);
  EXPECT_EQ(bounds.maxY, 1.0f);
}

TEST(Camera, ShiftClipMovesClipXYByOffsetTimesW) {
  const Mat4f m = cameraFrame(1.3f, 0.2f, -0.4f, 1.7f).viewProjection;
  // Adding 0.25 w to clip x and -0.5 w to clip y shifts NDC by exactly (0.25, -0.5), whatever the
  // depth; z and w stay untouched, and a zero shift returns an equal matrix.
  const Mat4f shifted = shiftClip(m, 0.25f, -0.5f);
  const auto a = transform(m, 0.1f, 0.2f, 0.3f);
  const auto b = transform(shifted, 0.1f, 0.2f, 0.3f);
  EXPECT_NEAR(b[0], a[0] + 0.25f * a[3], 1e-6);
  EXPECT_NEAR(b[1], a[1] - 0.5f * a[3], 1e-6);
  EXPECT_EQ(b[2], a[2]);
  EXPECT_EQ(b[3], a[3]);
  EXPECT_EQ(shiftClip(m, 0.0f, 0.0f), m);
}

// One display shape: pixel size, scale, and the centreX fraction `layoutRectFor` is expected to
// return for its point size.
struct FramingCase {
  const char* name;
  std::uint32_t width, height;
  float scale;
  double centreX;  // layout centre fraction
};

class FramingShapes : public testing::TestWithParam<FramingCase> {};

// The ring fills the layout rectangle (tight in one dimension) and the offset centres it there.
TEST_P(FramingShapes, RingFitsAndIsCentredInTheLayoutRectangle) {
  const FramingCase& c = GetParam();
  Framing framing;
  ASSERT_TRUE(framing.update(c.width, c.height, c.scale));
  const auto [fl, fr, ft, fb] = framing.rectFractions();
  // Points are pixels over the scale, with scales below 1 counted as 1: 2880 / 2 = 1440.
  const double wPoints = c.width / std::max(c.scale, 1.0f);
  const double hPoints = c.height / std::max(c.scale, 1.0f);
  EXPECT_DOUBLE_EQ(layoutRectFor(wPoints, hPoints).centreX, c.centreX);
  // Only the centre of the left and right fractions is compared, within 0.08 of centreX.
  EXPECT_NEAR((fl + fr) / 2.0, c.centreX, 0.08);

  const NdcBounds bounds = ringBounds(framing.aspect(), framing.cameraDistance());
  const float width = bounds.maxX - bounds.minX, height = bounds.maxY - bounds.minY;
  // The fractions span 0 to 1 while NDC spans 2, so twice each span is the target size.
  const float tw = 2.0f * (fr - fl), th = 2.0f * (fb - ft);
  EXPECT_LE(width, tw);
  EXPECT_LE(height, th);
  // The ring must fit and touch the rectangle in at least one dimension, within 1e-4.
  EXPECT_TRUE(std::abs(width - tw) < 1e-4f || std::abs(height - th) < 1e-4f)
      << width << " " << tw << " " << height << " " << th;
  // A slightly closer camera no longer fits.
  const NdcBounds closer = ringBounds(framing.aspect(), framing.cameraDistance() * 0.999f);
  // A camera 0.1% closer overflows in one dimension, so the distance found is the smallest that
  // fits.
  EXPECT_TRUE(closer.maxX - closer.minX > tw || closer.maxY - closer.minY > th);
  // The rectangle's NDC centre is 2 x mid - 1 = fl + fr - 1 across. Down the screen y is flipped,
  // because the fractions grow downwards and NDC y grows upwards: 1 - ft - fb.
  EXPECT_NEAR((bounds.minX + bounds.maxX) / 2.0f + framing.offsetX(), fl + fr - 1.0f, 1e-5);
  EXPECT_NEAR((bounds.minY + bounds.maxY) / 2.0f + framing.offsetY(), 1.0f - ft - fb, 1e-5);

  // The scene matrix carries the offset: the ring's centre lands in the rectangle's centre.
  const Mat4f scene = framing.sceneViewProjection(0.0f, 0.0f);
  // The ring's centre at the light plane's depth is checked with the looser 0.02, since the scene
  // matrix may still hold the camera's perspective.
  const auto centre = transform(scene, 0.0f, 0.0f, kLightPlaneZ);
  EXPECT_NEAR(centre[0] / centre[3], fl + fr - 1.0f, 0.02f);
}

// Each case's name becomes the suffix of its test's name.
INSTANTIATE_TEST_SUITE_P(Shapes, FramingShapes,
                         testing::Values(FramingCase{"wide_16_10_at_2x", 2880, 1800, 2.0f, 0.59},
                                         FramingCase{"square", 1000, 1000, 1.0f, 0.5},
                                         FramingCase{"exactly_4_3", 1200, 900, 1.0f, 0.54},
                                         FramingCase{"portrait", 900, 1600, 1.0f, 0.5},
                                         FramingCase{"ultra_wide", 5120, 1440, 1.0f, 0.59}),
                         [](const testing::TestParamInfo<FramingCase>& info) {
                           return std::string(info.param.name);
                         });

// A 1440 x 900 point display at scale 2, with the smoke run's hover points in its rectangle.
TEST(Framing, WideDisplayRectangleAndHoverPoints) {
  Framing framing;
  // At scale 2 this is 1440 x 900 points. The left fraction is (0.59 x 1440 - 405) / 1440 =
  // 0.30875 and the top is (0.565 x 900 - 391.5) / 900 = 0.13, so the bottom is 0.13 + 783 / 900 =
  // 1.0.
  ASSERT_TRUE(framing.update(2880, 1800, 2.0f));
  const auto fractions = framing.rectFractions();
  EXPECT_NEAR(fractions[0], 0.3087f, 1e-4);
  EXPECT_NEAR(fractions[2], 0.1300f, 1e-4);
  EXPECT_FLOAT_EQ(fractions[3], 1.0f);

  const LayoutRect rect = layoutRectFor(1440.0, 900.0);
  EXPECT_DOUBLE_EQ(rect.width, 810.0);
  EXPECT_DOUBLE_EQ(rect.height, 783.0);
  const float left = static_cast<float>((rect.centreX * 1440 - rect.width / 2) / 1440);
  // The rectangle's vertical centre is taken at 0.565 of the height.
  const float top = static_cast<float>((0.565 * 900 - rect.height / 2) / 900);
  // The hover points sit at (0.34, 0.56) and (0.66, 0.44) of the rectangle: 0.30875 + 0.34 x
  // 0.5625 = 0.5 across and 0.13 + 0.56 x 0.87 = 0.6172 down, then 0.68 and 0.5128 for the right
  // point.
  const float leftPoint[2] = {left + 0.34f * static_cast<float>(rect.width) / 1440.0f,
                              top + 0.56f * static_cast<float>(rect.height) / 900.0f};
  const float rightPoint[2] = {left + 0.66f * static_cast<float>(rect.width) / 1440.0f,
                               top + 0.44f * static_cast<float>(rect.height) / 900.0f};
  EXPECT_NEAR(leftPoint[0], 0.5000f, 5e-5);
  EXPECT_NEAR(leftPoint[1], 0.6172f, 5e-5);
  EXPECT_NEAR(rightPoint[0], 0.6800f, 5e-5);
  EXPECT_NEAR(rightPoint[1], 0.5128f, 5e-5);

  // Both points are near the prism on screen; the far point is not.
  const auto leftHover = hoverQuery(leftPoint[0], leftPoint[1], 1440, 900, beamRestAngle());
  const auto rightHover = hoverQuery(rightPoint[0], rightPoint[1], 1440, 900, beamRestAngle());
  const auto farHover = hoverQuery(0.1, 0.5, 1440, 900, beamRestAngle());
  ASSERT_TRUE(leftHover && rightHover && farHover);
  EXPECT_DOUBLE_EQ(leftHover->near, 1.0);
  EXPECT_DOUBLE_EQ(leftHover->proximity, 1.0);
  EXPECT_GT(rightHover->near, 0.99);
  EXPECT_GT(rightHover->proximity, 0.0);
  EXPECT_LT(rightHover->proximity, 1.0);
  EXPECT_EQ(farHover->near, 0.0);
  EXPECT_LT(leftHover->nx, 0.0);
  EXPECT_GT(rightHover->nx, 0.0);
}

TEST(Framing, PortraitHoverPointsAreSymmetric) {
  // With centreX at 0.5, the fractions 0.34 and 0.66 are mirror images, since they sum to 1.
  const LayoutRect rect = layoutRectFor(900.0, 1600.0);
  EXPECT_DOUBLE_EQ(rect.centreX, 0.5);
  const double left = (rect.centreX * 900 - rect.width / 2) / 900;
  EXPECT_NEAR(left + 0.34 * rect.width / 900 - 0.5, 0.5 - (left + 0.66 * rect.width / 900), 1e-12);
}

TEST(Framing, CacheKeepsOrRecomputes) {
  Framing framing;
  // Before any update the distance is the initial constant.
  EXPECT_EQ(framing.cameraDistance(), kInitialCameraDistance);
  ASSERT_TRUE(framing.update(2880, 1800, 2.0f));
  const float distance = framing.cameraDistance();
  const float offsetX = framing.offsetX();
  EXPECT_NE(distance, kInitialCameraDistance);

  // update reports whether anything changed. A 0.0005 scale difference counts as unchanged, and
  // returning to scale 2 gives back exactly the earlier distance.
  EXPECT_FALSE(framing.update(2880, 1800, 2.0f));
  EXPECT_FALSE(framing.update(2880, 1800, 2.0005f)) << "a 0.0005 scale change is noise";
  EXPECT_TRUE(framing.update(2880, 1800, 2.5f)) << "a scale change alone recomputes";
  EXPECT_TRUE(framing.update(2880, 1800, 2.0f));
  EXPECT_EQ(framing.cameraDistance(), distance);

  // Too small for a one-point rectangle (and zero-sized): the previous framing stays.
  for (auto [w, h] : {std::pair{1u, 1u}, std::pair{0u, 900u}, std::pair{1440u, 0u}}) {
    // Degenerate sizes still return true, but the distance and offset from 2880 x 1800 stay.
    EXPECT_TRUE(framing.update(w, h, 1.0f));
    EXPECT_EQ(framing.cameraDistance(), distance);
    EXPECT_EQ(framing.offsetX(), offsetX);
  }
  // A scale below 1 counts as 1.
  Framing low;
  Framing one;
  // Scale 0.5 is raised to 1, so both framings match.
  low.update(1600, 1000, 0.5f);
  one.update(1600, 1000, 1.0f);
  EXPECT_EQ(low.cameraDistance(), one.cameraDistance());
}

// The wall rectangle of the computed half extent covers the whole view from all nine poses, and
// would not with a few percent less.
TEST(WallExtent, CoversEveryPoseWithItsMargin) {
  for (const auto& [w, h] :
       {std::pair{2880u, 1800u}, std::pair{1000u, 1000u}, std::pair{900u, 1600u}}) {
    Framing framing;
    framing.update(w, h, 1.0f);
    const float aspect = framing.aspect();
    const auto extent =
        wallHalfExtent(aspect, framing.cameraDistance(), framing.offsetX(), framing.offsetY());
    // For each of the nine parallax poses, the wall's corners are projected at z = 0, with each
    // half extent scaled by shrink and divided by 1 + |offset| on its axis. Every NDC screen
    // corner (plus or minus 1, plus or minus 1) must then lie inside the projected quad.
    auto covers = [&](float shrink) {
      for (float py : {-1.0f, 0.0f, 1.0f}) {
        for (float px : {-1.0f, 0.0f, 1.0f}) {
          const Mat4f m = cameraFrame(aspect, px, py, framing.cameraDistance()).viewProjection;
          std::array<std::array<float, 2>, 4> quad{};
          const float xs[4] = {-1, 1, 1, -1}, ys[4] = {-1, -1, 1, 1};
          for (int i = 0; i < 4; ++i) {
            const auto c =
                transform(m, xs[i] * extent[0] * shrink / (1 + std::abs(framing.offsetX())),
                          ys[i] * extent[1] * shrink / (1 + std::abs(framing.offsetY())), 0.0f);
            quad[i] = {c[0] / c[3], c[1] / c[3]};
          }
          for (float cx : {-1.0f, 1.0f}) {
            for (float cy : {-1.0f, 1.0f}) {
              for (int i = 0; i < 4; ++i) {
                const auto& a = quad[i];
                const auto& b = quad[(i + 1) % 4];
                // The quad runs counter-clockwise, so a negative 2D cross product of edge a to b
                // with a to the corner puts that corner outside.
                if ((b[0] - a[0]) * (cy - a[1]) - (b[1] - a[1]) * (cx - a[0]) < 0) return false;
              }
            }
          }
        }
      }
      return true;
    };
    EXPECT_TRUE(covers(1.0f)) << w << "x" << h;
    // A wall 3% smaller leaves some corner uncovered, so the extent is close to the minimum.
    EXPECT_FALSE(covers(0.97f)) << w << "x" << h;
  }
  // An extreme aspect turns a corner ray away from the wall: no finite wall suffices.
  EXPECT_TRUE(std::isinf(wallHalfExtent(60.0f, 2.0f, 0.0f, 0.0f)[0]));
}

}  // namespace
}  // namespace qd::dezaz
