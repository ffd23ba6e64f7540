/*
 * Combines what each visibility source says into one answer. Every output entry carries a bit per
 * source hiding it, and one more mask holds the sources hiding everything. setWallpaperOutputs
 * marks the outputs that carry a wallpaper and drops entries no one refers to. The frame-probe
 * entry point rewrites the wallpaper outputs and its own bits, then publishes, which raises an
 * occlusion event only when the answer changes.
 */
#include "desktop/visibility_sources.h"

#include <cstring>

#include "desktop/host_state.h"
#include "desktop/watcher.h"

namespace qd::desktop {
namespace {

// One bit per source; Count is small enough to fit a uint32_t.
constexpr uint32_t bit(VisibilitySource source) {
  return 1u << unsigned(source);
}

}  // namespace

VisibilitySources::Output* VisibilitySources::find(const char* name, bool add) {
  // Null or empty names are never stored, so such outputs are never hidden.
  if (name == nullptr || *name == 0) return nullptr;
  for (size_t i = 0; i < count_; ++i)
    if (std::strncmp(outputs_[i].name, name, kMaxName - 1) == 0) return &outputs_[i];
  if (!add || count_ == kMaxOutputs) return nullptr;
  Output& added = outputs_[count_++];
  added = Output{};
  std::strncpy(added.name, name, kMaxName - 1);
  return &added;
}

void VisibilitySources::setWallpaperOutputs(const char* const* names, size_t count) {
  // Every mark is cleared and then set again from `names`. Entries that are neither a wallpaper
  // output nor hidden by any source are then dropped.
  for (size_t i = 0; i < count_; ++i) outputs_[i].wallpaper = false;
  anyWallpaperOutput_ = false;
  for (size_t i = 0; i < count; ++i) {
    if (Output* output = find(names[i], true)) {
      output->wallpaper = true;
      anyWallpaperOutput_ = true;
    }
  }
  // Outputs nobody speaks of any more make room for new ones.
  size_t kept = 0;
  for (size_t i = 0; i < count_; ++i)
    if (outputs_[i].wallpaper || outputs_[i].hiddenBy != 0) outputs_[kept++] = outputs_[i];
  count_ = kept;
}

void VisibilitySources::setHidden(VisibilitySource source, const char* output, bool hidden) {
  // A report of "not hidden" for an output not in the table does not use up a slot.
  Output* entry = find(output, hidden);
  if (entry == nullptr) return;
  if (hidden)
    entry->hiddenBy |= bit(source);
  else
    entry->hiddenBy &= ~bit(source);
}

void VisibilitySources::setHiddenEverywhere(VisibilitySource source, bool hidden) {
  if (hidden)
    hiddenEverywhere_ |= bit(source);
  else
    hiddenEverywhere_ &= ~bit(source);
}

void VisibilitySources::forget(VisibilitySource source) {
  setHiddenEverywhere(source, false);
  for (size_t i = 0; i < count_; ++i) outputs_[i].hiddenBy &= ~bit(source);
}

bool VisibilitySources::anyVisible() const {
  if (hiddenEverywhere_ != 0) return false;
  // Example: outputs A (wallpaper, hidden by Sway) and B (wallpaper, no bits) give true; set B's
  // power bit and the answer is false.
  if (!anyWallpaperOutput_) return true;
  for (size_t i = 0; i < count_; ++i)
    if (outputs_[i].wallpaper && outputs_[i].hiddenBy == 0) return true;
  return false;
}

VisibilitySources& visibilitySources() {
  static VisibilitySources sources;  // main thread only
  return sources;
}

void publishVisibility() {
  const bool visible = visibilitySources().anyVisible();
  // exchange stores the new answer and returns the old one, so the event fires on a change only.
  if (anyVisible.exchange(visible) != visible) deliverEvent(QUILLMERE_EVENT_OCCLUSION);
}

}  // namespace qd::desktop

extern "C" void quillmere_report_frame_probes(const char* const* outputs, const bool* answered,
                                              size_t count) {
  using namespace qd::desktop;
  VisibilitySources& sources = visibilitySources();
  // The outputs are marked first, so the probe bits below land on entries that are already kept;
  // an unanswered probe hides its output.
  sources.setWallpaperOutputs(outputs, count);
  for (size_t i = 0; i < count; ++i)
    sources.setHidden(VisibilitySource::FrameProbe, outputs[i], !answered[i]);
  publishVisibility();
}
