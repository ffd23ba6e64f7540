#pragma once
// The rectangles of the displays, in the order of the framework's display list: refilled on the UI
// thread whenever that list changes, read by the pointer thread and the smoke run. One mutex,
// held only while the whole list is replaced or its first entry copied out.

#include <mutex>
#include <optional>
#include <vector>

namespace qd {

// Points, origin at the top left of the primary display, y downwards.
struct DisplayRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class DisplayBoundsList {
 public:
  void replace(std::vector<DisplayRect> rects);  // UI thread
  std::optional<DisplayRect> first() const;       // any thread
  std::vector<DisplayRect> all() const;           // any thread; tests and diagnostics

 private:
  mutable std::mutex mutex_;
  std::vector<DisplayRect> rects_;  // guarded by mutex_
};

}  // namespace qd
