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
#include "tests/support/spectral_reference_rows.h"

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
  const std::vector<Row> rows = storedRows();
  ASSERT_EQ(rows.size(), 128u);
  for (const test::SpectralReferenceRow& reference : test::kSpectralReferenceRows) {
    test::expectMeetsReferenceRow(rows[reference.index], reference);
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
