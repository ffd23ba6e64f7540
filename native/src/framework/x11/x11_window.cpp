#include "framework/x11/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>

namespace qd::framework {
namespace {

constexpr char kWindowClass[] = "quillmere-dedad";

// The Motif hints window managers read for decorations: flags, functions, decorations, input
// mode, status; flag 2 says the decorations field is set, and 0 there means none.
constexpr long kMotifDecorationsFlag = 2;
constexpr int kMotifHintFields = 5;

Atom atom(Display* x, const char* name) {
  return XInternAtom(x, name, False);
}

// The pixel value nearest an RGBA colour in the screen's default colormap (alpha is ignored: the
// window is opaque).
unsigned long backgroundPixel(Display* x, int screen, uint32_t rgba) {
  if ((rgba >> 8) == 0) return BlackPixel(x, screen);
  XColor color = {};
  color.red = uint16_t(((rgba >> 24) & 0xff) * 0x101);
  color.green = uint16_t(((rgba >> 16) & 0xff) * 0x101);
  color.blue = uint16_t(((rgba >> 8) & 0xff) * 0x101);
  color.flags = DoRed | DoGreen | DoBlue;
  if (!XAllocColor(x, DefaultColormap(x, screen), &color)) return BlackPixel(x, screen);
  return color.pixel;
}

uint32_t atLeastOne(uint32_t size) {
  return std::max<uint32_t>(size, 1);
}

}  // namespace

X11Window::X11Window(Display* x, const WindowDescription& description)
    : X11Window(x, description.title, description.display, description.backgroundRgba,
                description.kind == WindowKind::Overlay &&
                    description.level == WindowLevel::DesktopIcon) {}

X11Window::X11Window(Display* x, const std::string& title, const DisplayInfo& display,
                     uint32_t backgroundRgba, bool desktopLayer)
    : x_(x), width_(atLeastOne(display.pixelWidth)), height_(atLeastOne(display.pixelHeight)) {
  const int screen = DefaultScreen(x_);
  XSetWindowAttributes attributes = {};
  attributes.background_pixel = backgroundPixel(x_, screen, backgroundRgba);
  attributes.border_pixel = BlackPixel(x_, screen);
  attributes.event_mask = StructureNotifyMask;
  window_ = XCreateWindow(x_, RootWindow(x_, screen), display.pixelX, display.pixelY, width_,
                          height_, 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWBackPixel | CWBorderPixel | CWEventMask, &attributes);

  XClassHint classHint = {};
  std::string className = kWindowClass;
  classHint.res_name = className.data();
  classHint.res_class = className.data();
  XSetClassHint(x_, window_, &classHint);

  const long pid = long(getpid());
  XChangeProperty(x_, window_, atom(x_, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  const long motif[kMotifHintFields] = {kMotifDecorationsFlag, 0, 0, 0, 0};
  const Atom motifAtom = atom(x_, "_MOTIF_WM_HINTS");
  XChangeProperty(x_, window_, motifAtom, motifAtom, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), kMotifHintFields);
  setTitle(title);

  // Where the window goes is the display's business, not the window manager's.
  XSizeHints hints = {};
  hints.flags = USPosition | USSize | PPosition | PSize;
  hints.x = display.pixelX;
  hints.y = display.pixelY;
  hints.width = int(width_);
  hints.height = int(height_);
  XSetWMNormalHints(x_, window_, &hints);

  if (desktopLayer) declareDesktopLayer();
  XMapWindow(x_, window_);
  XFlush(x_);
}

// Window managers read a window's type and initial states when they take it on, and several
// (openbox among them) ignore a later change of type: a window typed only after mapping is
// managed as a normal one, and a normal window mapped later without focus can be stacked under
// it. So the desktop layer is declared before the first map; pinning later finds it in place.
void X11Window::declareDesktopLayer() {
  const Atom type = atom(x_, "_NET_WM_WINDOW_TYPE_DESKTOP");
  XChangeProperty(x_, window_, atom(x_, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  const Atom states[] = {atom(x_, "_NET_WM_STATE_BELOW"), atom(x_, "_NET_WM_STATE_STICKY"),
                         atom(x_, "_NET_WM_STATE_SKIP_TASKBAR"),
                         atom(x_, "_NET_WM_STATE_SKIP_PAGER")};
  XChangeProperty(x_, window_, atom(x_, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states), 4);
  const long allDesktops = 0xFFFFFFFF;
  XChangeProperty(x_, window_, atom(x_, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&allDesktops), 1);
  XWMHints wmHints = {};
  wmHints.flags = InputHint;
  wmHints.input = False;
  XSetWMHints(x_, window_, &wmHints);
}

X11Window::~X11Window() {
  XDestroyWindow(x_, window_);
  XFlush(x_);
}

void X11Window::setTitle(const std::string& title) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
  // WM_NAME as UTF8_STRING too: every current window manager reads it, and the titles carry
  // display names that need not be Latin-1.
  const Atom utf8 = atom(x_, "UTF8_STRING");
  XChangeProperty(x_, window_, XA_WM_NAME, utf8, 8, PropModeReplace, bytes, int(title.size()));
  XChangeProperty(x_, window_, atom(x_, "_NET_WM_NAME"), utf8, 8, PropModeReplace, bytes,
                  int(title.size()));
  XFlush(x_);
}

void X11Window::setFrame(const DisplayInfo& display) {
  XMoveResizeWindow(x_, window_, display.pixelX, display.pixelY, atLeastOne(display.pixelWidth),
                    atLeastOne(display.pixelHeight));
  XFlush(x_);
}

void X11Window::handleEvent(const XEvent& event) {
  if (event.type != ConfigureNotify || event.xconfigure.window != window_) return;
  const uint32_t width = atLeastOne(uint32_t(event.xconfigure.width));
  const uint32_t height = atLeastOne(uint32_t(event.xconfigure.height));
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  if (resizeListener_) resizeListener_(width, height);
}

}  // namespace qd::framework
