/*
 * Encodes RGBA pixels as a PNG file in memory and writes it whole to disk. encodePng prefixes
 * every row with a filter byte, deflates the result with zlib, and wraps it in IHDR, IDAT and IEND
 * chunks through putChunk. Each chunk's CRC uses the table makeCrcTable builds at compile time.
 * writePng encodes first and hands the bytes to writeFileWhole.
 */
#include "dezaz/png.h"

#include <zlib.h>

#include <array>
#include <cstring>

#include "common/file_write.h"

namespace qd::dezaz {
namespace {

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr auto kCrcTable = makeCrcTable();

// Big-endian, the byte order PNG uses for every integer.
void putU32(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(uint8_t(value >> 24));
  out.push_back(uint8_t(value >> 16));
  out.push_back(uint8_t(value >> 8));
  out.push_back(uint8_t(value));
}

// The length counts only the data, while the CRC covers type and data but not the length, hence
// typeAt.
void putChunk(std::vector<uint8_t>& out, const char type[4], std::span<const uint8_t> data) {
  putU32(out, uint32_t(data.size()));
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  putU32(out, pngCrc32(std::span(out).subspan(typeAt, 4 + data.size())));
}

}  // namespace

// Passing a previous result as crc continues that checksum over more bytes; the default 0 starts a
// fresh one.
uint32_t pngCrc32(std::span<const uint8_t> bytes, uint32_t crc) {
  uint32_t c = ~crc;
  for (uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::vector<uint8_t> encodePng(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                               std::string* error) {
  // Computed in size_t rather than uint32_t, so width * 4 and rowBytes * height are not limited to
  // 32 bits.
  const size_t rowBytes = size_t(width) * 4;
  if (rgba.size() < rowBytes * height) {
    if (error) *error = "pixel buffer smaller than the image";
    return {};
  }
  // Each row gains a leading filter byte, so a row 2 pixels wide takes 9 bytes.
  std::vector<uint8_t> filtered((rowBytes + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = &filtered[(rowBytes + 1) * y];
    row[0] = 0;  // filter type None
    std::memcpy(row + 1, rgba.data() + rowBytes * y, rowBytes);
  }
  // compressBound gives the worst case; compress2 overwrites compressedSize with the real length,
  // which the resize keeps.
  uLongf compressedSize = compressBound(uLong(filtered.size()));
  std::vector<uint8_t> compressed(compressedSize);
  const int status = compress2(compressed.data(), &compressedSize, filtered.data(),
                               uLong(filtered.size()), Z_BEST_SPEED);
  if (status != Z_OK) {
    if (error) *error = std::string("zlib compression failed: ") + zError(status);
    return {};
  }
  compressed.resize(compressedSize);

  std::vector<uint8_t> file = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<uint8_t> header;
  putU32(header, width);
  putU32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, no filter, no interlace
  putChunk(file, "IHDR", header);
  putChunk(file, "IDAT", compressed);
  putChunk(file, "IEND", {});
  return file;
}

bool writePng(const std::string& path, std::span<const uint8_t> rgba, uint32_t width,
              uint32_t height, std::string* error) {
  const auto bytes = encodePng(rgba, width, height, error);
  // A successful encode always holds at least the signature, so empty means failure with *error
  // already set.
  if (bytes.empty()) return false;
  // Whole or not at all: a full disk must not leave a truncated PNG under the capture's name.
  return writeFileWhole(path, bytes, error);
}

}  // namespace qd::dezaz
