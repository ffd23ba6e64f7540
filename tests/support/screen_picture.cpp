/*
 * Converts between screenshots kept as packed RGB rows and renders kept as BGRA rows, and measures
 * how far apart they are. readPpm and writePpm move a Picture to and from a binary PPM file.
 * changedShare counts pixels beyond a per-channel tolerance within a rectangle, channelDifference
 * sums up the differences over the whole picture, and litShare measures how much is not
 * near-black. Comparisons pair RGB byte c with BGRA byte 2 - c and ignore alpha.
 */
#include "support/screen_picture.h"

#include <cstdlib>
#include <fstream>

namespace qd::test {

std::optional<Picture> readPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  Picture picture;
  int maxValue = 0;
  in >> magic >> picture.width >> picture.height >> maxValue;
  if (!in || magic != "P6" || maxValue != 255 || picture.width <= 0 || picture.height <= 0)
    return std::nullopt;
  // One whitespace byte follows the max value; consuming it makes the read start at the first
  // pixel byte.
  in.get();
  picture.rgb.resize(size_t(picture.width) * size_t(picture.height) * 3);
  in.read(reinterpret_cast<char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()));
  // A file with fewer than width * height * 3 pixel bytes fails the stream and yields nothing.
  if (!in) return std::nullopt;
  return picture;
}

bool writePpm(const std::string& path, const Picture& picture) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()));
  return bool(out);
}

double changedShare(const Picture& shot, const std::vector<uint8_t>& bgra) {
  // The whole picture at the default tolerance: every column, and toY left at -1 for every row.
  return changedShare(shot, bgra, kChannelTolerance, 0, shot.width);
}

double changedShare(const Picture& shot, const std::vector<uint8_t>& bgra, int channelTolerance,
                    int fromX, int toX, int fromY, int toY) {
  const size_t pixels = shot.rgb.size() / 3;
  // Any negative toY means down to the bottom.
  if (toY < 0) toY = shot.height;
  // Mismatched sizes or an empty or out-of-range rectangle score 1.0, the worst share, so no
  // budget is met.
  if (bgra.size() != pixels * 4 || pixels == 0 || fromX < 0 || toX > shot.width || fromX >= toX ||
      fromY < 0 || toY > shot.height || fromY >= toY)
    return 1.0;
  size_t changed = 0;
  for (int y = fromY; y < toY; ++y) {
    for (int x = fromX; x < toX; ++x) {
      const size_t i = size_t(y) * size_t(shot.width) + size_t(x);
      const uint8_t* a = &shot.rgb[i * 3];
      const uint8_t* b = &bgra[i * 4];
      // Screenshot red, green and blue against BGRA bytes 2, 1 and 0; a pixel counts once however
      // many channels exceed the tolerance.
      if (std::abs(int(a[0]) - int(b[2])) > channelTolerance ||
          std::abs(int(a[1]) - int(b[1])) > channelTolerance ||
          std::abs(int(a[2]) - int(b[0])) > channelTolerance)
        ++changed;
    }
  }
  // Divided by the rectangle's area: 10 changed pixels in a 10x5 region give 0.2.
  return double(changed) / (double(toY - fromY) * double(toX - fromX));
}

Picture pictureOf(const std::vector<uint8_t>& bgra, int width, int height) {
  Picture picture{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
  // Stops early if bgra is shorter than width * height * 4, leaving the remaining pixels at zero.
  for (size_t i = 0; i < picture.rgb.size() / 3 && i * 4 + 3 < bgra.size(); ++i) {
    picture.rgb[i * 3] = bgra[i * 4 + 2];
    picture.rgb[i * 3 + 1] = bgra[i * 4 + 1];
    picture.rgb[i * 3 + 2] = bgra[i * 4];
  }
  return picture;
}

double litShare(const Picture& shot) {
  const size_t pixels = shot.rgb.size() / 3;
  size_t lit = 0;
  for (size_t i = 0; i < pixels; ++i)
    if (shot.rgb[i * 3] + shot.rgb[i * 3 + 1] + shot.rgb[i * 3 + 2] > 48) ++lit;
  return pixels ? double(lit) / double(pixels) : 0.0;
}

ChannelDifference channelDifference(const Picture& shot, const std::vector<uint8_t>& bgra) {
  ChannelDifference result;
  const size_t pixels = shot.rgb.size() / 3;
  // On a size mismatch or an empty picture the zeroed default comes back.
  if (bgra.size() != pixels * 4 || pixels == 0) return result;
  uint64_t sum = 0;
  size_t exact = 0;
  for (size_t i = 0; i < pixels; ++i) {
    int largestHere = 0;
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(int(shot.rgb[i * 3 + size_t(c)]) - int(bgra[i * 4 + size_t(2 - c)]));
      sum += uint64_t(d);
      if (d > largestHere) largestHere = d;
    }
    if (largestHere == 0) ++exact;
    if (largestHere > result.largest) result.largest = largestHere;
  }
  // mean averages all 3 * pixels channel differences, and exactShare is the share of pixels with
  // all three channels equal.
  result.mean = double(sum) / double(pixels * 3);
  result.exactShare = double(exact) / double(pixels);
  return result;
}

}  // namespace qd::test
