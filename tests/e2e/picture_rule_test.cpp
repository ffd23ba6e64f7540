// The picture rule's measurements on frames built to give known figures, and its budgets.

#include "support/picture_rule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace qd::test {
namespace {

// A 100x100 grey frame and a copy with `count` pixels' red channel raised by `by`.
struct FramePair {
  std::vector<uint8_t> a = std::vector<uint8_t>(100 * 100 * 4, 128);
  std::vector<uint8_t> b = a;
  FramePair& raise(int count, int by) {
    for (int p = 0; p < count; ++p) b[size_t(4 * (p * 37 % 10000))] = uint8_t(128 + by);
    return *this;
  }
};

struct Case {
  const char* name;
  int count;  // pixels changed, of 10000
  int by;
  double share;
  int largest, p999, p9999;
};

TEST(PictureRule, MeasuresShareLargestAndPercentiles) {
  const Case cases[] = {
      {"identical", 0, 0, 0.0, 0, 0, 0},
      // One pixel in 10000 is the share above the 99.99th percentile: the percentile stays 0.
      {"one pixel", 1, 3, 0.0001, 3, 0, 0},
      {"two pixels", 2, 3, 0.0002, 3, 0, 3},
      {"ten pixels", 10, 5, 0.001, 5, 0, 5},
      {"eleven pixels", 11, 5, 0.0011, 5, 5, 5},
      {"every pixel by one", 10000, 1, 1.0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramePair pair;
    pair.raise(c.count, c.by);
    const PictureDifference d = measurePictureDifference(pair.a, pair.b);
    EXPECT_DOUBLE_EQ(d.differingShare, c.share);
    EXPECT_EQ(d.largest, c.largest);
    EXPECT_EQ(d.p999, c.p999);
    EXPECT_EQ(d.p9999, c.p9999);
    if (c.count == 0) {
      EXPECT_TRUE(std::isinf(d.psnr));
    } else {
      // Mean square over the three colour channels of every pixel.
      const double mse = double(c.count) * c.by * c.by / (3.0 * 10000.0);
      EXPECT_NEAR(d.psnr, 10.0 * std::log10(255.0 * 255.0 / mse), 1e-9);
    }
  }
}

TEST(PictureRule, AlphaCountsAsADifferenceButNotInPsnr) {
  FramePair pair;
  pair.b[3] = 100;
  const PictureDifference d = measurePictureDifference(pair.a, pair.b);
  EXPECT_DOUBLE_EQ(d.differingShare, 0.0001);
  EXPECT_EQ(d.largest, 28);
  EXPECT_TRUE(std::isinf(d.psnr));
}

TEST(PictureRule, BudgetsHoldEachFigure) {
  // Each budget passes the identical frame and fails a frame over it in any one figure.
  for (const PictureBudget* budget : {&kSceneBudget, &kLightBudget}) {
    SCOPED_TRACE(budget->name);
    EXPECT_TRUE(withinBudget(PictureDifference{}, *budget));
    PictureDifference d;
    d.differingShare = budget->differingShare * 1.01;
    EXPECT_FALSE(withinBudget(d, *budget));
    d = {};
    d.p999 = budget->p999 + 1;
    EXPECT_FALSE(withinBudget(d, *budget));
    d = {};
    d.p9999 = budget->p9999 + 1;
    EXPECT_FALSE(withinBudget(d, *budget));
    d = {};
    d.psnr = budget->psnr - 0.1;
    EXPECT_FALSE(withinBudget(d, *budget));
    // The largest single difference is what an edge placed differently gives: not bounded.
    d = {};
    d.largest = 255;
    d.psnr = budget->psnr + 1.0;
    EXPECT_TRUE(withinBudget(d, *budget));
  }
  // The light passes are a part of the scene: their budget is the tighter one.
  EXPECT_LE(kLightBudget.differingShare, kSceneBudget.differingShare);
  EXPECT_LE(kLightBudget.p9999, kSceneBudget.p9999);
  EXPECT_GE(kLightBudget.psnr, kSceneBudget.psnr);
}

}  // namespace
}  // namespace qd::test
