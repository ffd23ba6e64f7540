// The render thread drawing into real windows on a private Xvfb with the software GPU: the
// window shows what the renderer draws, nothing is drawn (and the thread does not wake) while no
// surface needs a frame, a resize reconfigures, a lost device is replaced with the same picture,
// and a slow renderer is held to half the time.

#include <cstdlib>

#include "dezaz/pipeline.h"
#include "framework/headless_surface.h"
#include "framework/render_thread.h"
#include "surface_fixture.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;
using framework::RenderThread;

constexpr uint32_t kWidth = 192;
constexpr uint32_t kHeight = 120;

// Pixels whose channels differ by more than 2 levels.
int differingPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return int(std::max(a.size(), b.size()));
  int differing = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      if (std::abs(int((a[i] >> shift) & 0xff) - int((b[i] >> shift) & 0xff)) > 2) {
        ++differing;
        break;
      }
    }
  }
  return differing;
}

int litPixels(const std::vector<uint32_t>& pixels) {
  int lit = 0;
  for (uint32_t p : pixels)
    lit += 0.2126 * ((p >> 16) & 0xff) + 0.7152 * ((p >> 8) & 0xff) + 0.0722 * (p & 0xff) > 40.0;
  return lit;
}

// The renderer's first frame of the scene drawn without a window, as 0xRRGGBB.
std::vector<uint32_t> headlessFirstFrame(uint32_t width, uint32_t height) {
  std::string error;
  auto context = gpu::GpuContext::create({}, &error);
  EXPECT_TRUE(context) << error;
  if (!context) return {};
  auto state = std::make_shared<SharedState>(false);
  state->renderActive.store(false);
  dezaz::DezazPipeline renderer(state);
  framework::HeadlessSurface surface(*context, renderer, width, height, 1.0f,
                                     WGPUTextureFormat_BGRA8UnormSrgb);
  surface.prepare();
  surface.frame();
  surface.waitForGpu();
  const std::vector<uint8_t> bgra = surface.readPixels();
  std::vector<uint32_t> pixels;
  for (size_t i = 0; i + 3 < bgra.size(); i += 4)
    pixels.push_back(uint32_t(bgra[i + 2]) << 16 | uint32_t(bgra[i + 1]) << 8 | bgra[i]);
  return pixels;
}

class SurfaceRender : public SurfaceTest {
 protected:
  std::atomic<uint32_t> wake_{0};
  void bump() {
    wake_.fetch_add(1);
    wake_.notify_all();
  }
  // Waits until the window shows `expected` within two levels (a present lands a moment after
  // the frame counts as presented).
  bool windowShows(::Window window, const std::vector<uint32_t>& expected, int* differing) {
    return waitUntil(
        [&] {
          *differing = differingPixels(windowPixels(window, kWidth, kHeight), expected);
          return *differing == 0;
        },
        20s, 50ms);
  }
};

TEST_F(SurfaceRender, WindowShowsTheSceneAsRenderedWithoutAWindowAndRecoversItAfterDeviceLoss) {
  const std::vector<uint32_t> expected = headlessFirstFrame(kWidth, kHeight);
  ASSERT_GT(litPixels(expected), 0) << "the glass should show";

  auto state = std::make_shared<SharedState>(false);
  state->renderActive.store(false);  // one frame, then nothing needs another
  framework::X11Window window(x(), "Quillmere Wallpaper: test", displayAt(0, 0, kWidth, kHeight));
  RenderThread thread(&state->renderWake);
  const auto id = thread.attach(framework::x11WindowSurface(x(), window.id()), kWidth, kHeight,
                                1.0f, 60.0, std::make_unique<dezaz::DezazPipeline>(state));
  int differing = -1;
  ASSERT_TRUE(windowShows(window.id(), expected, &differing)) << differing << " pixels differ";
  EXPECT_EQ(thread.framesPresented(), 1u);
  EXPECT_EQ(thread.stats(id)->format, WGPUTextureFormat_BGRA8UnormSrgb);

  // Wipe the window so only a new frame can bring the picture back.
  XClearWindow(x(), window.id());
  XSync(x(), False);
  ASSERT_EQ(litPixels(windowPixels(window.id(), kWidth, kHeight)), 0);
  thread.forceDeviceLoss();
  ASSERT_TRUE(waitUntil([&] { return thread.framesPresented() == 2; }, 60s));
  EXPECT_EQ(thread.devicesCreated(), 2u);
  EXPECT_TRUE(windowShows(window.id(), expected, &differing)) << differing << " pixels differ";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(thread.framesPresented(), 2u) << "the settled scene needs no further frame";
  thread.detach(id);
}

// Losses in a row, each answered by a new device on the instance and adapter the thread already
// has; and the same where the runtime refuses a further device on that adapter, so every
// recovery starts over with a new instance. Counted, not timed.
TEST_F(SurfaceRender, RepeatedLossesRecoverOnTheKeptAdapterOrOnANewInstanceWhereItIsRefused) {
  const std::vector<uint32_t> expected = headlessFirstFrame(kWidth, kHeight);
  ASSERT_GT(litPixels(expected), 0);
  struct Case {
    bool refuseAdapterReuse;
    int losses;
  };
  for (const Case& c : {Case{false, 4}, Case{true, 2}}) {
    SCOPED_TRACE(c.refuseAdapterReuse ? "adapter reuse refused" : "adapter kept");
    auto state = std::make_shared<SharedState>(false);
    state->renderActive.store(false);
    framework::X11Window window(x(), "Quillmere Wallpaper: test", displayAt(0, 0, kWidth, kHeight));
    RenderThread thread(&state->renderWake, {.refuseAdapterReuse = c.refuseAdapterReuse});
    const auto id = thread.attach(framework::x11WindowSurface(x(), window.id()), kWidth, kHeight,
                                  1.0f, 60.0, std::make_unique<dezaz::DezazPipeline>(state));
    ASSERT_TRUE(waitUntil([&] { return thread.framesPresented() == 1; }, 60s));
    EXPECT_FALSE(thread.lastRecovery().has_value());
    for (int loss = 1; loss <= c.losses; ++loss) {
      SCOPED_TRACE("loss " + std::to_string(loss));
      XClearWindow(x(), window.id());
      XSync(x(), False);
      thread.forceDeviceLoss();
      ASSERT_TRUE(waitUntil([&] { return thread.framesPresented() == uint64_t(loss) + 1; }, 60s));
      int differing = -1;
      EXPECT_TRUE(windowShows(window.id(), expected, &differing)) << differing << " pixels differ";
      EXPECT_EQ(thread.devicesCreated(), uint64_t(loss) + 1);
      EXPECT_EQ(thread.instancesCreated(), c.refuseAdapterReuse ? uint64_t(loss) + 1 : 1u);
      ASSERT_TRUE(waitUntil([&] { return thread.lastRecovery().has_value(); }, 20s));
      EXPECT_EQ(thread.lastRecovery()->keptAdapter, !c.refuseAdapterReuse);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(thread.framesPresented(), uint64_t(c.losses) + 1) << "one frame per device";
    thread.detach(id);
  }
}

TEST_F(SurfaceRender, NothingIsRenderedAndTheThreadSleepsWhileNoSurfaceNeedsAFrame) {
  framework::X11Window window(x(), "t", displayAt(0, 0, kWidth, kHeight));
  auto shared = std::make_shared<ClearRenderer::Shared>();
  shared->wantFrames.store(false);
  RenderThread thread(&wake_);
  const auto id = thread.attach(framework::x11WindowSurface(x(), window.id()), kWidth, kHeight,
                                1.0f, 60.0, std::make_unique<ClearRenderer>(shared));
  ASSERT_TRUE(waitUntil([&] { return shared->prepares.load() == 1; }, 30s));
  // Counted, not timed: past the pass that prepared the renderer, at most the one that finds
  // nothing to do; a thread that kept waking would pass again and again in the window.
  const uint64_t passes = thread.loopPasses();
  std::this_thread::sleep_for(700ms);
  EXPECT_LE(thread.loopPasses(), passes + 1) << "the thread woke with nothing to do";
  EXPECT_EQ(shared->renders.load(), 0);
  EXPECT_EQ(thread.framesPresented(), 0u);

  shared->wantFrames.store(true);
  bump();
  ASSERT_TRUE(waitUntil([&] { return shared->renders.load() >= 5; }, 30s));
  // The clear colour (0, 0.5, 1) through the sRGB surface.
  ASSERT_TRUE(waitUntil([&] { return windowPixels(window.id(), kWidth, kHeight)[0] == 0x00bcff; },
                        20s, 50ms))
      << std::hex << windowPixels(window.id(), kWidth, kHeight)[0];

  // From here at most the frame already begun is rendered, and the loop passes once to find
  // nothing wanted, once more if the bump lands while that pass looks.
  shared->wantFrames.store(false);
  const int renders = shared->renders.load();
  const uint64_t quietPasses = thread.loopPasses();
  bump();
  std::this_thread::sleep_for(700ms);
  EXPECT_LE(shared->renders.load(), renders + 1);
  EXPECT_LE(thread.loopPasses(), quietPasses + 2);
  thread.detach(id);
}

TEST_F(SurfaceRender, OneThreadServesEveryWindowAndPassesPropertiesOn) {
  framework::X11Window left(x(), "left", displayAt(0, 0, kWidth, kHeight));
  framework::X11Window right(x(), "right", displayAt(kWidth, 0, kWidth, kHeight));
  auto leftShared = std::make_shared<ClearRenderer::Shared>();
  auto rightShared = std::make_shared<ClearRenderer::Shared>();
  RenderThread thread(&wake_);
  const auto leftId = thread.attach(framework::x11WindowSurface(x(), left.id()), kWidth, kHeight,
                                    1.0f, 60.0, std::make_unique<ClearRenderer>(leftShared));
  const auto rightId = thread.attach(framework::x11WindowSurface(x(), right.id()), kWidth, kHeight,
                                     1.0f, 144.0, std::make_unique<ClearRenderer>(rightShared));
  ASSERT_TRUE(waitUntil(
      [&] { return leftShared->renders.load() >= 3 && rightShared->renders.load() >= 3; }, 30s));
  thread.setProperty(rightId, "epoch", 7);
  ASSERT_TRUE(waitUntil([&] { return rightShared->epoch.load() == 7; }, 10s));
  EXPECT_EQ(leftShared->epoch.load(), -1);

  thread.detach(leftId);
  EXPECT_EQ(leftShared->releases.load(), 1);
  const int leftRenders = leftShared->renders.load();
  const int rightRenders = rightShared->renders.load();
  ASSERT_TRUE(waitUntil([&] { return rightShared->renders.load() >= rightRenders + 3; }, 30s));
  EXPECT_EQ(leftShared->renders.load(), leftRenders);
  thread.detach(rightId);
}

TEST_F(SurfaceRender, ResizeReconfiguresTheSurfaceToTheWindowsNewSize) {
  framework::X11Window window(x(), "t", displayAt(0, 0, kWidth, kHeight));
  auto shared = std::make_shared<ClearRenderer::Shared>();
  RenderThread thread(&wake_);
  const auto id = thread.attach(framework::x11WindowSurface(x(), window.id()), kWidth, kHeight,
                                1.0f, 60.0, std::make_unique<ClearRenderer>(shared));
  ASSERT_TRUE(waitUntil([&] { return thread.stats(id)->framesPresented > 0; }, 30s));
  EXPECT_EQ(thread.stats(id)->textureWidth, kWidth);
  EXPECT_EQ(thread.stats(id)->textureHeight, kHeight);

  window.onResize([&](uint32_t w, uint32_t h) { thread.resize(id, w, h, 1.0f); });
  window.setFrame(displayAt(0, 0, 256, 100));
  ASSERT_TRUE(dispatchWindowEventsUntil(window,
                                        [&] {
                                          const auto stats = thread.stats(id);
                                          return stats->textureWidth == 256 &&
                                                 stats->textureHeight == 100;
                                        }))
      << thread.stats(id)->textureWidth << " x " << thread.stats(id)->textureHeight;
  // The whole new area is drawn, not only the old one.
  ASSERT_TRUE(waitUntil(
      [&] {
        XImage* image = XGetImage(x(), window.id(), 255, 99, 1, 1, AllPlanes, ZPixmap);
        const unsigned long pixel = image ? XGetPixel(image, 0, 0) : 0;
        if (image) XDestroyImage(image);
        return (pixel & 0xffffff) == 0x00bcff;
      },
      20s, 50ms));
  thread.detach(id);
}

TEST_F(SurfaceRender, SlowFramesKeepTheThreadBusyAtMostHalfTheTime) {
  framework::X11Window window(x(), "t", displayAt(0, 0, kWidth, kHeight));
  auto shared = std::make_shared<ClearRenderer::Shared>();
  shared->cost = 30ms;  // twice the 60 Hz interval would allow
  RenderThread thread(&wake_);
  const auto id = thread.attach(framework::x11WindowSurface(x(), window.id()), kWidth, kHeight,
                                1.0f, 60.0, std::make_unique<ClearRenderer>(shared));
  ASSERT_TRUE(waitUntil([&] { return shared->renders.load() >= 12; }, 60s));
  thread.detach(id);
  std::lock_guard lock(shared->mutex);
  const auto& spans = shared->spans;
  std::chrono::steady_clock::duration busy{};
  for (size_t i = 0; i + 1 < spans.size(); ++i) {
    const auto frameBusy = spans[i].second - spans[i].first;
    busy += frameBusy;
    // Holds whatever the machine's speed: the pause follows the measured cost.
    EXPECT_GE(spans[i + 1].first - spans[i].first, 2 * frameBusy) << "frame " << i;
  }
  const auto span = spans.back().first - spans.front().first;
  EXPECT_LE(std::chrono::duration<double>(busy) / std::chrono::duration<double>(span), 0.5);
}

}  // namespace
}  // namespace qd::test
