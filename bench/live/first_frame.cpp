// Waits for the wallpaper's first presented frame on the X display: finds the first top-level
// window whose name starts with the given prefix and reads its pixels every 5 ms until one is not
// black (the window's background). Prints the wall-clock time of that moment in nanoseconds since
// the epoch, so a script can subtract the time it started the program.
//
// usage: first-frame TITLE_PREFIX TIMEOUT_SECONDS

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

bool viewable(Display* x, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable;
}

// WM_NAME as STRING or as UTF8_STRING (the wallpaper's windows use the latter, which XFetchName
// refuses): the prefix is ASCII, the same bytes in both.
bool nameStartsWith(Display* x, Window window, const std::string& prefix) {
  XTextProperty name{};
  if (!XGetWMName(x, window, &name) || name.value == nullptr) return false;
  const bool match =
      name.format == 8 &&
      std::string(reinterpret_cast<const char*>(name.value), name.nitems).rfind(prefix, 0) == 0;
  XFree(name.value);
  return match;
}

// Depth first: under a reparenting window manager the client sits below its frame. Toolkits keep
// unmapped helper windows of the same name, so only a viewable one counts.
Window findWindow(Display* x, Window parent, const std::string& prefix) {
  Window root, parentOut, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, parent, &root, &parentOut, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    if (nameStartsWith(x, children[i], prefix) && viewable(x, children[i]))
      found = children[i];
    else
      found = findWindow(x, children[i], prefix);
  }
  if (children) XFree(children);
  return found;
}

// Reads the screen where the window is (clipped to the screen: XGetImage refuses rectangles that
// leave it), so what counts is what the display shows.
bool anyLitPixel(Display* x, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x, window, &attributes)) return false;
  const Window root = DefaultRootWindow(x);
  int left = 0, top = 0;
  Window child;
  if (!XTranslateCoordinates(x, window, root, 0, 0, &left, &top, &child)) return false;
  const int right = std::min(left + attributes.width, DisplayWidth(x, DefaultScreen(x)));
  const int bottom = std::min(top + attributes.height, DisplayHeight(x, DefaultScreen(x)));
  left = std::max(left, 0);
  top = std::max(top, 0);
  if (right <= left || bottom <= top) return false;
  XImage* image = XGetImage(x, root, left, top, unsigned(right - left), unsigned(bottom - top),
                            AllPlanes, ZPixmap);
  if (!image) return false;
  bool lit = false;
  for (int row = 0; row < image->height && !lit; ++row)
    for (int column = 0; column < image->width && !lit; ++column)
      lit = (XGetPixel(image, column, row) & 0xffffff) != 0;
  XDestroyImage(image);
  return lit;
}

int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}  // the window may vanish between calls

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: first-frame TITLE_PREFIX TIMEOUT_SECONDS\n");
    return 2;
  }
  Display* x = XOpenDisplay(nullptr);
  if (!x) {
    std::fprintf(stderr, "first-frame: no X display\n");
    return 1;
  }
  XSetErrorHandler(ignoreErrors);
  const std::string prefix = argv[1];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  while (std::chrono::steady_clock::now() < deadline) {
    const Window window = findWindow(x, DefaultRootWindow(x), prefix);
    if (window && anyLitPixel(x, window)) {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      std::printf("%lld\n", (long long)std::chrono::nanoseconds(now).count());
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::fprintf(stderr, "first-frame: no lit pixel within %s s\n", argv[2]);
  return 1;
}
