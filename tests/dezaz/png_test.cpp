// The PNG writer: structure, CRCs and image data, checked through zlib as an independent reader.

#include "dezaz/png.h"

#include <gtest/gtest.h>

#include <array>

#include "dezaz/pipeline.h"
#include "support/png_reader.h"
#include "support/text_file.h"

namespace qd::test {
namespace {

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
  const uint32_t sizes[][2] = {{1, 1}, {1, 5}, {3, 2}, {64, 3}, {65, 2}};
  for (const auto& size : sizes) {
    const auto rgba = pattern(size[0], size[1]);
    const auto file = dezaz::encodePng(rgba, size[0], size[1]);
    const auto png = decodePng(file);
    ASSERT_TRUE(png.ok) << png.error << " for " << size[0] << "x" << size[1];
    EXPECT_EQ(png.chunkTypes, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(png.width, size[0]);
    EXPECT_EQ(png.height, size[1]);
    EXPECT_EQ(png.filtered.size(), size_t(size[1]) * (1 + 4 * size[0]));
    EXPECT_EQ(png.rgba, rgba);
  }
}

TEST(PngWriter, WritesTheFileAndReportsAMissingDirectory) {
  const auto rgba = pattern(2, 2);
  const std::string path = testing::TempDir() + "/png_writer_test.png";
  std::string error;
  ASSERT_TRUE(dezaz::writePng(path, rgba, 2, 2, &error)) << error;
  EXPECT_EQ(test::readFileBytes(path), dezaz::encodePng(rgba, 2, 2));

  EXPECT_FALSE(dezaz::writePng("/nonexistent-dir/x.png", rgba, 2, 2, &error));
  EXPECT_EQ(error, "No such file or directory");
}

TEST(CaptureReadback, RowPitchIsFourBytesPerPixelRoundedTo256) {
  EXPECT_EQ(dezaz::captureBytesPerRow(1), 256u);
  EXPECT_EQ(dezaz::captureBytesPerRow(64), 256u);
  EXPECT_EQ(dezaz::captureBytesPerRow(65), 512u);
  EXPECT_EQ(dezaz::captureBytesPerRow(2880), 11520u);
}

TEST(CaptureReadback, PaddedRowsBecomeTightRgbaWithBgraSwapped) {
  struct Case {
    WGPUTextureFormat format;
    std::array<uint8_t, 4> expected;  // a pure-red pixel as the file stores it
  };
  // In memory a pure red pixel is B, G, R, A for the BGRA formats and R, G, B, A otherwise.
  const Case cases[] = {
      {WGPUTextureFormat_BGRA8Unorm, {0xFF, 0x00, 0x00, 0xFF}},
      {WGPUTextureFormat_BGRA8UnormSrgb, {0xFF, 0x00, 0x00, 0xFF}},
      {WGPUTextureFormat_RGBA8Unorm, {0x00, 0x00, 0xFF, 0xFF}},
  };
  for (uint32_t width : {1u, 64u, 65u}) {
    const uint32_t height = 3;
    const uint32_t pitch = dezaz::captureBytesPerRow(width);
    // Pure red as a BGRA surface holds it; the padding is filled with a marker that must not leak.
    std::vector<uint8_t> readback(size_t(pitch) * height, 0xEE);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = &readback[size_t(y) * pitch + x * 4];
        p[0] = 0x00, p[1] = 0x00, p[2] = 0xFF, p[3] = 0xFF;
      }
    for (const Case& c : cases) {
      std::vector<uint8_t> rgba(size_t(width) * height * 4, 0x11);
      dezaz::readbackToRgba(readback.data(), pitch, width, height, c.format, rgba.data());
      for (size_t i = 0; i < rgba.size(); i += 4) {
        ASSERT_EQ(rgba[i], c.expected[0]) << width << " " << i;
        ASSERT_EQ(rgba[i + 1], c.expected[1]) << width << " " << i;
        ASSERT_EQ(rgba[i + 2], c.expected[2]) << width << " " << i;
        ASSERT_EQ(rgba[i + 3], c.expected[3]) << width << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace qd::test
