// The frame cap the power policy sets on battery, as the render thread applies it: a cheap
// renderer on a private Xvfb is held to the capped interval between frame starts, and lifting the
// cap lets it go back to the display's pace. Plus the interval rule on its own.

#include <chrono>

#include "framework/frame_pacing.h"
#include "framework/render_thread.h"
#include "surface_fixture.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;
using framework::PaceClock;
using framework::RenderThread;

TEST(FrameCap, TheCapLengthensTheIntervalAndNeverShortensIt) {
  struct Case {
    std::chrono::microseconds interval;
    uint32_t capHz;
    std::chrono::microseconds expected;
  };
  const Case cases[] = {
      {16667us, 0, 16667us},   // no cap: the display's interval
      {16667us, 20, 50000us},  // 60 Hz display capped at 20
      {6944us, 20, 50000us},   // 144 Hz display capped at 20
      {16667us, 60, 16667us},  // a cap at the display's rate changes nothing
      {100ms, 20, 100ms},      // a display slower than the cap keeps its own pace
      {16667us, 1, 1s},
  };
  for (const Case& c : cases) {
    const auto got = framework::cappedInterval(c.interval, c.capHz);
    const double micros = std::chrono::duration<double, std::micro>(got).count();
    EXPECT_NEAR(micros, double(c.expected.count()), 1.0)
        << c.interval.count() << " us at " << c.capHz << " Hz";
  }
}

class FrameCapRender : public SurfaceTest {
 protected:
  std::atomic<uint32_t> wake_{0};
  std::atomic<uint32_t> capHz_{20};
};

TEST_F(FrameCapRender, CappedFramesStartAtMostTwentyASecondAndTheLiftedCapIsFollowed) {
  constexpr uint32_t kWidth = 64, kHeight = 48;
  framework::X11Window window(x(), "t", displayAt(0, 0, kWidth, kHeight));
  auto shared = std::make_shared<ClearRenderer::Shared>();
  RenderThread::Options options;
  options.frameCapHz = &capHz_;
  RenderThread thread(&wake_, options);
  const auto id = thread.attach(framework::x11WindowSurface(x(), window.id()), kWidth, kHeight,
                                1.0f, 60.0, std::make_unique<ClearRenderer>(shared));
  ASSERT_TRUE(waitUntil([&] { return shared->renders.load() >= 12; }, 60s));
  {
    std::lock_guard lock(shared->mutex);
    const auto& spans = shared->spans;
    // From the second frame on every start is paced by the cap (the first by the attach). A frame
    // start is the renderer's, a little after the tick's; 2 ms covers that offset.
    for (size_t i = 1; i + 1 < spans.size(); ++i)
      EXPECT_GE(spans[i + 1].first - spans[i].first, 48ms) << "frame " << i;
  }

  // Lifted: the display's 60 Hz interval applies again, seen as soon as two frame starts come
  // closer than the cap allowed.
  capHz_.store(0);
  size_t seen = 0;
  EXPECT_TRUE(waitUntil(
      [&] {
        std::lock_guard lock(shared->mutex);
        const auto& spans = shared->spans;
        for (; seen + 1 < spans.size(); ++seen)
          if (spans[seen + 1].first - spans[seen].first < 40ms) return true;
        return false;
      },
      30s));
  thread.detach(id);
}

}  // namespace
}  // namespace qd::test
