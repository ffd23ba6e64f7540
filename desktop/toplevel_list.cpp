/*
 * Keeps the foreign-toplevel list's events as plain state in a fixed table of entries, found by a
 * linear search on the handle id. states() and the output calls fill an entry's pending side,
 * done() copies it to the current side and tracks the active toplevel, and covers() answers per
 * output name from the current side only. Removals move the last entry into the gap, so the
 * table's order is not kept.
 */
#include "desktop/toplevel_list.h"

#include <cstring>

namespace qd::desktop {

// Starts with every flag false; repeated or unknown values change nothing.
ToplevelStates decodeToplevelStates(const uint32_t* values, size_t count) {
  ToplevelStates states;
  for (size_t i = 0; i < count; ++i) {
    switch (values[i]) {
      case kToplevelMaximized:
        states.maximized = true;
        break;
      case kToplevelMinimized:
        states.minimized = true;
        break;
      case kToplevelActivated:
        states.activated = true;
        break;
      case kToplevelFullscreen:
        states.fullscreen = true;
        break;
      default:
        break;
    }
  }
  return states;
}

// With `add`, a miss appends a zeroed entry; id 0 and a full table give null instead.
ToplevelList::Entry* ToplevelList::find(Id toplevel, bool add) {
  for (size_t i = 0; i < count_; ++i)
    if (entries_[i].id == toplevel) return &entries_[i];
  // Toplevels beyond the table are not followed: they cover nothing.
  if (!add || toplevel == 0 || count_ == kMaxToplevels) return nullptr;
  Entry& entry = entries_[count_++];
  entry = Entry{};
  entry.id = toplevel;
  return &entry;
}

void ToplevelList::states(Id toplevel, const ToplevelStates& states) {
  if (Entry* entry = find(toplevel, true)) entry->pending = states;
}

void ToplevelList::outputEnter(Id toplevel, const char* output) {
  Entry* entry = find(toplevel, true);
  if (entry == nullptr || output == nullptr) return;
  for (size_t i = 0; i < entry->outputCount; ++i)
    if (std::strncmp(entry->outputs[i], output, kMaxName - 1) == 0) return;
  if (entry->outputCount == kMaxOutputsEach) return;
  // The copy stops one byte short, so the zeroed last byte still ends the name.
  std::strncpy(entry->outputs[entry->outputCount++], output, kMaxName - 1);
}

void ToplevelList::outputLeave(Id toplevel, const char* output) {
  Entry* entry = find(toplevel, false);
  if (entry == nullptr || output == nullptr) return;
  for (size_t i = 0; i < entry->outputCount; ++i) {
    if (std::strncmp(entry->outputs[i], output, kMaxName - 1) != 0) continue;
    // The last name moves into the freed slot, so the list's order is not kept.
    std::memcpy(entry->outputs[i], entry->outputs[entry->outputCount - 1], kMaxName);
    --entry->outputCount;
    return;
  }
}

bool ToplevelList::done(Id toplevel) {
  Entry* entry = find(toplevel, false);
  if (entry == nullptr) return false;
  entry->current = entry->pending;
  // Example: A is activated first, so nothing is seen yet and false is returned. B activated next
  // returns true. A further done on B returns false.
  if (!entry->current.activated || active_ == toplevel) return false;
  // The first active toplevel seen is where the desktop already was, not a switch.
  const bool switched = seenActive_;
  seenActive_ = true;
  active_ = toplevel;
  return switched;
}

void ToplevelList::closed(Id toplevel) {
  for (size_t i = 0; i < count_; ++i) {
    if (entries_[i].id != toplevel) continue;
    // Clearing active_ leaves seenActive_ set, so the next toplevel to become active counts as a
    // switch.
    entries_[i] = entries_[--count_];
    break;
  }
  if (active_ == toplevel) active_ = 0;
}

bool ToplevelList::covers(const char* output) const {
  if (output == nullptr) return false;
  for (size_t i = 0; i < count_; ++i) {
    const Entry& entry = entries_[i];
    const ToplevelStates& s = entry.current;
    // Only a toplevel that is full-screen or maximised, and not minimised, counts.
    if (s.minimized || !(s.fullscreen || s.maximized)) continue;
    for (size_t o = 0; o < entry.outputCount; ++o)
      if (std::strncmp(entry.outputs[o], output, kMaxName - 1) == 0) return true;
  }
  return false;
}

}  // namespace qd::desktop
