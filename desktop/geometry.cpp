/*
 * Rectangle arithmetic built on one intersection routine, which feeds overlap areas, monitor
 * choice and coverage. Coverage works by subtracting each cover in turn from a fixed table of
 * still-uncovered pieces. Opaque regions are clamped, clipped to the window and shifted into root
 * coordinates. The scale comes from the Xft.dpi line of a resource string.
 */
#include "desktop/geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "desktop/quillmere_desktop.h"

namespace qd::desktop {
namespace {

// Each subtraction splits a piece into at most four; 64 pieces hold any arrangement of a dozen
// ordinary windows over one monitor.
constexpr size_t kMaxPieces = 64;

// Disjoint inputs give a non-positive width or height, which empty() reads as no overlap:
// {0,0,10,10} and {20,0,10,10} give width 10 - 20 = -10.
PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  return {left, top, right - left, bottom - top};
}

}  // namespace

int64_t overlapArea(const PixelRect& a, const PixelRect& b) {
  const PixelRect common = intersect(a, b);
  return common.empty() ? 0 : int64_t(common.width) * common.height;
}

int pickMonitor(const PixelRect& window, const PixelRect* monitors, size_t count) {
  if (count == 0) return -1;
  int best = 0;
  // Starting below zero lets a monitor with zero overlap win the first comparison; the strict >
  // keeps the earlier monitor on a tie.
  int64_t bestArea = -1;
  for (size_t i = 0; i < count; ++i) {
    const int64_t area = overlapArea(window, monitors[i]);
    if (area > bestArea) {
      bestArea = area;
      best = int(i);
    }
  }
  return best;
}

bool fullyCovered(const PixelRect& target, const PixelRect* covers, size_t count) {
  if (target.empty()) return true;
  // Each cover turns pieces into next, which then replaces pieces; the outer loop stops early once
  // nothing is left uncovered.
  std::array<PixelRect, kMaxPieces> pieces;
  std::array<PixelRect, kMaxPieces> next;
  size_t pieceCount = 1;
  pieces[0] = target;
  for (size_t c = 0; c < count && pieceCount > 0; ++c) {
    const PixelRect& cover = covers[c];
    if (cover.empty()) continue;
    size_t nextCount = 0;
    for (size_t p = 0; p < pieceCount; ++p) {
      const PixelRect& piece = pieces[p];
      const PixelRect cut = intersect(piece, cover);
      PixelRect remains[4];
      size_t remainCount = 0;
      if (cut.empty()) {
        remains[remainCount++] = piece;
      } else {
        // Bands above and below the cut span the piece's width; the side bands span the cut's
        // height, so the remains never overlap.
        const int pieceBottom = piece.y + piece.height;
        const int cutBottom = cut.y + cut.height;
        // Example: piece {0,0,100,100} cut by {20,20,50,50} leaves top {0,0,100,20}, bottom
        // {0,70,100,30}, left {0,20,20,50} and right {70,20,30,50}.
        if (cut.y > piece.y)
          remains[remainCount++] = {piece.x, piece.y, piece.width, cut.y - piece.y};
        if (cutBottom < pieceBottom)
          remains[remainCount++] = {piece.x, cutBottom, piece.width, pieceBottom - cutBottom};
        if (cut.x > piece.x) remains[remainCount++] = {piece.x, cut.y, cut.x - piece.x, cut.height};
        const int cutRight = cut.x + cut.width;
        const int pieceRight = piece.x + piece.width;
        if (cutRight < pieceRight)
          remains[remainCount++] = {cutRight, cut.y, pieceRight - cutRight, cut.height};
      }
      // This gives up rather than dropping a piece, because a dropped piece would be wrongly
      // reported as covered.
      if (nextCount + remainCount > kMaxPieces) return false;
      for (size_t r = 0; r < remainCount; ++r) next[nextCount++] = remains[r];
    }
    pieces = next;
    pieceCount = nextCount;
  }
  return pieceCount == 0;
}

size_t opaqueRegionRects(const unsigned long* region, size_t count, const PixelRect& window,
                         PixelRect* out, size_t capacity) {
  if (window.empty()) return 0;
  // The values are CARDINALs of up to 32 bits; limiting each to the window's size first keeps
  // every sum below within int.
  const auto limited = [](unsigned long value, int limit) {
    // Example: in a 1440-wide window, an x of 4294967295 becomes 1440, which then clips to an
    // empty rectangle and is skipped.
    return int(std::min<unsigned long>(value, static_cast<unsigned long>(limit)));
  };
  const PixelRect local{0, 0, window.width, window.height};
  size_t written = 0;
  for (size_t i = 0; i + 4 <= count && written < capacity; i += 4) {
    const PixelRect declared{
        limited(region[i], window.width), limited(region[i + 1], window.height),
        limited(region[i + 2], window.width), limited(region[i + 3], window.height)};
    const PixelRect clipped = intersect(declared, local);
    if (clipped.empty()) continue;
    // Clipping against the window-local rectangle first keeps each result inside the window before
    // it is offset to root coordinates.
    out[written++] = {window.x + clipped.x, window.y + clipped.y, clipped.width, clipped.height};
  }
  return written;
}

double scaleFromResources(const char* resources) {
  static constexpr char kKey[] = "Xft.dpi:";
  if (resources == nullptr) return 1.0;
  // Only a key at the start of a line matches, and the first match decides: an unparsable value
  // there returns 1 without looking at later lines.
  for (const char* line = resources; *line != 0;) {
    if (std::strncmp(line, kKey, sizeof kKey - 1) == 0) {
      char* end = nullptr;
      const double dpi = std::strtod(line + sizeof kKey - 1, &end);
      if (end == line + sizeof kKey - 1 || !std::isfinite(dpi) || dpi <= 0) return 1.0;
      // For example, "Xft.dpi: 144" gives 1.5; strtod skips the whitespace after the colon.
      return dpi / 96.0;
    }
    const char* newline = std::strchr(line, '\n');
    if (newline == nullptr) break;
    line = newline + 1;
  }
  return 1.0;
}

}  // namespace qd::desktop

// This C entry point behaves the same, including returning 1 for a null string.
extern "C" double quillmere_scale_from_resources(const char* resources) {
  return qd::desktop::scaleFromResources(resources);
}
