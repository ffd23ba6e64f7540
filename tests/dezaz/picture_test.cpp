// The picture itself, checked on a 320 x 200 render for the properties it must have rather than
// against stored pixels: at rest a dark wall with only the glass showing; with the pointer resting
// left of the prism a white beam on its side, a spectral fan in spectral order, bloom around the
// brightest light, and the wall elsewhere near black.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dezaz/camera.h"
#include "dezaz/dezaz_mesh.h"
#include "lib/hover_points.h"
#include "support/render_fixture.h"

namespace qd::test {
namespace {

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 200;

struct Pixel {
  int r, g, b;
  double luma() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};

class Picture {
 public:
  explicit Picture(std::vector<uint8_t> bgra) : bgra_(std::move(bgra)) {}
  Pixel at(int x, int y) const {
    x = std::clamp(x, 0, int(kWidth) - 1);
    y = std::clamp(y, 0, int(kHeight) - 1);
    const uint8_t* p = &bgra_[(size_t(y) * kWidth + size_t(x)) * 4];
    return {p[2], p[1], p[0]};
  }
  double medianLuma(int x0 = 0, int y0 = 0, int x1 = int(kWidth), int y1 = int(kHeight)) const {
    std::vector<double> values;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) values.push_back(at(x, y).luma());
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  }
  // Brightest luma within a square of the given radius around (x, y).
  double peakNear(int x, int y, int radius) const {
    double peak = 0;
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx) peak = std::max(peak, at(x + dx, y + dy).luma());
    return peak;
  }

 private:
  std::vector<uint8_t> bgra_;
};

// Hue in degrees of a bright, saturated pixel; negative for anything else.
double saturatedHue(const Pixel& p) {
  const int high = std::max({p.r, p.g, p.b});
  const int low = std::min({p.r, p.g, p.b});
  if (high < 80 || high - low < 0.5 * high) return -1.0;
  const double span = high - low;
  double hue;
  if (high == p.r) {
    hue = 60.0 * (p.g - p.b) / span;
  } else if (high == p.g) {
    hue = 60.0 * (2.0 + (p.b - p.r) / span);
  } else {
    hue = 60.0 * (4.0 + (p.r - p.g) / span);
  }
  return hue < 0 ? hue + 360.0 : hue;
}

struct HueCentroid {
  double x = 0, y = 0;
  int count = 0;
  void add(int px, int py) {
    x += px;
    y += py;
    ++count;
  }
  void finish() {
    if (count) x /= count, y /= count;
  }
};

class PictureTest : public RenderTest {
 protected:
  void SetUp() override { makeRenderer(kWidth, kHeight); }
  Picture renderFor(double seconds) {
    for (double t = 0; t < seconds; t += 1.0 / 30.0) step();
    surface_->waitForGpu();
    return Picture(surface_->readPixels());
  }
  // Where a point of the scene lands on screen, in pixels.
  std::array<int, 2> project(float x, float y, float z) const {
    dezaz::Framing framing;
    framing.update(kWidth, kHeight, 1.0f);
    const auto m = framing.sceneViewProjection(0.0f, 0.0f);
    const float cx = m[0] * x + m[4] * y + m[8] * z + m[12];
    const float cy = m[1] * x + m[5] * y + m[9] * z + m[13];
    const float cw = m[3] * x + m[7] * y + m[11] * z + m[15];
    return {int(std::lround((cx / cw * 0.5f + 0.5f) * kWidth)),
            int(std::lround((0.5f - cy / cw * 0.5f) * kHeight))};
  }
};

TEST_F(PictureTest, AtRestOnlyTheGlassShowsOnADarkWall) {
  const Picture picture = renderFor(1.0);
  const double wall = picture.medianLuma();
  EXPECT_LT(wall, 6.0);
  int saturated = 0;
  for (int y = 0; y < int(kHeight); ++y)
    for (int x = 0; x < int(kWidth); ++x) saturated += saturatedHue(picture.at(x, y)) >= 0;
  EXPECT_EQ(saturated, 0) << "no spectral light without pointer or music";
  // The outline: the middle of each of the prism's front edges stands out from the wall.
  const dezaz::Vec2f corners[] = {dezaz::kDezazA, dezaz::kDezazB, dezaz::kDezazC};
  for (int i = 0; i < 3; ++i) {
    const auto& a = corners[i];
    const auto& b = corners[(i + 1) % 3];
    const auto mid = project((a.x + b.x) / 2, (a.y + b.y) / 2, dezaz::kFrontZ);
    EXPECT_GT(picture.peakNear(mid[0], mid[1], 3), wall + 25.0) << "edge " << i;
  }
}

TEST_F(PictureTest, PointerLeftOfThePrismBringsABeamAFanInSpectralOrderAndBloom) {
  const auto points = hoverPoints(float(kWidth), float(kHeight));
  step();  // hover engages when the pointer arrives, not when it is already there at start
  state_->setPointer(PointerPosition{points.left[0], points.left[1]});
  const Picture picture = renderFor(3.0);

  HueCentroid red, green, blue;
  int whiteLeft = 0;
  for (int y = 0; y < int(kHeight); ++y) {
    for (int x = 0; x < int(kWidth); ++x) {
      const Pixel p = picture.at(x, y);
      const double hue = saturatedHue(p);
      if (hue >= 0 && (hue < 20 || hue >= 340)) red.add(x, y);
      if (hue >= 90 && hue < 150) green.add(x, y);
      if (hue >= 200 && hue < 260) blue.add(x, y);
      whiteLeft += p.r > 200 && p.g > 200 && p.b > 200 && x < int(kWidth) / 2;
    }
  }
  red.finish(), green.finish(), blue.finish();
  EXPECT_GT(whiteLeft, 20) << "the white beam comes from the pointer's side";
  ASSERT_GT(red.count, 5);
  ASSERT_GT(green.count, 5);
  ASSERT_GT(blue.count, 5);
  // Spectral order: across the fan green lies between red and blue.
  const double ax = blue.x - red.x, ay = blue.y - red.y;
  const double along = ((green.x - red.x) * ax + (green.y - red.y) * ay) / (ax * ax + ay * ay);
  EXPECT_GT(along, 0.0);
  EXPECT_LT(along, 1.0);

  // Away from the light the wall stays near black: the darkest corner of the picture.
  const int cw = int(kWidth) / 5, ch = int(kHeight) / 5;
  const double wall = std::min(
      {picture.medianLuma(0, 0, cw, ch), picture.medianLuma(int(kWidth) - cw, 0, int(kWidth), ch),
       picture.medianLuma(0, int(kHeight) - ch, cw, int(kHeight)),
       picture.medianLuma(int(kWidth) - cw, int(kHeight) - ch, int(kWidth), int(kHeight))});
  EXPECT_LT(wall, 8.0);
  // Bloom spreads the brightest light into a wide dim halo. Measured here: about 8 halo pixels
  // per bright one with bloom, under 5 with the bloom strength set to zero.
  int bright = 0, halo = 0;
  for (int y = 0; y < int(kHeight); ++y) {
    for (int x = 0; x < int(kWidth); ++x) {
      const double l = picture.at(x, y).luma();
      bright += l > 200;
      halo += l > 12 && l < 80;
    }
  }
  ASSERT_GT(bright, 0);
  EXPECT_GT(double(halo) / bright, 6.0) << halo << " halo, " << bright << " bright";
}

}  // namespace
}  // namespace qd::test
