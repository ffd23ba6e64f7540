#pragma once
// How far one rendered frame is from another, and whether that is within what two conforming GPUs
// may differ by. The budgets are what moving every vertex by 1/256 px (the sub-pixel precision
// Vulkan guarantees) does to the picture: renderer built with QD_DEBUG_VERTEX_SHIFT, compared
// with the same build unshifted, over every frame of the idle, hover and music scenarios at
// 1440x900 (30 fps, 2 s), the largest share and percentiles and the smallest PSNR of any frame;
// see bench/render/measure_picture_budget.sh. Edges a rasteriser places differently can differ
// by anything, so the largest single difference is not bounded.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>

namespace qd::test {

struct PictureDifference {
  double differingShare = 0.0;  // pixels with any channel different, 0..1
  int largest = 0;              // the largest channel difference, out of 255
  int p999 = 0;                 // 99.9th percentile of each pixel's largest channel difference
  int p9999 = 0;                // 99.99th percentile of the same
  double psnr = std::numeric_limits<double>::infinity();  // dB over the colour channels
};

struct PictureBudget {
  const char* name;
  double differingShare;
  int p999;
  int p9999;
  double psnr;  // at least
};

// Measured with bench/render/measure_picture_budget.sh at 1440x900, scale 1 (the worst frame of
// each scenario; every plain run repeated itself exactly):
//
//   shifted  scenario  differing %   max  p99.9  p99.99  PSNR dB
//   scene    idle         0.3599     111    1       5     58.75
//   scene    hover        1.9977     150    2      11     55.27
//   scene    music        1.8059     213    2       7     54.91
//   light    idle         0          -      0       0     (no beam)
//   light    hover        1.3047      66    1       3     70.18
//   light    music        1.2772     101    1       4     69.30
//
// Each budget is the worst of its rows. A smaller frame has more of its pixels on edges, so the
// budgets hold for frames of about that size.
//
// Every vertex of the scene's passes shifted: the rule for changes to the whole scene.
inline constexpr PictureBudget kSceneBudget = {"scene", 0.019977, 2, 11, 54.91};
// Only the light passes (white beam, strips, fan) shifted: the rule for changes to the light.
inline constexpr PictureBudget kLightBudget = {"light", 0.013047, 1, 4, 69.30};

// `a` and `b` hold the same number of 8-bit RGBA pixels.
inline PictureDifference measurePictureDifference(std::span<const uint8_t> a,
                                                  std::span<const uint8_t> b) {
  std::array<size_t, 256> histogram{};
  double squares = 0.0;
  const size_t pixels = std::min(a.size(), b.size()) / 4;
  for (size_t p = 0; p < pixels; ++p) {
    int worst = 0;
    for (size_t c = 0; c < 4; ++c) {
      const int d = std::abs(int(a[4 * p + c]) - int(b[4 * p + c]));
      worst = std::max(worst, d);
      if (c < 3) squares += double(d) * double(d);
    }
    ++histogram[size_t(worst)];
  }
  PictureDifference out;
  if (pixels == 0) return out;
  out.differingShare = double(pixels - histogram[0]) / double(pixels);
  // The percentile is the smallest difference at or under which that share of pixels lies.
  // `parts` of every `whole` pixels, rounded up.
  const auto percentile = [&](size_t parts, size_t whole) {
    const size_t wanted = (pixels * parts + whole - 1) / whole;
    size_t seen = 0;
    for (int v = 0; v < 256; ++v) {
      seen += histogram[size_t(v)];
      if (seen >= wanted) return v;
    }
    return 255;
  };
  out.p999 = percentile(999, 1000);
  out.p9999 = percentile(9999, 10000);
  for (int v = 255; v > 0; --v) {
    if (histogram[size_t(v)] != 0) {
      out.largest = v;
      break;
    }
  }
  if (squares > 0.0) out.psnr = 10.0 * std::log10(255.0 * 255.0 / (squares / double(3 * pixels)));
  return out;
}

inline bool withinBudget(const PictureDifference& d, const PictureBudget& budget) {
  return d.differingShare <= budget.differingShare && d.p999 <= budget.p999 &&
         d.p9999 <= budget.p9999 && d.psnr >= budget.psnr;
}

}  // namespace qd::test
