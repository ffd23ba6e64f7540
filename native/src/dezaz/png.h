#pragma once
// The capture's file format: 8-bit RGBA PNG, unfiltered rows, one IDAT holding a zlib stream made
// at the fastest level (captures are written while the wallpaper keeps rendering).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qd::dezaz {

// The PNG/ISO-HDLC CRC-32 (reflected 0xEDB88320, initial all ones, final complement).
uint32_t pngCrc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

// `rgba` holds width * height * 4 bytes, rows from the top. Returns the file's bytes, or an empty
// vector with *error set when compression fails.
std::vector<uint8_t> encodePng(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                               std::string* error = nullptr);

// Writes the file whole or not at all (a temporary name renamed over it; see writeFileWhole).
// Returns false with *error set to the I/O error's text on failure.
bool writePng(const std::string& path, std::span<const uint8_t> rgba, uint32_t width,
              uint32_t height, std::string* error = nullptr);

}  // namespace qd::dezaz
