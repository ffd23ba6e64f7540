// Screenshots of the X root window at a steady cadence, each paired with the wallpaper's counters
// read over its debug interface (QUILLMERE_DEBUG_BUS=1) right after the grab, so a script can set
// the picture's brightness against the beat counter. Writes OUT_DIR/frame-NNN.png per sample (at
// half size, 2x2 averaged, on screens wider than 1000 pixels so that the pictures held until the
// end stay small; full size on smaller ones; only after the last grab: encoding while grabbing
// took the CPU the software-rendered wallpaper needs) and prints one CSV row per sample on stdout:
//   frame,ms,beat_count,audio_level,frames_presented,luma_screen,luma_beam
// ms counts from the first grab; luma_* is the mean Rec. 709 luma (0-255) of the whole screen and
// of the beam rectangle (X Y W H in screen pixels).
//
// usage: beat-frames OUT_DIR INTERVAL_MS COUNT X Y W H

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dezaz/png.h"

namespace {

struct Counters {
  guint32 beatCount = 0;
  double audioLevel = 0;
  guint64 framesPresented = 0;
  bool read = false;
};

Counters readCounters(GDBusConnection* bus) {
  Counters counters;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "sh.quillmere.dezaz", "/sh/quillmere/dezaz", "sh.quillmere.dezaz.Debug", "Counters",
      nullptr, G_VARIANT_TYPE("(ttdutt)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return counters;
  guint64 devices = 0, passes = 0, heap = 0;
  g_variant_get(reply, "(ttdutt)", &counters.framesPresented, &devices, &counters.audioLevel,
                &counters.beatCount, &passes, &heap);
  g_variant_unref(reply);
  counters.read = true;
  return counters;
}

struct Rect {
  int x, y, width, height;
};

// The mean luma of the screen and of the rectangle, and the picture shrunk by 1 or 2 (each output
// pixel the mean of shrink x shrink screen pixels) as RGBA rows.
void grab(XImage* image, int shrink, std::uint8_t* pictureRgba, const Rect& beam,
          double* screenLuma, double* beamLuma) {
  double screenSum = 0, beamSum = 0;
  const int outWidth = image->width / shrink, cellPixels = shrink * shrink;
  std::vector<unsigned> sums(std::size_t(outWidth) * 3);
  for (int row = 0; row < image->height; ++row) {
    if (row % shrink == 0) std::fill(sums.begin(), sums.end(), 0u);
    for (int column = 0; column < image->width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      const unsigned red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
      const double luma = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
      screenSum += luma;
      if (column >= beam.x && column < beam.x + beam.width && row >= beam.y &&
          row < beam.y + beam.height)
        beamSum += luma;
      if (column / shrink < outWidth) {
        sums[(column / shrink) * 3] += red;
        sums[(column / shrink) * 3 + 1] += green;
        sums[(column / shrink) * 3 + 2] += blue;
      }
    }
    if (row % shrink == shrink - 1 && row / shrink < image->height / shrink) {
      std::uint8_t* out = pictureRgba + std::size_t(row / shrink) * outWidth * 4;
      for (int column = 0; column < outWidth; ++column) {
        for (int channel = 0; channel < 3; ++channel)
          out[column * 4 + channel] = std::uint8_t(sums[column * 3 + channel] / cellPixels);
        out[column * 4 + 3] = 255;
      }
    }
  }
  *screenLuma = screenSum / (double(image->width) * image->height);
  *beamLuma = beamSum / (double(beam.width) * beam.height);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: beat-frames OUT_DIR INTERVAL_MS COUNT X Y W H\n");
    return 2;
  }
  const std::string directory = argv[1];
  const int intervalMs = std::atoi(argv[2]), count = std::atoi(argv[3]);
  const Rect beam{std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7])};
  Display* x = XOpenDisplay(nullptr);
  if (!x) {
    std::fprintf(stderr, "beat-frames: no X display\n");
    return 1;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    std::fprintf(stderr, "beat-frames: no session bus\n");
    return 1;
  }
  const int width = DisplayWidth(x, DefaultScreen(x)), height = DisplayHeight(x, DefaultScreen(x));
  if (beam.width <= 0 || beam.height <= 0 || beam.x < 0 || beam.y < 0 ||
      beam.x + beam.width > width || beam.y + beam.height > height) {
    std::fprintf(stderr, "beat-frames: the beam rectangle leaves the %dx%d screen\n", width,
                 height);
    return 2;
  }
  const int shrink = width > 1000 ? 2 : 1;
  const int pictureWidth = width / shrink, pictureHeight = height / shrink;
  const std::size_t pictureBytes = std::size_t(pictureWidth) * pictureHeight * 4;
  std::vector<std::uint8_t> pictures(pictureBytes * std::size_t(count));
  std::printf("frame,ms,beat_count,audio_level,frames_presented,luma_screen,luma_beam\n");
  const auto start = std::chrono::steady_clock::now();
  for (int frame = 0; frame < count; ++frame) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(frame * intervalMs));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, unsigned(width), unsigned(height),
                              AllPlanes, ZPixmap);
    if (!image) {
      std::fprintf(stderr, "beat-frames: XGetImage failed\n");
      return 1;
    }
    const Counters counters = readCounters(bus);
    if (!counters.read) {
      std::fprintf(stderr, "beat-frames: the debug interface did not answer\n");
      return 1;
    }
    double screenLuma = 0, beamLuma = 0;
    grab(image, shrink, pictures.data() + pictureBytes * frame, beam, &screenLuma, &beamLuma);
    XDestroyImage(image);
    std::printf("%d,%.1f,%u,%.4f,%llu,%.3f,%.3f\n", frame, ms, counters.beatCount,
                counters.audioLevel, (unsigned long long)counters.framesPresented, screenLuma,
                beamLuma);
    std::fflush(stdout);
  }
  for (int frame = 0; frame < count; ++frame) {
    char name[64];
    std::snprintf(name, sizeof name, "/frame-%03d.png", frame);
    std::string error;
    const std::span<const std::uint8_t> picture(pictures.data() + pictureBytes * frame,
                                                pictureBytes);
    if (!qd::dezaz::writePng(directory + name, picture, unsigned(pictureWidth),
                             unsigned(pictureHeight), &error)) {
      std::fprintf(stderr, "beat-frames: %s%s: %s\n", directory.c_str(), name, error.c_str());
      return 1;
    }
  }
  g_object_unref(bus);
  XCloseDisplay(x);
  return 0;
}
