// The pointer relative to a rectangle in points, from the pointer connection (any thread).

#include <cmath>

#include "desktop/quillmere_desktop.h"
#include "desktop/x_connection.h"

extern "C" bool quillmere_cursor_normalized(double* out_x, double* out_y, double x, double y,
                                            double width, double height) {
  if (out_x == nullptr || out_y == nullptr || !(width > 0) || !(height > 0)) return false;
  Display* display = qd::desktop::pointerConnection();
  if (display == nullptr || ScreenCount(display) <= 0) return false;
  Window rootReturn = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned int mask = 0;
  // False when the pointer is on another screen of a multi-screen display: it is not on ours.
  if (!XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &child, &rootX, &rootY,
                     &windowX, &windowY, &mask)) {
    return false;
  }
  const double scale = qd::desktop::scaleFactor();
  const double nx = (rootX / scale - x) / width;
  const double ny = (rootY / scale - y) / height;
  if (!std::isfinite(nx) || !std::isfinite(ny)) return false;
  // The right and bottom edges belong to the next rectangle.
  if (nx < 0 || nx >= 1 || ny < 0 || ny >= 1) return false;
  *out_x = nx;
  *out_y = ny;
  return true;
}
