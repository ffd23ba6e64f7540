/*
 * Adapts DezazPipeline to the SurfaceRenderer interface that a GPU window surface drives. Each
 * override forwards straight to the one pipeline it owns, so release, the expected surface format,
 * prepare, property changes, the needsFrame query and render all reach the pipeline unchanged.
 * Calls must come from the render thread, the same as the pipeline's.
 */
#pragma once
// The wallpaper's renderer as a window surface hosts it: DezazPipeline behind the five
// operations. Render thread only, like the pipeline itself.

#include <memory>

#include "dezaz/pipeline.h"
#include "framework/gpu_surface.h"

namespace qd::framework {

class DezazSurfaceRenderer final : public SurfaceRenderer {
 public:
  // The shared state moves into the pipeline. The frame clock defaults to null and is passed
  // through unchanged to the pipeline.
  explicit DezazSurfaceRenderer(std::shared_ptr<SharedState> state,
                                const dezaz::FrameClock* clock = nullptr)
      : pipeline_(std::move(state), clock) {}

  void release() override { pipeline_.release(); }
  void expectSurfaceFormat(WGPUTextureFormat format) override {
    pipeline_.expectSurfaceFormat(format);
  }
  void prepare(WGPUDevice device, WGPUQueue queue) override { pipeline_.prepare(device, queue); }
  void propertyChanged(std::string_view key, int64_t value) override {
    pipeline_.propertyChanged(key, value);
  }
  void propertyChanged(std::string_view key, double value) override {
    pipeline_.propertyChanged(key, value);
  }
  bool needsFrame() const override { return pipeline_.needsFrame(); }
  void render(const dezaz::FrameContext& frame) override { pipeline_.render(frame); }

  // Read-only access to the wrapped pipeline, for callers that need more than the SurfaceRenderer
  // operations.
  const dezaz::DezazPipeline& pipeline() const { return pipeline_; }

 private:
  dezaz::DezazPipeline pipeline_;
};

}  // namespace qd::framework
