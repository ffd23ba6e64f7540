/*
 * Decodes a PNG held in memory into its size, chunk list, inflated stream and plain RGBA rows,
 * accepting only the narrow form the renderer writes: 8-bit RGBA, non-interlaced, every row with
 * filter None. decodePng walks the chunks in order, checks each chunk's CRC, reads the size from
 * IHDR and joins every IDAT before inflating them in one call. It stops at the first problem and
 * names it in error, leaving ok false; fields already filled stay as they were.
 */
#pragma once
// Reads back the PNG files the renderer writes, checking every chunk's CRC with zlib's own.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qd::test {

// ok is set only at the very end, so check it before trusting width, height or rgba.
struct DecodedPng {
  bool ok = false;
  std::string error;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::string> chunkTypes;
  std::vector<uint8_t> filtered;  // the inflated IDAT stream
  std::vector<uint8_t> rgba;      // rows without their filter bytes
};

// A big-endian 32-bit read, the byte order PNG uses for lengths, sizes and CRCs; p must have four
// readable bytes.
inline uint32_t readU32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline DecodedPng decodePng(const std::vector<uint8_t>& file) {
  DecodedPng out;
  static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) {
    out.error = "bad signature";
    return out;
  }
  std::vector<uint8_t> idat;
  size_t at = 8;
  // A chunk is a 4-byte length, a 4-byte type, length bytes of data and a 4-byte CRC, so it needs
  // 12 + length bytes; a tail shorter than 12 bytes ends the loop without an error.
  while (at + 12 <= file.size()) {
    const uint32_t length = readU32(&file[at]);
    if (at + 12 + length > file.size()) {
      out.error = "truncated chunk";
      return out;
    }
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    // The CRC covers the type and the data but not the length field, hence 4 + length bytes
    // starting at the type.
    const uint32_t crc = uint32_t(crc32(0, &file[at + 4], 4 + length));
    if (crc != readU32(&file[at + 8 + length])) {
      out.error = "bad CRC in " + type;
      return out;
    }
    out.chunkTypes.push_back(type);
    const uint8_t* data = &file[at + 8];
    if (type == "IHDR") {
      out.width = readU32(data);
      out.height = readU32(data + 4);
      // IHDR bytes 8 to 12 are bit depth, colour type, compression, filter method and interlace.
      if (data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
        out.error = "not 8-bit RGBA, deflate, unfiltered, non-interlaced";
        return out;
      }
    } else if (type == "IDAT") {
      idat.insert(idat.end(), data, data + length);
    }
    at += 12 + length;
  }
  const size_t rowBytes = size_t(out.width) * 4;
  // Every row carries a leading filter byte, so a 2x3 image must inflate to exactly (2 * 4 + 1) *
  // 3 = 27 bytes.
  uLongf size = uLongf((rowBytes + 1) * out.height);
  out.filtered.resize(size + 1);  // one spare byte shows an over-long stream
  // produced goes in as the buffer's capacity and comes back as the bytes written; a stream that
  // fills the spare byte fails the size check below.
  uLongf produced = uLongf(out.filtered.size());
  if (uncompress(out.filtered.data(), &produced, idat.data(), uLong(idat.size())) != Z_OK) {
    out.error = "IDAT does not inflate";
    return out;
  }
  out.filtered.resize(produced);
  if (produced != size) {
    out.error =
        "IDAT inflates to " + std::to_string(produced) + " bytes, not " + std::to_string(size);
    return out;
  }
  for (uint32_t y = 0; y < out.height; ++y) {
    const uint8_t* row = &out.filtered[(rowBytes + 1) * y];
    // With filter None, the bytes after the filter byte are already the pixels and are copied as
    // they stand.
    if (row[0] != 0) {
      out.error = "row filter is not None";
      return out;
    }
    out.rgba.insert(out.rgba.end(), row + 1, row + 1 + rowBytes);
  }
  out.ok = true;
  return out;
}

}  // namespace qd::test
