/*
 * Turns GPU timestamp query pairs into per-pass durations in milliseconds. Pass i owns query 2i
 * (begin) and query 2i+1 (end) in a set of 2·kMaxPasses; read() resolves the first 2·passes
 * queries into a buffer, submits that copy, reads the buffer back through readBuffer and fills
 * durations_.
 */
#include "gpu/pass_timestamps.h"

#include <algorithm>
#include <cstring>

#include "gpu/readback.h"

namespace qd::gpu {

PassTimestamps::PassTimestamps(GpuContext& context) : context_(context) {
  WGPUQuerySetDescriptor desc = {};
  desc.label = toStringView("quillmere.pass_timestamps");
  desc.type = WGPUQueryType_Timestamp;
  desc.count = 2 * kMaxPasses;
  querySet_.reset(wgpuDeviceCreateQuerySet(context.device(), &desc));
  WGPUBufferDescriptor buffer = {};
  buffer.label = toStringView("quillmere.pass_timestamps_resolved");
  buffer.usage = WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc;
  buffer.size = 2 * kMaxPasses * sizeof(uint64_t);
  resolved_.reset(wgpuDeviceCreateBuffer(context.device(), &buffer));
}

std::span<const double> PassTimestamps::read(uint32_t passes) {
  // The count is clamped to the set's size, and zero returns an empty span without submitting
  // anything.
  passes = std::min(passes, kMaxPasses);
  if (passes == 0) return {};
  Handle<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(context_.device(), nullptr));
  wgpuCommandEncoderResolveQuerySet(encoder.get(), querySet_.get(), 0, 2 * passes, resolved_.get(),
                                    0);
  Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer list[] = {commands.get()};
  wgpuQueueSubmit(context_.queue(), 1, list);
  const auto bytes = readBuffer(context_, resolved_.get(), 0, 2 * passes * sizeof(uint64_t));
  for (uint32_t i = 0; i < passes; ++i) {
    uint64_t begin = 0, end = 0;
    // A short readback leaves begin and end at zero, so that pass reads 0.0. Example: begin
    // 1,000,000 and end 3,500,000 give 2.5.
    if (bytes.size() >= (2 * i + 2) * sizeof(uint64_t)) {
      std::memcpy(&begin, &bytes[2 * i * sizeof(uint64_t)], sizeof begin);
      std::memcpy(&end, &bytes[(2 * i + 1) * sizeof(uint64_t)], sizeof end);
    }
    // A counter that went backwards (a reset between the two writes) reads as no time.
    durations_[i] = end > begin ? double(end - begin) / 1e6 : 0.0;
  }
  // The span points into durations_, so the next read() overwrites what it shows.
  return {durations_.data(), passes};
}

}  // namespace qd::gpu
