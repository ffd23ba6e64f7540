#pragma once
// GPU time per render pass, from timestamp queries written at the beginning and end of each pass.
// For the offline renderer's profile: reading waits for the queue, so it has no place in a
// wallpaper's frame.

#include <array>
#include <cstdint>
#include <span>

#include "gpu/gpu_context.h"

namespace qd::gpu {

class PassTimestamps {
 public:
  static constexpr uint32_t kMaxPasses = 16;

  // The context's device must have been created with timestamp queries.
  explicit PassTimestamps(GpuContext& context);

  // Pass i writes queries 2i (beginning) and 2i + 1 (end).
  WGPUQuerySet querySet() const { return querySet_.get(); }

  // Resolves the first `passes` pairs of the work submitted so far and returns each pass's
  // duration in milliseconds. Waits for the queue.
  std::span<const double> read(uint32_t passes);

 private:
  GpuContext& context_;
  Handle<WGPUQuerySet> querySet_;
  Handle<WGPUBuffer> resolved_;
  std::array<double, kMaxPasses> durations_{};
};

}  // namespace qd::gpu
