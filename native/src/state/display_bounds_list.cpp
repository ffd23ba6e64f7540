/*
 * One mutex guards one vector: replace() swaps a new list in, and readers copy out the first entry
 * or the whole list.
 */
#include "state/display_bounds_list.h"

#include <utility>

namespace qd {

void DisplayBoundsList::replace(std::vector<DisplayRect> rects) {
  std::lock_guard lock(mutex_);
  rects_.swap(rects);
}

std::optional<DisplayRect> DisplayBoundsList::first() const {
  std::lock_guard lock(mutex_);
  if (rects_.empty()) return std::nullopt;
  return rects_.front();
}

std::vector<DisplayRect> DisplayBoundsList::all() const {
  std::lock_guard lock(mutex_);
  return rects_;
}

}  // namespace qd
