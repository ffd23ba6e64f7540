#pragma once
// A private Xvfb, an Xlib connection usable from the render thread, and the software GPU's runtime
// directory, shared by a suite of window-surface tests; plus a renderer whose every frame is a
// known colour and a known cost.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/x11/window_surface.h"
#include "framework/x11/x11_window.h"
#include "support/child_process.h"
#include "support/x_server.h"
// Xlib last: its macros (None, Bool, Status) would break the declarations above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qd::test {

class SurfaceTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    runtimeDir_ = std::make_unique<ScratchDir>();
    setenv("XDG_RUNTIME_DIR", runtimeDir_->path().c_str(), 1);
    server_ = std::make_unique<XServer>();
    std::string why;
    ASSERT_TRUE(server_->start({}, &why)) << why;
    XInitThreads();
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
  }
  static void TearDownTestSuite() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    server_.reset();
    runtimeDir_.reset();
  }

 protected:
  static Display* x() { return display_; }

  static framework::DisplayInfo displayAt(int x, int y, uint32_t width, uint32_t height) {
    framework::DisplayInfo info;
    info.pixelX = x;
    info.pixelY = y;
    info.pixelWidth = width;
    info.pixelHeight = height;
    info.width = float(width);
    info.height = float(height);
    return info;
  }

  // Reads the window's events into it until the predicate holds.
  static bool dispatchWindowEventsUntil(
      framework::X11Window& window, const std::function<bool()>& done,
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return waitUntil(
        [&] {
          while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            window.handleEvent(event);
          }
          return done();
        },
        timeout);
  }

  // The window's pixels as 0xRRGGBB, row by row.
  static std::vector<uint32_t> windowPixels(::Window window, uint32_t width, uint32_t height) {
    std::vector<uint32_t> pixels;
    XImage* image = XGetImage(display_, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.reserve(size_t(width) * height);
    for (uint32_t row = 0; row < height; ++row)
      for (uint32_t column = 0; column < width; ++column)
        pixels.push_back(uint32_t(XGetPixel(image, int(column), int(row))) & 0xffffff);
    XDestroyImage(image);
    return pixels;
  }

 private:
  static inline std::unique_ptr<ScratchDir> runtimeDir_;
  static inline std::unique_ptr<XServer> server_;
  static inline Display* display_ = nullptr;
};

// Clears the surface to one colour; its frames cost at least `cost` of CPU-side time. Counts its
// calls and notes when each render started and ended (any thread may read them).
class ClearRenderer final : public framework::SurfaceRenderer {
 public:
  struct Shared {
    std::atomic<bool> wantFrames{true};
    std::atomic<int> renders{0};
    std::atomic<int> prepares{0};
    std::atomic<int> releases{0};
    std::atomic<float> lastScale{0.0f};
    std::atomic<int64_t> epoch{-1};
    std::chrono::milliseconds cost{0};
    std::mutex mutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point,
                          std::chrono::steady_clock::time_point>>
        spans;  // guarded by mutex
  };
  explicit ClearRenderer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  void release() override { ++shared_->releases; }
  void prepare(WGPUDevice, WGPUQueue) override { ++shared_->prepares; }
  void propertyChanged(std::string_view key, int64_t value) override {
    if (key == "epoch") shared_->epoch.store(value);
  }
  void propertyChanged(std::string_view, double) override {}
  bool needsFrame() const override { return shared_->wantFrames.load(); }
  void render(const gpu::FrameContext& frame) override {
    const auto start = std::chrono::steady_clock::now();
    shared_->lastScale.store(frame.scaleFactor);
    WGPURenderPassColorAttachment color = {};
    color.view = frame.surfaceView;
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
    color.clearValue = {0.0, 0.5, 1.0, 1.0};
    WGPURenderPassDescriptor desc = {};
    desc.colorAttachmentCount = 1;
    desc.colorAttachments = &color;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(frame.encoder, &desc);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    if (shared_->cost.count() > 0) std::this_thread::sleep_until(start + shared_->cost);
    ++shared_->renders;
    std::lock_guard lock(shared_->mutex);
    shared_->spans.emplace_back(start, std::chrono::steady_clock::now());
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace qd::test
