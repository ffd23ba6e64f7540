// The glass block: the part of the surface that the multisampled glass pass covers must hold the
// glass's outline from every pose the parallax can take, and should be smaller than the surface
// where the prism leaves room.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "dezaz/dezaz_mesh.h"
#include "dezaz/pipeline.h"

namespace qd::test {
namespace {

// Pixel size plus the scale factor handed to Framing::update.
struct Surface {
  uint32_t width, height;
  float scale;
};

TEST(GlassExtent, HoldsTheGlassFromEveryParallaxPose) {
  // Landscape, doubled-scale, portrait, small, odd-sized (33x17) and very wide surfaces.
  const Surface surfaces[] = {{1440, 900, 1}, {2880, 1800, 2}, {900, 1440, 1},
                              {320, 200, 1},  {33, 17, 1},     {3840, 1080, 1}};
  for (const Surface& s : surfaces) {
    dezaz::Framing framing;
    framing.update(s.width, s.height, s.scale);
    const dezaz::PixelRect block = dezaz::glassRect(framing, s.width, s.height);
    // The block must be non-empty and lie wholly inside the surface.
    ASSERT_GE(block.width, 1u);
    ASSERT_LE(block.right(), s.width);
    ASSERT_GE(block.height, 1u);
    ASSERT_LE(block.bottom(), s.height);
    // The bounds start inverted so the first projected point sets them.
    float minX = float(s.width), minY = float(s.height), maxX = 0, maxY = 0;
    for (int i = 0; i <= 20; ++i) {
      for (int j = 0; j <= 20; ++j) {
        // Parallax sweeps from -1 to 1 in steps of 0.1 on both axes: i = 0 gives -1, i = 10 gives
        // 0, i = 20 gives 1, which makes 441 poses.
        const dezaz::Mat4f m = framing.sceneViewProjection(-1.0f + i / 10.0f, -1.0f + j / 10.0f);
        for (const dezaz::Vec2f& c : dezaz::kDezazCorners) {
          // Each outline corner at both the back and the front depth spans the prism's whole
          // projection.
          for (float z : {dezaz::kBackZ, dezaz::kFrontZ}) {
            // The matrix is column-major: element r of the clip position is m[r], m[4 + r], m[8 +
            // r] and m[12 + r] applied to (c.x, c.y, z, 1).
            const float x = m[0] * c.x + m[4] * c.y + m[8] * z + m[12];
            const float y = m[1] * c.x + m[5] * c.y + m[9] * z + m[13];
            const float w = m[3] * c.x + m[7] * c.y + m[11] * z + m[15];
            // Normalised device x from -1 to 1 maps to pixels 0 to width; y is flipped because
            // pixel rows run downwards, so y/w = 1 gives py = 0 and y/w = 0 gives height/2.
            const float px = (x / w * 0.5f + 0.5f) * s.width;
            const float py = (0.5f - y / w * 0.5f) * s.height;
            minX = std::fmin(minX, px);
            minY = std::fmin(minY, py);
            maxX = std::fmax(maxX, px);
            maxY = std::fmax(maxY, py);
          }
        }
      }
    }
    // Two pixels beyond the outline on every side stay inside the block (or the block reaches
    // the surface's edge).
    EXPECT_LE(float(block.x), std::fmax(minX - 2.0f, 0.0f)) << s.width;
    EXPECT_LE(float(block.y), std::fmax(minY - 2.0f, 0.0f)) << s.height;
    EXPECT_GE(float(block.right()), std::fmin(maxX + 2.0f, float(s.width))) << s.width;
    EXPECT_GE(float(block.bottom()), std::fmin(maxY + 2.0f, float(s.height))) << s.height;
    // Prints each block's coverage so the saving can be read from the test log.
    std::printf("%ux%u: glass block %ux%u at %u,%u (%.0f%% of the surface)\n", s.width, s.height,
                block.width, block.height, block.x, block.y,
                100.0 * block.width * block.height / (double(s.width) * s.height));
  }
}

// At 1440x900 the block must leave a margin at the left and top and cover under half of the
// surface.
TEST(GlassExtent, LeavesOutWhatTheGlassNeverReaches) {
  dezaz::Framing framing;
  framing.update(1440, 900, 1.0f);
  const dezaz::PixelRect block = dezaz::glassRect(framing, 1440, 900);
  EXPECT_GT(block.x, 0u);
  EXPECT_GT(block.y, 0u);
  EXPECT_LT(double(block.width) * block.height, 0.5 * 1440 * 900);
}

// The bands of one pose: every point of the prism's projection, two pixels around, falls in
// exactly one band, and the bands leave out much of the rectangle.
TEST(GlassBands, HoldTheGlassOfTheirPoseOnceAndNarrowTheRectangle) {
  const Surface surfaces[] = {{1440, 900, 1}, {2880, 1800, 2}, {900, 1440, 1}, {33, 17, 1}};
  for (const Surface& s : surfaces) {
    dezaz::Framing framing;
    framing.update(s.width, s.height, s.scale);
    const dezaz::PixelRect rect = dezaz::glassRect(framing, s.width, s.height);
    // Five by five poses, including both extremes and the centre on each axis.
    for (float py : {-1.0f, -0.3f, 0.0f, 0.6f, 1.0f}) {
      for (float px : {-1.0f, -0.5f, 0.0f, 0.4f, 1.0f}) {
        SCOPED_TRACE(testing::Message()
                     << s.width << "x" << s.height << " pose " << px << "," << py);
        const dezaz::Mat4f m = framing.sceneViewProjection(px, py);
        const dezaz::GlassBands bands = dezaz::glassBands(m, s.width, s.height, rect);
        ASSERT_GT(bands.count, 0);
        uint64_t area = 0;
        for (int i = 0; i < bands.count; ++i) {
          const dezaz::PixelRect& band = bands.rects[size_t(i)];
          EXPECT_GE(band.x, rect.x);
          EXPECT_GE(band.y, rect.y);
          EXPECT_LE(band.right(), rect.right());
          EXPECT_LE(band.bottom(), rect.bottom());
          area += uint64_t(band.width) * band.height;
        }
        // Projected pixel positions of every corner at both depths, in the same layout as above.
        std::array<std::array<float, 2>, 6> corners;
        size_t n = 0;
        for (const dezaz::Vec2f& c : dezaz::kDezazCorners) {
          for (float z : {dezaz::kBackZ, dezaz::kFrontZ}) {
            const float x = m[0] * c.x + m[4] * c.y + m[8] * z + m[12];
            const float y = m[1] * c.x + m[5] * c.y + m[9] * z + m[13];
            const float w = m[3] * c.x + m[7] * c.y + m[11] * z + m[15];
            corners[n++] = {(x / w * 0.5f + 0.5f) * s.width, (0.5f - y / w * 0.5f) * s.height};
          }
        }
        // Points of the projection: the corners and many of their weighted means.
        int missed = 0, twice = 0;
        // The first six samples are the corners themselves. Later ones weight each corner by (k*7
        // + j*13) mod 11; for k = 6 and j = 0 that is 42 mod 11 = 9.
        for (int k = 0; k < 400; ++k) {
          std::array<float, 6> weight{};
          float total = 0.0f;
          for (size_t j = 0; j < 6; ++j) {
            weight[j] = k < 6 ? (size_t(k) == j ? 1.0f : 0.0f) : float((k * 7 + j * 13) % 11);
            total += weight[j];
          }
          float x = 0.0f, y = 0.0f;
          for (size_t j = 0; j < 6; ++j) {
            x += corners[j][0] * weight[j] / total;
            y += corners[j][1] * weight[j] / total;
          }
          // Offsets of two pixels in each direction test the margin the bands must keep around the
          // outline.
          for (float dx : {-2.0f, 0.0f, 2.0f}) {
            for (float dy : {-2.0f, 0.0f, 2.0f}) {
              const float fx = std::floor(x + dx), fy = std::floor(y + dy);
              // Offsets that fall outside the surface are skipped, since no band can hold them.
              if (fx < 0 || fy < 0 || fx >= float(s.width) || fy >= float(s.height)) continue;
              int found = 0;
              for (int i = 0; i < bands.count; ++i) {
                const dezaz::PixelRect& band = bands.rects[size_t(i)];
                // Bands are half-open: a pixel at band.right() or band.bottom() belongs to the
                // next band, not to this one.
                found += fx >= float(band.x) && fx < float(band.right()) && fy >= float(band.y) &&
                         fy < float(band.bottom());
              }
              missed += found == 0;
              twice += found > 1;
            }
          }
        }
        EXPECT_EQ(missed, 0);
        EXPECT_EQ(twice, 0);
        // The narrowing requirement, bands under 80% of the rectangle, applies only to surfaces at
        // least 900 pixels wide.
        if (s.width >= 900) {
          EXPECT_LT(double(area), 0.8 * double(rect.width) * rect.height);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qd::test
