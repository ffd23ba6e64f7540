/*
 * A test fixture that drives a DezazPipeline through a HeadlessSurface on the GPU test context,
 * with time given by a clock the test moves by hand. makeRenderer rebuilds the shared state, the
 * renderer and the surface together. step advances the clock one 30 fps tick and draws one frame,
 * and settle repeats step until a frame reports the scene unchanged.
 */
#pragma once
// A real renderer on the software GPU behind the headless surface, with a clock the test steps.

#include <memory>
#include <string_view>
#include <vector>

#include "dezaz/pipeline.h"
#include "framework/headless_surface.h"
#include "support/gpu_test.h"

namespace qd::test {

// Time is origin_ plus seconds_, so the renderer sees only the moves the test makes.
class SteppedClock final : public dezaz::FrameClock {
 public:
  Instant now() const override {
    return origin_ + std::chrono::duration_cast<MonotonicClock::duration>(
                         std::chrono::duration<double>(seconds_));
  }
  void advance(double seconds) { seconds_ += seconds; }
  void set(double seconds) { seconds_ = seconds; }
  double seconds() const { return seconds_; }

 private:
  Instant origin_ = MonotonicClock::now();
  double seconds_ = 0.0;
};

// Only the first passCount entries of passes are read.
inline std::vector<std::string_view> passLabels(const dezaz::FrameRecord& record) {
  std::vector<std::string_view> labels;
  for (int i = 0; i < record.passCount; ++i) labels.push_back(record.passes[size_t(i)].label);
  return labels;
}

class RenderTest : public GpuTest {
 protected:
  void SetUp() override { makeRenderer(96, 60); }

  void makeRenderer(uint32_t width, uint32_t height, float scale = 1.0f,
                    WGPUTextureFormat format = WGPUTextureFormat_BGRA8Unorm) {
    // The surface goes first because it was built holding a reference to the renderer.
    surface_.reset();
    renderer_.reset();
    state_ = std::make_shared<SharedState>(false);
    renderer_ = std::make_unique<dezaz::DezazPipeline>(state_, &clock_);
    surface_ = std::make_unique<framework::HeadlessSurface>(ctx(), *renderer_, width, height, scale,
                                                            format);
    surface_->prepare();
  }

  // One frame 1/30 s after the last.
  const dezaz::FrameRecord& step() {
    clock_.advance(1.0 / 30.0);
    surface_->frame(true);
    return renderer_->lastFrame();
  }

  // Steps until a frame leaves the scene as it was; that frame's record.
  const dezaz::FrameRecord& settle() {
    // At most 300 steps, ten seconds of clock time at 1/30 s each, before the test is failed.
    for (int i = 0; i < 300; ++i)
      if (!step().sceneDirty) return renderer_->lastFrame();
    ADD_FAILURE() << "the scene never settled";
    return renderer_->lastFrame();
  }

  // Declared first, so it is destroyed after the renderer that holds a pointer to it.
  SteppedClock clock_;
  std::shared_ptr<SharedState> state_;
  std::unique_ptr<dezaz::DezazPipeline> renderer_;
  std::unique_ptr<framework::HeadlessSurface> surface_;
};

}  // namespace qd::test
