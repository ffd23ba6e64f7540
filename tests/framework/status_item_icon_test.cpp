// The status icon: the data URL the shell hands over, and the pixmaps drawn from it for panels
// of either shade.

#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/icon_pixmaps.h"
#include "lib/status_icon.h"

namespace qd::framework {
namespace {

TEST(StatusItemIcon, DataUrlDecodesToThePrismAndItsLight) {
  EXPECT_EQ(kStatusIconDataUrl.size(), 515u);
  ASSERT_TRUE(kStatusIconDataUrl.starts_with("data:image/svg+xml;utf8,"));
  const auto svg = decodeSvgDataUrl(kStatusIconDataUrl);
  ASSERT_TRUE(svg.has_value());
  EXPECT_TRUE(svg->starts_with("<svg ")) << *svg;
  EXPECT_TRUE(svg->ends_with("</svg>")) << *svg;
  for (const char* part : {
           R"(width="18" height="18" viewBox="0 0 18 18")",
           R"(<polygon points="9,2.8 15.2,13.6 2.8,13.6" fill="none" stroke="#000" )"
           R"(stroke-width="1.65" stroke-linejoin="round"/>)",
           R"(<path d="M1.5 9.2L5.8 8.3M11.7 8.9L16.5 11.4" fill="none" stroke="#000" )"
           R"(stroke-width="1.35" stroke-linecap="round"/>)",
       }) {
    EXPECT_NE(svg->find(part), std::string::npos) << part << "\nin " << *svg;
  }
}

TEST(StatusItemIcon, DataUrlDecoding) {
  EXPECT_EQ(decodeSvgDataUrl("data:image/svg+xml,%3Csvg%2F%3E"), "<svg/>");
  EXPECT_EQ(decodeSvgDataUrl("data:image/svg+xml;charset=utf-8,<svg%20/>"), "<svg />");
  for (const char* bad : {"image/svg+xml;utf8,%3Csvg%2F%3E", "data:image/png;utf8,%3C",
                          "data:image/svg+xml;base64,PHN2Zy8+", "data:image/svg+xml;utf8",
                          "data:image/svg+xml;utf8,%3", "data:image/svg+xml;utf8,%G0"}) {
    EXPECT_FALSE(decodeSvgDataUrl(bad).has_value()) << bad;
  }
}

// The pixel's grey as it shows over a panel of the given grey.
double shownOver(const uint8_t* argb, double panel) {
  const double alpha = argb[0] / 255.0;
  return argb[1] * alpha + panel * (1 - alpha);
}

TEST(StatusItemIcon, PixmapsShowOnDarkAndLightPanels) {
  std::string why;
  const auto pixmaps =
      rasteriseTemplateIcon(*decodeSvgDataUrl(kStatusIconDataUrl), kStatusIconSizes, &why);
  ASSERT_EQ(pixmaps.size(), kStatusIconSizes.size()) << why;
  for (size_t i = 0; i < pixmaps.size(); ++i) {
    const IconPixmap& pixmap = pixmaps[i];
    const int size = kStatusIconSizes[i];
    SCOPED_TRACE(size);
    ASSERT_EQ(pixmap.width, size);
    ASSERT_EQ(pixmap.height, size);
    ASSERT_EQ(pixmap.argb.size(), static_cast<size_t>(size * size * 4));
    int light = 0;
    int dark = 0;
    int seenOnDark = 0;
    int seenOnLight = 0;
    for (size_t p = 0; p < pixmap.argb.size(); p += 4) {
      const uint8_t* px = &pixmap.argb[p];
      EXPECT_EQ(px[1], px[2]);  // grey: the icon carries no colour of its own
      EXPECT_EQ(px[2], px[3]);
      if (px[0] >= 200 && px[1] >= 200) ++light;
      if (px[0] >= 150 && px[1] <= 60) ++dark;
      // Typical panel greys; a pixel "shows" when it differs from the panel by a third of the
      // range.
      if (std::abs(shownOver(px, 0x30) - 0x30) > 85) ++seenOnDark;
      if (std::abs(shownOver(px, 0xEE) - 0xEE) > 85) ++seenOnLight;
    }
    EXPECT_GE(light, size) << "light strokes";
    EXPECT_GE(dark, size) << "dark edge";
    EXPECT_GE(seenOnDark, size * 2);
    EXPECT_GE(seenOnLight, size * 2);
    // The rim stays inside the pixmap: the border row is clear.
    for (int x = 0; x < size; ++x) EXPECT_EQ(pixmap.argb[x * 4], 0) << "top row, x " << x;
  }
}

TEST(StatusItemIcon, BrokenSvgIsReported) {
  std::string why;
  EXPECT_TRUE(rasteriseTemplateIcon("<svg", kStatusIconSizes, &why).empty());
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace qd::framework
