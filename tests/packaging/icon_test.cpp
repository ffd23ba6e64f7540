// The menu icon is the status icon's drawing, and its symbolic variant draws the same shapes as
// filled outlines (a panel recolours only fills), checked by rasterising both.

#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/text_file.h"

namespace {

struct Raster {
  int size = 0;
  std::vector<uint8_t> alpha;
};

// Renders the icon into a size x size square and keeps the coverage of every pixel.
Raster rasterise(const std::string& path, int size, double* width, double* height) {
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_file(path.c_str(), &error);
  EXPECT_NE(handle, nullptr) << path << ": " << (error ? error->message : "");
  Raster raster;
  if (handle == nullptr) return raster;
  rsvg_handle_get_intrinsic_size_in_pixels(handle, width, height);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, double(size), double(size)};
  EXPECT_TRUE(rsvg_handle_render_document(handle, cr, &viewport, &error)) << path;
  cairo_surface_flush(surface);
  raster.size = size;
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) raster.alpha.push_back(data[y * stride + x * 4 + 3]);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return raster;
}

const std::string kScalable = QD_PACKAGING_DIR "/sh.quillmere.dezaz.svg";
const std::string kSymbolic = QD_PACKAGING_DIR "/sh.quillmere.dezaz-symbolic.svg";

TEST(Icons, BothAreEighteenUnitsSquare) {
  for (const auto& path : {kScalable, kSymbolic}) {
    double width = 0, height = 0;
    rasterise(path, 18, &width, &height);
    EXPECT_EQ(width, 18) << path;
    EXPECT_EQ(height, 18) << path;
    EXPECT_NE(qd::test::readTextFile(path).find(R"(viewBox="0 0 18 18")"), std::string::npos)
        << path;
  }
}

TEST(Icons, SymbolicVariantFillsWhatTheStatusIconStrokes) {
  EXPECT_EQ(qd::test::readTextFile(kSymbolic).find("stroke="), std::string::npos)
      << "a recoloured symbolic icon would leave strokes black";
  // Ten pixels per unit: the outlines are written to a thousandth of a unit.
  double width, height;
  const Raster stroked = rasterise(kScalable, 180, &width, &height);
  const Raster filled = rasterise(kSymbolic, 180, &width, &height);
  ASSERT_EQ(stroked.alpha.size(), filled.alpha.size());
  int inked = 0, both = 0, either = 0, largestDifference = 0;
  for (size_t i = 0; i < stroked.alpha.size(); ++i) {
    const bool a = stroked.alpha[i] >= 128, b = filled.alpha[i] >= 128;
    inked += a;
    both += a && b;
    either += a || b;
    largestDifference = std::max(largestDifference, std::abs(stroked.alpha[i] - filled.alpha[i]));
  }
  EXPECT_GT(inked, 2000) << "the status icon draws a prism and two beams";
  EXPECT_GT(double(both) / either, 0.99);
  // Only anti-aliased edge pixels may differ, and only a little.
  EXPECT_LT(largestDifference, 64);
}

}  // namespace
