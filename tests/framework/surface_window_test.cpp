// The wallpaper's X11 window on a private Xvfb: what it tells the window manager, where it sits,
// and how it follows a new frame.

#include <unistd.h>

#include "surface_fixture.h"
// After the fixture, which brings Xlib in last.
#include <X11/Xatom.h>

namespace qd::test {
namespace {

// A property's raw items (8-bit as bytes, 32-bit as longs) and its type's name.
struct Property {
  std::string type;
  std::vector<unsigned char> bytes;
  std::vector<long> longs;
};

// Reads up to 1024 four-byte units from offset 0 without deleting the property. A failed request
// leaves every field empty, and format-16 data fills neither vector.
Property readProperty(Display* x, ::Window window, const char* name) {
  Property result;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 1024, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) != Success)
    return result;
  // An absent property reports type None (0), so the type name stays empty.
  if (type != 0) {
    char* typeName = XGetAtomName(x, type);
    result.type = typeName;
    XFree(typeName);
  }
  if (format == 8) result.bytes.assign(data, data + count);
  if (format == 32) {
    // Xlib returns 32-bit items as an array of long in client memory, even where long is wider, so
    // the data is read as longs.
    const long* items = reinterpret_cast<const long*>(data);
    result.longs.assign(items, items + count);
  }
  if (data) XFree(data);
  return result;
}

using SurfaceWindow = SurfaceTest;

TEST_F(SurfaceWindow, NamesItselfAndAsksForNoDecorations) {
  const std::string title = "Quillmere Wallpaper: 42 ☀";
  framework::X11Window window(x(), title, displayAt(0, 0, 320, 200));
  // The expected bytes are the title's own, so the sun symbol must come back as the same UTF-8
  // bytes in both properties.
  const std::string utf8(title.begin(), title.end());
  for (const char* name : {"WM_NAME", "_NET_WM_NAME"}) {
    const Property p = readProperty(x(), window.id(), name);
    EXPECT_EQ(p.type, "UTF8_STRING") << name;
    EXPECT_EQ(std::string(p.bytes.begin(), p.bytes.end()), utf8) << name;
  }
  EXPECT_EQ(readProperty(x(), window.id(), "_NET_WM_PID").longs, std::vector<long>{long(getpid())});
  const Property wmClass = readProperty(x(), window.id(), "WM_CLASS");
  // WM_CLASS holds two NUL-terminated strings, instance then class. Each is 15 characters plus a
  // NUL, 32 bytes in all, so the length is given explicitly to keep the embedded NULs.
  EXPECT_EQ(std::string(wmClass.bytes.begin(), wmClass.bytes.end()),
            std::string("quillmere-dedad\0quillmere-dedad\0", 32));
  const Property motif = readProperty(x(), window.id(), "_MOTIF_WM_HINTS");
  // Motif hints are five longs: flags, functions, decorations, input mode and status. Flag bit 2
  // says the decorations field counts, and decorations 0 asks for none.
  ASSERT_EQ(motif.longs.size(), 5u);
  EXPECT_EQ(motif.longs[0] & 2, 2) << "the decorations field is set";
  EXPECT_EQ(motif.longs[2], 0) << "no decorations";
}

TEST_F(SurfaceWindow, MappedOnTheDisplaysRectangleWithABlackBackground) {
  framework::X11Window window(x(), "t", displayAt(40, 30, 300, 180));
  XWindowAttributes attributes = {};
  // Mapping reaches the server asynchronously, so this polls until the window is viewable before
  // reading its geometry.
  ASSERT_TRUE(waitUntil(
      [&] {
        XGetWindowAttributes(x(), window.id(), &attributes);
        return attributes.map_state == IsViewable;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(attributes.x, 40);
  EXPECT_EQ(attributes.y, 30);
  EXPECT_EQ(attributes.width, 300);
  EXPECT_EQ(attributes.height, 180);
  EXPECT_EQ(attributes.border_width, 0);
  // Nothing has drawn into it yet: the background shows.
  const auto pixels = windowPixels(window.id(), 300, 180);
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(pixels[0], 0u);
  EXPECT_EQ(pixels[pixels.size() / 2], 0u);
}

TEST_F(SurfaceWindow, NewFrameMovesAndResizesAndReportsTheSizeOnce) {
  framework::X11Window window(x(), "t", displayAt(0, 0, 320, 200));
  std::vector<std::pair<uint32_t, uint32_t>> reported;
  window.onResize([&](uint32_t w, uint32_t h) { reported.emplace_back(w, h); });
  window.setFrame(displayAt(100, 50, 240, 160));
  // The resize callback runs only from handleEvent, so the window's events are pumped until a size
  // is reported.
  ASSERT_TRUE(dispatchWindowEventsUntil(window, [&] { return !reported.empty(); }));
  EXPECT_EQ(reported, (std::vector<std::pair<uint32_t, uint32_t>>{{240, 160}}));
  EXPECT_EQ(window.pixelWidth(), 240u);
  EXPECT_EQ(window.pixelHeight(), 160u);
  // A move alone changes no size.
  window.setFrame(displayAt(10, 10, 240, 160));
  XWindowAttributes attributes = {};
  ASSERT_TRUE(dispatchWindowEventsUntil(window, [&] {
    XGetWindowAttributes(x(), window.id(), &attributes);
    return attributes.x == 10;
  }));
  EXPECT_EQ(reported.size(), 1u);
}

}  // namespace
}  // namespace qd::test
