#pragma once
// The status item's icon: an SVG given as a data URL, drawn once into the pixmaps a panel picks
// from. The SVG is a template image (only its shape counts; its own colour is ignored, as the
// original platform treats templates), drawn as a light glyph with a dark rim: panels here do not
// recolour templates, and a black glyph all but vanishes on the dark panels most desktops ship.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qd::framework {

// One square pixmap as org.kde.StatusNotifierItem's IconPixmap carries it: ARGB32 in network byte
// order, i.e. bytes A, R, G, B per pixel, rows top to bottom, colour not premultiplied.
struct IconPixmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb;
};

// Panels ask for 16 to 32 px; these are the sizes they most often draw at.
inline constexpr std::array<int, 4> kStatusIconSizes{16, 22, 24, 32};

// The SVG text of "data:image/svg+xml[;param...],<percent-encoded text>". Nullopt for another
// media type, a base64 payload, or a malformed escape.
std::optional<std::string> decodeSvgDataUrl(std::string_view url);

// Draws the template at each size. Empty with the reason in *why when librsvg rejects the SVG.
std::vector<IconPixmap> rasteriseTemplateIcon(std::string_view svg, std::span<const int> sizes,
                                              std::string* why);

}  // namespace qd::framework
