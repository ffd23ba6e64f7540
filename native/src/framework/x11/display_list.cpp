/*
 * Builds the list of displays from the X server and keeps it current. readDisplays asks RandR 1.5
 * for its monitors, takes each monitor's refresh rate from the mode its first output's CRTC is
 * showing, and divides the pixel rectangles by the scale read fresh from the root window's
 * RESOURCE_MANAGER property. DisplayList reads once at construction, then selects RandR
 * notifications plus root ConfigureNotify and PropertyNotify events, and each such event calls
 * refresh, which re-reads the whole list into the signal. The destructor removes both handlers so
 * no event reaches a destroyed list.
 */
#include "framework/x11/display_list.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <string>
#include <string_view>

#include "desktop/quillmere_desktop.h"
#include "framework/main_loop.h"
#include "framework/x11/x11_connection.h"

namespace qd::framework {
namespace {

// Refresh rate reported whenever the real one cannot be found: no screen resources, no CRTC on the
// output, its mode missing from the table, or a mode whose rate comes out as zero.
constexpr double kUnknownRefreshHz = 60;

// Deleter that passes the pointer to the Xrandr free function given as a template argument, so the
// aliases below free each reply with the matching call on every return path.
template <class T, auto Free>
struct Freer {
  void operator()(T* pointer) const { Free(pointer); }
};
using Resources =
    std::unique_ptr<XRRScreenResources, Freer<XRRScreenResources, XRRFreeScreenResources>>;
using OutputInfo = std::unique_ptr<XRROutputInfo, Freer<XRROutputInfo, XRRFreeOutputInfo>>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, Freer<XRRCrtcInfo, XRRFreeCrtcInfo>>;

// Id for a display without a RandR output, derived from its name so the same name gives the same
// id on every read.
uint32_t hashName(std::string_view name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : name) hash = (hash ^ uint8_t(c)) * 16777619u;
  return hash;
}

// An empty string when the server gives no name; the Xlib text is freed after it is copied.
std::string atomName(Display* x, Atom atom) {
  char* text = XGetAtomName(x, atom);
  std::string name = text != nullptr ? text : "";
  if (text != nullptr) XFree(text);
  return name;
}

// The root window's RESOURCE_MANAGER as it is now (XResourceManagerString keeps the text read
// when the connection opened).
std::string rootResources(Display* x) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(x, "RESOURCE_MANAGER", False);
  // Reads up to 1<<20 32-bit units of the property; a failed read yields an empty text, which is
  // what the scale lookup then receives.
  if (XGetWindowProperty(x, DefaultRootWindow(x), property, 0, 1 << 20, False, XA_STRING, &type,
                         &format, &count, &remaining, &data) != Success)
    return {};
  // Only 8-bit data is taken as text; for format 8 count is the byte count, so the string is cut
  // at count rather than at a terminator.
  std::string text = data != nullptr && format == 8 ? std::string((char*)data, count) : "";
  if (data != nullptr) XFree(data);
  return text;
}

// Vertical rate = dot clock / (hTotal × lines per refresh). Example: dot clock 148500000, hTotal
// 2200, vTotal 1125 gives 148500000 / 2475000 = 60 Hz; the same mode flagged interlaced halves the
// lines and gives 120. A zero clock or total returns 0 instead of dividing.
double modeRate(const XRRModeInfo& mode) {
  double lines = mode.vTotal;
  if (mode.modeFlags & RR_DoubleScan) lines *= 2;
  if (mode.modeFlags & RR_Interlace) lines /= 2;
  if (mode.dotClock == 0 || mode.hTotal == 0 || lines <= 0) return 0;
  return double(mode.dotClock) / (double(mode.hTotal) * lines);
}

double outputRefresh(Display* x, XRRScreenResources* resources, RROutput output) {
  if (resources == nullptr) return kUnknownRefreshHz;
  const OutputInfo info(XRRGetOutputInfo(x, resources, output));
  if (!info || info->crtc == None) return kUnknownRefreshHz;
  const CrtcInfo crtc(XRRGetCrtcInfo(x, resources, info->crtc));
  if (!crtc) return kUnknownRefreshHz;
  // Finds the mode the CRTC is showing by its id in the resources' mode table.
  for (int i = 0; i < resources->nmode; ++i) {
    if (resources->modes[i].id != crtc->mode) continue;
    const double rate = modeRate(resources->modes[i]);
    return rate > 0 ? rate : kUnknownRefreshHz;
  }
  return kUnknownRefreshHz;
}

// Keeps the pixel rectangle and divides it by scale for logical units: at scale 2 a monitor at
// pixel x 3840 and 2560 wide becomes x 1920 and 1280 wide. Negative sizes are clamped to 0 before
// the unsigned cast.
DisplayInfo makeDisplay(uint32_t id, std::string name, int x, int y, int width, int height,
                        float scale, double refreshHz) {
  DisplayInfo info;
  info.id = id;
  info.name = std::move(name);
  info.pixelX = x;
  info.pixelY = y;
  info.pixelWidth = uint32_t(std::max(width, 0));
  info.pixelHeight = uint32_t(std::max(height, 0));
  info.scale = scale;
  info.x = float(x) / scale;
  info.y = float(y) / scale;
  info.width = float(info.pixelWidth) / scale;
  info.height = float(info.pixelHeight) / scale;
  info.refreshHz = refreshHz;
  return info;
}

}  // namespace

std::vector<DisplayInfo> readDisplays(Display* x) {
  // The scale comes from the root's current resources, so a later xrdb change takes effect on the
  // next read.
  const float scale = float(quillmere_scale_from_resources(rootResources(x).c_str()));
  const ::Window root = DefaultRootWindow(x);
  std::vector<DisplayInfo> displays;

  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5; an older server, or one without RandR, takes the single-screen
  // path below.
  const bool monitors = XRRQueryExtension(x, &eventBase, &errorBase) &&
                        XRRQueryVersion(x, &major, &minor) &&
                        (major > 1 || (major == 1 && minor >= 5));
  if (!monitors) {
    const int screen = DefaultScreen(x);
    displays.push_back(makeDisplay(hashName("screen"), "screen", 0, 0, DisplayWidth(x, screen),
                                   DisplayHeight(x, screen), scale, kUnknownRefreshHz));
    return displays;
  }

  int count = 0;
  // True asks for active monitors only. The screen resources are fetched once and shared by every
  // monitor's refresh lookup; if they fail, each lookup returns the fallback rate.
  XRRMonitorInfo* list = XRRGetMonitors(x, root, True, &count);
  const Resources resources(XRRGetScreenResourcesCurrent(x, root));
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& monitor = list[i];
    std::string name = atomName(x, monitor.name);
    const bool hasOutput = monitor.noutput > 0 && monitor.outputs != nullptr;
    // The first output's XID keeps a monitor's id stable across reads; a monitor with no outputs
    // is identified by the hash of its name.
    const uint32_t id = hasOutput ? uint32_t(monitor.outputs[0]) : hashName(name);
    const double refresh =
        hasOutput ? outputRefresh(x, resources.get(), monitor.outputs[0]) : kUnknownRefreshHz;
    DisplayInfo info = makeDisplay(id, std::move(name), monitor.x, monitor.y, monitor.width,
                                   monitor.height, scale, refresh);
    // A primary monitor is moved to the front; the others keep RandR's order.
    if (monitor.primary)
      displays.insert(displays.begin(), std::move(info));
    else
      displays.push_back(std::move(info));
  }
  if (list != nullptr) XRRFreeMonitors(list);
  return displays;
}

DisplayList::DisplayList(MainLoop&, X11Connection& connection)
    : connection_(connection), displays_(readDisplays(connection.display())) {
  Display* x = connection.display();
  const ::Window root = DefaultRootWindow(x);
  // Without RandR the handler below is still registered but never called, because route dispatches
  // RandR events only when the extension exists.
  if (connection.hasRandr()) {
    XRRSelectInput(x, root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
  randrHandler_ = connection.addRandrHandler([this](const XEvent&) { refresh(); });
  // Adding or removing a RandR monitor (xrandr --setmonitor) sends no RandR event, only a
  // ConfigureNotify of the root window. Xft.dpi may be set (xrdb) after the program started, as
  // a login session often does.
  XWindowAttributes attributes;
  // XSelectInput replaces this client's whole mask on the root, so the mask already selected is
  // read first and the two new bits are added to it, keeping other selections made on the same
  // connection.
  XGetWindowAttributes(x, root, &attributes);
  XSelectInput(x, root, attributes.your_event_mask | StructureNotifyMask | PropertyChangeMask);
  const Atom resourceManager = XInternAtom(x, "RESOURCE_MANAGER", False);
  // The connection keeps one handler per window, so this replaces any other root handler, and the
  // destructor removes whatever root handler is registered by then.
  connection.setWindowHandler(root, [this, resourceManager](const XEvent& event) {
    if (event.type == ConfigureNotify ||
        (event.type == PropertyNotify && event.xproperty.atom == resourceManager))
      refresh();
  });
  // Flushes the selections so events start arriving without waiting for a later request.
  XFlush(x);
}

DisplayList::~DisplayList() {
  connection_.removeRandrHandler(randrHandler_);
  connection_.removeWindowHandler(DefaultRootWindow(connection_.display()));
}

void DisplayList::refresh() {
  // Re-reads everything rather than applying the event's details; several events for one change
  // each cause a read, but only a list that differs notifies.
  displays_.set(readDisplays(connection_.display()));
}

}  // namespace qd::framework
