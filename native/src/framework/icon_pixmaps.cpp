/*
 * Turns a status icon's SVG data URL into grey ARGB pixmaps. decodeSvgDataUrl extracts the
 * percent-decoded SVG text. rasteriseTemplateIcon parses it once with librsvg, renders its alpha
 * coverage at each requested size through a cairo surface, and composites a light glyph over a
 * dark one-pixel rim. Only the alpha of the render is kept, so the SVG's own colours are
 * discarded. A failure at any size returns no pixmaps at all.
 */
#include "framework/icon_pixmaps.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>

namespace qd::framework {
namespace {

// Matched case-sensitively at the very start, so a leading "DATA:" is refused.
constexpr std::string_view kScheme = "data:";
constexpr std::string_view kSvgType = "image/svg+xml";

// Tuned by eye on dark and light panels: a near-white glyph and a near-black rim one pixel wide.
// The rim's diagonal neighbours count at 0.7 so its corners come out round rather than square.
constexpr uint8_t kGlyphGrey = 0xF4;
constexpr uint8_t kRimGrey = 0x1C;
// Caps the rim's alpha at 0.9, so a pixel covered only by rim stays slightly translucent.
constexpr float kRimOpacity = 0.9f;
constexpr float kDiagonalWeight = 0.7f;
// The glyph is drawn this far inside the pixmap so its rim is not clipped at the border.
constexpr int kRimPixels = 1;

// Returns -1 for anything that is not a hex digit, which the decoder treats as a malformed escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The glyph's coverage (0..1 per pixel) at one size, from librsvg through a cairo surface.
std::vector<float> coverage(RsvgHandle* handle, int size, std::string* why) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  // The glyph is fitted into the inner square offset by one pixel. For a 16 px pixmap that is 14 x
  // 14 at (1, 1), which leaves a free border for the rim.
  const double inner = size - 2 * kRimPixels;
  const RsvgRectangle viewport{kRimPixels, kRimPixels, inner, inner};
  GError* error = nullptr;
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
  // The context is destroyed and the surface flushed before its pixel data is read directly.
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::vector<float> alpha;
  if (drawn) {
    // Only a successful render yields a non-empty vector, and callers take an empty one as
    // failure.
    alpha.resize(static_cast<size_t>(size) * size);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < size; ++y) {
      const auto* row =
          reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      // Cairo's ARGB32 stores each pixel as a native-endian 32-bit word with alpha in the top
      // byte, so >> 24 gives alpha on any byte order; the colour bytes are ignored.
      for (int x = 0; x < size; ++x) alpha[y * size + x] = static_cast<float>(row[x] >> 24) / 255.f;
    }
  } else if (why != nullptr) {
    *why = error != nullptr ? error->message : "librsvg could not draw the icon";
  }
  // The error is freed on both paths, after its message has been copied into *why.
  if (error != nullptr) g_error_free(error);
  cairo_surface_destroy(surface);
  return alpha;
}

// The rim: the glyph's coverage grown by one pixel.
float rimCoverage(const std::vector<float>& glyph, int size, int x, int y) {
  float rim = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int sx = x + dx;
      const int sy = y + dy;
      // Neighbours outside the pixmap are skipped, so they count as uncovered. The pixel itself
      // (dx = dy = 0) takes part with weight 1.
      if (sx < 0 || sy < 0 || sx >= size || sy >= size) continue;
      const float weight = (dx != 0 && dy != 0) ? kDiagonalWeight : 1.f;
      // Takes the strongest weighted neighbour rather than a sum: a pixel whose only covered
      // neighbour is a full diagonal gets 0.7, then 0.63 after the opacity below.
      rim = std::max(rim, glyph[sy * size + sx] * weight);
    }
  }
  return rim * kRimOpacity;
}

IconPixmap composite(const std::vector<float>& glyph, int size) {
  IconPixmap pixmap{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4)};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float a = glyph[y * size + x];
      const float rim = rimCoverage(glyph, size, x, y) * (1 - a);  // the rim shows behind the glyph
      // Rim and glyph combine as "over": glyph 0.5 with rim 0.9 gives a visible rim of 0.45 and
      // alpha 0.95.
      const float alpha = a + rim;
      // Grey is the coverage-weighted mix of the two greys, unpremultiplied by dividing by alpha:
      // (244 * 0.5 + 28 * 0.45) / 0.95 ≈ 141.7, which rounds to 142. Transparent pixels get 0
      // rather than a division by zero.
      const float grey = alpha > 0 ? (kGlyphGrey * a + kRimGrey * rim) / alpha : 0.f;
      uint8_t* out = &pixmap.argb[(static_cast<size_t>(y) * size + x) * 4];
      const auto value = static_cast<uint8_t>(std::lround(grey));
      // Bytes are written A, R, G, B, with the same grey in all three colour bytes.
      out[0] = static_cast<uint8_t>(std::lround(alpha * 255));
      out[1] = value;
      out[2] = value;
      out[3] = value;
    }
  }
  return pixmap;
}

}  // namespace

std::optional<std::string> decodeSvgDataUrl(std::string_view url) {
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const size_t comma = url.find(',');
  // A URL without a comma has no payload and is refused rather than treated as empty.
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = url.substr(0, comma);
  // Only the part before the first ';' is compared, so parameters such as charset pass, but any
  // other media type is refused.
  if (header.substr(0, header.find(';')) != kSvgType) return std::nullopt;
  // Any ";base64" parameter refuses the URL, because only percent-encoded text is decoded here.
  if (header.find(";base64") != std::string_view::npos) return std::nullopt;
  const std::string_view body = url.substr(comma + 1);
  std::string svg;
  svg.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    // Every character other than '%' is copied unchanged, '+' included.
    if (body[i] != '%') {
      svg.push_back(body[i]);
      continue;
    }
    // An escape needs two characters after '%'. For "a%2", i + 2 equals the size, 3, so the URL is
    // refused.
    if (i + 2 >= body.size()) return std::nullopt;
    const int high = hexValue(body[i + 1]);
    const int low = hexValue(body[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example, "%3C" gives 3 * 16 + 12 = 60, the byte '<'.
    svg.push_back(static_cast<char>(high * 16 + low));
    // Skips the two hex digits; the loop's ++i then steps past the escape.
    i += 2;
  }
  return svg;
}

std::vector<IconPixmap> rasteriseTemplateIcon(std::string_view svg, std::span<const int> sizes,
                                              std::string* why) {
  GError* error = nullptr;
  // The handle is parsed once, reused for every size, and released below whether drawing succeeded
  // or not.
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (handle == nullptr) {
    if (why != nullptr) *why = error != nullptr ? error->message : "librsvg rejected the icon";
    if (error != nullptr) g_error_free(error);
    return {};
  }
  std::vector<IconPixmap> pixmaps;
  for (const int size : sizes) {
    const std::vector<float> glyph = coverage(handle, size, why);
    // One failed size discards the pixmaps already made, so the result holds all sizes or none. An
    // empty sizes span also returns empty, and leaves *why untouched.
    if (glyph.empty()) {
      pixmaps.clear();
      break;
    }
    pixmaps.push_back(composite(glyph, size));
  }
  g_object_unref(handle);
  return pixmaps;
}

}  // namespace qd::framework
