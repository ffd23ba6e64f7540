// The PNG writer: structure, CRCs and image data, checked through zlib as an independent reader.

#include "dezaz/png.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "dezaz/pipeline.h"
#include "png_reader.h"

namespace qd::test {
namespace {

// Byte i is (i * 7 + i / 5) mod 256; for example, i = 5 gives 36. Neighbouring bytes and pixels
// therefore differ, so a misplaced row or channel would fail the comparison.
std::vector<uint8_t> pattern(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7 + i / 5);
  return rgba;
}

TEST(PngWriter, KnownCrcValue) {
  // The CRC of "IEND" alone, as every PNG ends with it.
  const uint8_t iend[] = {'I', 'E', 'N', 'D'};
  EXPECT_EQ(dezaz::pngCrc32(iend), 0xAE426082u);
}

TEST(PngWriter, ImagesRoundTripWithOneIdatAndUnfilteredRows) {
  // The sizes include a single pixel, a single column, and rows of 64 and 65 pixels.
  const uint32_t sizes[][2] = {{1, 1}, {1, 5}, {3, 2}, {64, 3}, {65, 2}};
  for (const auto& size : sizes) {
    const auto rgba = pattern(size[0], size[1]);
    const auto file = dezaz::encodePng(rgba, size[0], size[1]);
    const auto png = decodePng(file);
    ASSERT_TRUE(png.ok) << png.error << " for " << size[0] << "x" << size[1];
    EXPECT_EQ(png.chunkTypes, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(png.width, size[0]);
    EXPECT_EQ(png.height, size[1]);
    // Each unfiltered row is one filter-type byte plus 4 bytes per pixel; 3x2 gives 2 × (1 + 12) =
    // 26 bytes.
    EXPECT_EQ(png.filtered.size(), size_t(size[1]) * (1 + 4 * size[0]));
    EXPECT_EQ(png.rgba, rgba);
  }
}

TEST(PngWriter, WritesTheFileAndReportsAMissingDirectory) {
  const auto rgba = pattern(2, 2);
  const std::string path = testing::TempDir() + "/png_writer_test.png";
  std::string error;
  ASSERT_TRUE(dezaz::writePng(path, rgba, 2, 2, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(file, dezaz::encodePng(rgba, 2, 2));

  EXPECT_FALSE(dezaz::writePng("/nonexistent-dir/x.png", rgba, 2, 2, &error));
  // When the directory is missing, writePng returns false and fills `error` with the system's text
  // for the failed open.
  EXPECT_EQ(error, "No such file or directory");
}

// Rows are padded to a multiple of 256 bytes. For 1 or 64 pixels (4 or 256 bytes) the pitch is
// 256. For 65 pixels, 260 bytes round up to 512. For 2880 pixels, 11520 bytes is exactly 45 × 256.
TEST(CaptureReadback, RowPitchIsFourBytesPerPixelRoundedTo256) {
  EXPECT_EQ(dezaz::captureBytesPerRow(1), 256u);
  EXPECT_EQ(dezaz::captureBytesPerRow(64), 256u);
  EXPECT_EQ(dezaz::captureBytesPerRow(65), 512u);
  EXPECT_EQ(dezaz::captureBytesPerRow(2880), 11520u);
}

}  // namespace
}  // namespace qd::test
