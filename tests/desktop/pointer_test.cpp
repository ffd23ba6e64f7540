// The pointer relative to a display rectangle, and the shell's pointer thread, on a real server.

#include <thread>

#include "desktop/quillmere_desktop.h"
#include "host_fixture.h"
#include "lib/pointer_thread.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;

class PointerTest : public HostTest {
 protected:
  void warp(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }
};

struct EdgeCase {
  int pointerX, pointerY;
  double x, y, width, height;  // rectangle in points
  bool inside;
  double nx, ny;
};

TEST_F(PointerTest, EdgesCountLeftAndTopInsideRightAndBottomOutside) {
  startServer({});
  const EdgeCase cases[] = {
      {0, 0, 0, 0, 720, 450, true, 0, 0},                             // top-left corner
      {719, 449, 0, 0, 720, 450, true, 719.0 / 720, 449.0 / 450},     // last pixel inside
      {720, 100, 0, 0, 720, 450, false, 0, 0},                        // right edge
      {100, 450, 0, 0, 720, 450, false, 0, 0},                        // bottom edge
      {1000, 100, 0, 0, 720, 900, false, 0, 0},                       // on a second monitor
      {1000, 100, 720, 0, 720, 900, true, 280.0 / 720, 100.0 / 900},  // which is a rectangle too
      {100, 100, 0, 0, 0, 450, false, 0, 0},                          // zero width
      {100, 100, 0, 0, 720, -1, false, 0, 0},                         // negative height
  };
  for (const EdgeCase& c : cases) {
    warp(c.pointerX, c.pointerY);
    double nx = -1, ny = -1;
    EXPECT_EQ(quillmere_cursor_normalized(&nx, &ny, c.x, c.y, c.width, c.height), c.inside)
        << c.pointerX << "," << c.pointerY;
    if (c.inside) {
      EXPECT_DOUBLE_EQ(nx, c.nx);
      EXPECT_DOUBLE_EQ(ny, c.ny);
    } else {
      EXPECT_EQ(nx, -1);  // nothing written
    }
  }
  double nx = 0;
  EXPECT_FALSE(quillmere_cursor_normalized(&nx, nullptr, 0, 0, 720, 450));
}

TEST_F(PointerTest, PointsAreScaledPixels) {
  startServer({.dpi = 192});
  warp(720, 450);
  double nx = -1, ny = -1;
  ASSERT_TRUE(quillmere_cursor_normalized(&nx, &ny, 0, 0, 720, 450));
  EXPECT_DOUBLE_EQ(nx, 0.5);
  EXPECT_DOUBLE_EQ(ny, 0.5);
}

TEST_F(PointerTest, ThePointerThreadFollowsTheFirstDisplayWhileRendering) {
  startServer({});
  auto state = std::make_shared<SharedState>();
  auto bounds = std::make_shared<DisplayBoundsList>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto pointerIs = [&](float x, float y) {
    const auto p = state->pointer();
    return p && p->x == x && p->y == y;
  };
  warp(360, 225);
  std::thread thread = startPointerThread(state, bounds, stop);

  // No display yet: the pointer stays as it was (absent).
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(state->pointer());

  bounds->replace({{0, 0, 720, 450}, {720, 0, 720, 450}});
  EXPECT_TRUE(waitUntil([&] { return pointerIs(0.5f, 0.5f); }, 5s));
  warp(1000, 100);  // on the second display: absent
  EXPECT_TRUE(waitUntil([&] { return !state->pointer(); }, 5s));

  // Not rendering: the pointer is left alone.
  state->renderActive.store(false);
  std::this_thread::sleep_for(200ms);
  warp(180, 225);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(state->pointer());
  state->forceActive.store(true);
  EXPECT_TRUE(waitUntil([&] { return pointerIs(0.25f, 0.5f); }, 5s));

  stop->store(true);
  thread.join();
}

}  // namespace
}  // namespace qd::test
