// The light program's spectral table is generated at build time from the scene model's beam
// colour; these tests read it back out of the embedded text.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dezaz/optics.h"
#include "shaders/programs.h"

namespace qd::shaders {
namespace {

using Row = std::array<float, 4>;

std::vector<Row> storedRows() {
  const auto text = moduleSource("pipelines/shared/spectral/spectral");
  EXPECT_TRUE(text.has_value());
  std::vector<Row> rows;
  if (!text) return rows;
  // Rows are `vec4f(r, g, b, w)` literals inside the table's initialiser.
  const std::string source(*text);
  const std::size_t tableStart = source.find("const SPECTRAL_LUT");
  const std::size_t tableEnd = source.find(");", tableStart);
  EXPECT_NE(tableStart, std::string::npos);
  for (std::size_t at = source.find("vec4f(", tableStart); at < tableEnd;
       at = source.find("vec4f(", at + 1)) {
    const char* cursor = source.c_str() + at + 6;
    Row values{};
    for (float& value : values) {
      char* end = nullptr;
      value = std::strtof(cursor, &end);
      cursor = end + 1;  // past the comma or the closing parenthesis
    }
    rows.push_back(values);
  }
  return rows;
}

int64_t ulpDistance(float a, float b) {
  if (a == b) return 0;
  if (std::signbit(a) != std::signbit(b)) return INT64_MAX;
  return std::llabs(static_cast<int64_t>(std::bit_cast<uint32_t>(a)) -
                    static_cast<int64_t>(std::bit_cast<uint32_t>(b)));
}

TEST(SpectralTable, EqualsTheBeamColourFunctionRoundedToF32) {
  const std::vector<Row> rows = storedRows();
  ASSERT_EQ(rows.size(), 128u);
  for (int i = 0; i < 128; ++i) {
    SCOPED_TRACE(i);
    // The scene model's own sample wavelengths: exactly what the light mesh is traced with.
    const dezaz::Rgb colour = dezaz::wavelengthToBeamRgb(dezaz::sampleWavelength(i));
    EXPECT_EQ(rows[i][0], static_cast<float>(colour.r));
    EXPECT_EQ(rows[i][1], static_cast<float>(colour.g));
    EXPECT_EQ(rows[i][2], static_cast<float>(colour.b));
    const double lambda = 400.0 + 300.0 * i / 127.0;
    EXPECT_EQ(rows[i][3], static_cast<float>(lambda));
  }
}

TEST(SpectralTable, MeetsTheReferenceRowsToOneUlp) {
  struct Reference {
    int index;
    double lambda, r, g, b;
  };
  const Reference references[] = {
      {0, 400.0, 0.0009276652708649635, 0.0, 0.01045608427375555},
      {20, 447.24407958984375, 0.03208434209227562, 0.0, 0.30138635635375977},
      {39, 492.1259765625, 0.0, 0.6764097213745117, 1.4525021314620972},
      {63, 548.8189086914062, 0.0, 0.9998977184295654, 0.023272335529327393},
      {64, 551.1810913085938, 0.07590825855731964, 0.9998574256896973, 0.0},
      {72, 570.0787353515625, 1.177673578262329, 0.9781429767608643, 0.0},
      {90, 612.5984497070312, 1.003137469291687, 0.0, 0.018001360818743706},
      {127, 700.0, 0.015981433913111687, 0.0035538729280233383, 0.0},
  };
  const std::vector<Row> rows = storedRows();
  ASSERT_EQ(rows.size(), 128u);
  for (const Reference& ref : references) {
    const Row& row = rows[ref.index];
    SCOPED_TRACE(ref.index);
    EXPECT_LE(ulpDistance(row[0], static_cast<float>(ref.r)), 1);
    EXPECT_LE(ulpDistance(row[1], static_cast<float>(ref.g)), 1);
    EXPECT_LE(ulpDistance(row[2], static_cast<float>(ref.b)), 1);
    EXPECT_EQ(row[3], static_cast<float>(ref.lambda));
  }
}

TEST(SpectralTable, EveryEntryHasAZeroChannelAndThePeaksSitWhereExpected) {
  const std::vector<Row> rows = storedRows();
  ASSERT_EQ(rows.size(), 128u);
  std::array<int, 3> peak{};
  for (int i = 0; i < 128; ++i) {
    EXPECT_TRUE(rows[i][0] == 0.0f || rows[i][1] == 0.0f || rows[i][2] == 0.0f) << i;
    for (int c = 0; c < 3; ++c) {
      if (rows[i][c] > rows[peak[c]][c]) peak[c] = i;
    }
  }
  EXPECT_EQ(peak, (std::array<int, 3>{72, 63, 39}));
}

}  // namespace
}  // namespace qd::shaders
