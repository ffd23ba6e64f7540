// The picture itself, checked for the properties it must have rather than against stored pixels:
// at rest a dark wall with the glass faintly lit and no light; with the pointer resting left of
// the prism a white beam on the left and a spectral fan whose colours are all present.

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/hover_points.h"
#include "render_fixture.h"

namespace qd::test {
namespace {

struct PictureStats {
  double meanLuma = 0;
  int lit = 0;    // any channel above 40
  int white = 0;  // all channels above 200
  int red = 0;    // saturated, bright pixels by hue
  int green = 0;
  int blue = 0;
  int whiteLeftHalf = 0;
};

double hueDegrees(int r, int g, int b, int high, int low) {
  const double span = high - low;
  double hue;
  if (high == r) {
    hue = 60.0 * (g - b) / span;
  } else if (high == g) {
    hue = 60.0 * (2.0 + (b - r) / span);
  } else {
    hue = 60.0 * (4.0 + (r - g) / span);
  }
  return hue < 0 ? hue + 360.0 : hue;
}

PictureStats measure(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height) {
  PictureStats s;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
      const int b = p[0], g = p[1], r = p[2];
      s.meanLuma += 0.2126 * r + 0.7152 * g + 0.0722 * b;
      s.lit += r > 40 || g > 40 || b > 40;
      const bool isWhite = r > 200 && g > 200 && b > 200;
      s.white += isWhite;
      s.whiteLeftHalf += isWhite && x < width / 2;
      const int high = std::max({r, g, b});
      const int low = std::min({r, g, b});
      if (high < 80 || high - low < 0.5 * high) continue;
      const double hue = hueDegrees(r, g, b, high, low);
      s.red += hue < 20 || hue >= 340;
      s.green += hue >= 90 && hue < 150;
      s.blue += hue >= 200 && hue < 260;
    }
  }
  s.meanLuma /= double(width) * height;
  return s;
}

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 200;

class PictureTest : public RenderTest {
 protected:
  void SetUp() override { makeRenderer(kWidth, kHeight); }
  PictureStats renderFor(double seconds) {
    for (double t = 0; t < seconds; t += 1.0 / 30.0) step();
    surface_->waitForGpu();
    return measure(surface_->readPixels(), kWidth, kHeight);
  }
};

TEST_F(PictureTest, AtRestTheWallIsDarkAndOnlyTheGlassShows) {
  const PictureStats s = renderFor(1.0);
  EXPECT_LT(s.meanLuma, 12.0);
  EXPECT_GT(s.lit, 40) << "the glass should catch the studio's reflections";
  EXPECT_EQ(s.red + s.green + s.blue, 0) << "no spectral light without pointer or music";
}

TEST_F(PictureTest, PointerLeftOfThePrismBringsABeamAndAFullSpectrum) {
  const auto points = hoverPoints(float(kWidth), float(kHeight));
  step();  // hover engages when the pointer arrives, not when it is already there at start
  state_->setPointer(PointerPosition{points.left[0], points.left[1]});
  const PictureStats s = renderFor(3.0);
  EXPECT_GT(s.whiteLeftHalf, 20) << "the white beam comes from the pointer's side";
  EXPECT_GT(s.red, 5);
  EXPECT_GT(s.green, 5);
  EXPECT_GT(s.blue, 5);
  EXPECT_GT(s.meanLuma, 12.0);
}

}  // namespace
}  // namespace qd::test
