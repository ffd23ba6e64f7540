#pragma once
// A compositor's screenshot read back as RGB rows, and the measures the tests judge it by: how
// much of it differs from a headless render of the same size, and how much of it is lit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qd::test {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// A binary PPM (P6, 8 bits), as grim writes it with -t ppm.
std::optional<Picture> readPpm(const std::string& path);
bool writePpm(const std::string& path, const Picture& picture);

// The tolerance of one colour channel, in 1/255: a pixel whose red, green or blue differs by more
// counts as changed.
inline constexpr int kChannelTolerance = 16;

// The share of pixels whose red, green or blue differs by more than kChannelTolerance between a
// screenshot and BGRA rows of the same size; 1 when the sizes differ.
double changedShare(const Picture& shot, const std::vector<uint8_t>& bgra);
// The same with another channel tolerance, over the columns [fromX, toX) and the rows
// [fromY, toY) only (toY -1: to the bottom); 1 when the sizes differ or the region is not in the
// picture.
double changedShare(const Picture& shot, const std::vector<uint8_t>& bgra, int channelTolerance,
                    int fromX, int toX, int fromY = 0, int toY = -1);

// BGRA rows (a headless render's) as a screenshot holds them, to measure two renders apart.
Picture pictureOf(const std::vector<uint8_t>& bgra, int width, int height);

// The share of pixels brighter than near-black: the prism and its light on the black ground.
double litShare(const Picture& shot);

// How far a screenshot lies from BGRA rows of the same size, channel by channel, for a report.
struct ChannelDifference {
  double mean = 0;  // over every red, green and blue value
  int largest = 0;
  double exactShare = 0;  // pixels equal in all three channels
};
ChannelDifference channelDifference(const Picture& shot, const std::vector<uint8_t>& bgra);

}  // namespace qd::test
