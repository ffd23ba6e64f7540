// The glass block: the top-left part of the surface that the multisampled glass pass covers must
// hold the glass's outline from every pose the parallax can take, and should be smaller than the
// surface where the prism leaves room.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "dezaz/dezaz_mesh.h"
#include "dezaz/pipeline.h"

namespace qd::test {
namespace {

struct Surface {
  uint32_t width, height;
  float scale;
};

TEST(GlassExtent, HoldsTheGlassFromEveryParallaxPose) {
  const Surface surfaces[] = {{1440, 900, 1}, {2880, 1800, 2}, {900, 1440, 1},
                              {320, 200, 1},  {33, 17, 1},     {3840, 1080, 1}};
  for (const Surface& s : surfaces) {
    dezaz::Framing framing;
    framing.update(s.width, s.height, s.scale);
    const dezaz::PixelExtent block = dezaz::glassExtent(framing, s.width, s.height);
    ASSERT_GE(block.width, 1u);
    ASSERT_LE(block.width, s.width);
    ASSERT_GE(block.height, 1u);
    ASSERT_LE(block.height, s.height);
    float maxX = 0, maxY = 0;
    for (int i = 0; i <= 20; ++i) {
      for (int j = 0; j <= 20; ++j) {
        const dezaz::Mat4f m = framing.sceneViewProjection(-1.0f + i / 10.0f, -1.0f + j / 10.0f);
        for (const dezaz::Vec2f& c : dezaz::kDezazCorners) {
          for (float z : {dezaz::kBackZ, dezaz::kFrontZ}) {
            const float x = m[0] * c.x + m[4] * c.y + m[8] * z + m[12];
            const float y = m[1] * c.x + m[5] * c.y + m[9] * z + m[13];
            const float w = m[3] * c.x + m[7] * c.y + m[11] * z + m[15];
            maxX = std::fmax(maxX, (x / w * 0.5f + 0.5f) * s.width);
            maxY = std::fmax(maxY, (0.5f - y / w * 0.5f) * s.height);
          }
        }
      }
    }
    // Two pixels beyond the outline stay inside the block (or the block reaches the edge).
    EXPECT_GE(float(block.width), std::fmin(maxX + 2.0f, float(s.width))) << s.width;
    EXPECT_GE(float(block.height), std::fmin(maxY + 2.0f, float(s.height))) << s.height;
    std::printf("%ux%u: glass block %ux%u (%.0f%% of the surface)\n", s.width, s.height,
                block.width, block.height,
                100.0 * block.width * block.height / (double(s.width) * s.height));
  }
}

TEST(GlassExtent, LeavesOutWhatTheGlassNeverReaches) {
  dezaz::Framing framing;
  framing.update(1440, 900, 1.0f);
  const dezaz::PixelExtent block = dezaz::glassExtent(framing, 1440, 900);
  EXPECT_LT(double(block.width) * block.height, 0.9 * 1440 * 900);
}

}  // namespace
}  // namespace qd::test
