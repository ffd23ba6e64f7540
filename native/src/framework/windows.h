#pragma once
// Windows kept in step with a reactive list of window descriptions, one per key, and the
// capability declaration that says which kinds and levels of window the application may open.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/displays.h"
#include "framework/reactive.h"

namespace qd::framework {

enum class WindowKind { Overlay, Normal };
enum class WindowLevel { DesktopIcon, Normal };

// What the application's capability declaration grants of windows and application requests.
// Anything the declaration does not mention is not granted.
struct Capabilities {
  // Throws std::invalid_argument when `json` is not a JSON object.
  static Capabilities parse(std::string_view json);
  bool allowsKind(WindowKind kind) const;
  bool allowsLevel(WindowLevel level) const;
  bool allowsApplicationRequests() const { return application; }

  std::set<WindowKind> kinds;
  std::set<WindowLevel> levels;
  bool overlay = false;  // overlay windows need both the kind and this grant
  bool application = false;
};

struct WindowDescription {
  std::string key;
  std::string title;
  WindowKind kind = WindowKind::Normal;
  WindowLevel level = WindowLevel::Normal;
  DisplayInfo display;
  uint32_t backgroundRgba = 0x000000ff;
  bool operator==(const WindowDescription&) const = default;
};

// One live window.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // The window's description changed (same key): follow it (frame, title, ...).
  virtual void update(const WindowDescription& description) = 0;
  // A property for the window's renderer ("epoch"); a window without one ignores it.
  virtual void setProperty(std::string /*key*/, int64_t /*value*/) {}
};

using WindowFactory = std::function<std::unique_ptr<WindowHost>(const WindowDescription&)>;

// UI thread. Builds windows from `descriptions`, re-read through an Effect: a new key gets a window
// from `factory`; a key that is gone loses its window; a key whose description changed gets
// update(); every other window is untouched. A description whose kind or level the capabilities do
// not grant is refused: no window, and one error logged when it first appears. Of descriptions
// sharing a key, the first counts.
//
// The windows follow the order of the descriptions, not of their keys: gone windows are destroyed
// first, then new ones are created and changed ones updated in list order. The desktop host takes
// the first window the application created as "the first wallpaper window", so the display list's
// first entry (the primary display) must get its window before the others.
class KeyedWindows {
 public:
  KeyedWindows(const Capabilities& caps,
               std::function<std::vector<WindowDescription>()> descriptions, WindowFactory factory);
  ~KeyedWindows();  // destroys every window
  KeyedWindows(const KeyedWindows&) = delete;
  KeyedWindows& operator=(const KeyedWindows&) = delete;

  size_t size() const { return windows_.size(); }
  WindowHost* find(std::string_view key) const;
  // The keys of the live windows in the order of the descriptions.
  std::vector<std::string> keys() const;
  // Refusals logged so far.
  size_t refusals() const { return refusals_; }

 private:
  struct Entry {
    WindowDescription description;
    std::unique_ptr<WindowHost> host;
  };
  void rebuild(std::vector<WindowDescription> descriptions);

  Capabilities caps_;
  std::function<std::vector<WindowDescription>()> descriptions_;
  WindowFactory factory_;
  std::vector<Entry> windows_;  // in the order of the descriptions; a handful, so searched in turn
  std::set<std::string> refused_;  // keys refused at the last rebuild
  size_t refusals_ = 0;
  std::unique_ptr<Effect> effect_;  // last member: stops re-running before the windows go
};

}  // namespace qd::framework
