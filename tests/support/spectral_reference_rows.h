#pragma once
// Rows of the light program's spectral table as printed from a trusted build: the beam colour
// of the scene model and the table embedded in the shaders must both reproduce them.

#include <gtest/gtest.h>

#include <array>

#include "tests/support/ulp_distance.h"

namespace qd::test {

struct SpectralReferenceRow {
  int index;
  double lambda, r, g, b;
};

// Both ends, each channel's peak (blue 39, green 63, red 72) and rows around where the channels
// switch on and off.
inline constexpr SpectralReferenceRow kSpectralReferenceRows[] = {
    {0, 400.0, 0.0009276652708649635, 0.0, 0.01045608427375555},
    {20, 447.24407958984375, 0.03208434209227562, 0.0, 0.30138635635375977},
    {39, 492.1259765625, 0.0, 0.6764097213745117, 1.4525021314620972},
    {63, 548.8189086914062, 0.0, 0.9998977184295654, 0.023272335529327393},
    {64, 551.1810913085938, 0.07590825855731964, 0.9998574256896973, 0.0},
    {72, 570.0787353515625, 1.177673578262329, 0.9781429767608643, 0.0},
    {90, 612.5984497070312, 1.003137469291687, 0.0, 0.018001360818743706},
    {127, 700.0, 0.015981433913111687, 0.0035538729280233383, 0.0},
};

// A table row (r, g, b, wavelength) meets a reference: the wavelength exactly, each colour
// channel within one unit in the last place of f32.
inline void expectMeetsReferenceRow(const std::array<float, 4>& row,
                                    const SpectralReferenceRow& reference) {
  SCOPED_TRACE(reference.index);
  EXPECT_EQ(row[3], static_cast<float>(reference.lambda));
  EXPECT_LE(ulpDistance(row[0], static_cast<float>(reference.r)), 1) << row[0];
  EXPECT_LE(ulpDistance(row[1], static_cast<float>(reference.g)), 1) << row[1];
  EXPECT_LE(ulpDistance(row[2], static_cast<float>(reference.b)), 1) << row[2];
}

}  // namespace qd::test
