/*
 * Checks hoverPoints, which gives a left and a right point for a display size, against fixed
 * values for 1440 by 900 and against mirror symmetry for a portrait size.
 */
#include "lib/hover_points.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

TEST(HoverPoints, WideDisplayOf1440By900Points) {
  const auto points = hoverPoints(1440.0f, 900.0f);
  EXPECT_NEAR(points.left[0], 0.5000f, 0.00005f);
  EXPECT_NEAR(points.left[1], 0.6172f, 0.00005f);
  EXPECT_NEAR(points.right[0], 0.6800f, 0.00005f);
  EXPECT_NEAR(points.right[1], 0.5128f, 0.00005f);
}

TEST(HoverPoints, PortraitDisplayIsSymmetricAboutTheCentreLine) {
  const auto points = hoverPoints(900.0f, 1600.0f);
  EXPECT_NEAR(points.left[0] + points.right[0], 1.0f, 1e-6f);
  // Worked: 0.5 - 0.16 × 0.94 = 0.3496 for the left x.
  EXPECT_NEAR(points.left[0], 0.5f - 0.16f * 0.94f, 1e-6f);
}

}  // namespace
}  // namespace qd
