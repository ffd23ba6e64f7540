/*
 * Tests MainLoop as the owner of the default GLib main context on the thread that builds it: which
 * thread counts as the UI thread, how post and invokeSync carry work there from other threads, how
 * quit requests and quit listeners settle the status that run returns, how open normal windows
 * keep it alive, and how its scheduler runs and cancels tasks. Most tests wrap the loop in
 * GuardedLoop, so a test whose quit never arrives ends after twenty seconds with status 99 and
 * fails its expected status instead of hanging.
 */
#include "framework/main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qd::framework {
namespace {

using namespace std::chrono_literals;

// A loop that ends by itself with status 99 should a test never quit it.
struct GuardedLoop {
  GuardedLoop() {
    // Armed at construction, so the guard is already pending when a test calls run; a test that
    // quits on time never reaches it.
    loop.scheduler().after(20s, [this] { loop.requestQuit(99); });
  }
  MainLoop loop;
};

TEST(MainLoop, OwnsTheDefaultContextOnItsThread) {
  GuardedLoop guarded;
  EXPECT_TRUE(guarded.loop.onUiThread());
  bool elsewhere = true;
  // onUiThread is judged per calling thread: the same loop answers false when asked from a fresh
  // thread.
  std::thread([&] { elsewhere = guarded.loop.onUiThread(); }).join();
  EXPECT_FALSE(elsewhere);
  // Nobody else can take the UI thread while this loop lives.
  std::string error;
  // Building a second MainLoop while this one lives must throw runtime_error; only the presence of
  // a message is checked, not its text.
  std::thread([&] {
    try {
      MainLoop second;
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  }).join();
  EXPECT_NE(error, "");
}

TEST(MainLoop, WorkFromOtherThreadsRunsOnTheUiThreadInOrder) {
  GuardedLoop guarded;
  MainLoop& loop = guarded.loop;
  std::vector<int> order;  // UI thread only
  bool allOnUi = true;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      loop.post([&, i] {
        // order and allOnUi are written only inside posted work, so only the UI thread touches
        // them; the worker reads order solely through invokeSync.
        allOnUi = allOnUi && loop.onUiThread();
        order.push_back(i);
      });
    }
    // invokeSync returns only when its work is done, after everything posted before it.
    int seen = -1;
    loop.invokeSync([&] { seen = int(order.size()); });
    EXPECT_EQ(seen, 3);
    // An exception thrown by the work on the UI thread is carried back and rethrown in the waiting
    // worker.
    EXPECT_THROW(loop.invokeSync([] { throw std::logic_error("from the UI thread"); }),
                 std::logic_error);
    loop.requestQuit(7);
  });
  EXPECT_EQ(loop.run(), 7);
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(allOnUi);
}

TEST(MainLoop, InvokeSyncOnTheUiThreadRunsDirectly) {
  GuardedLoop guarded;
  bool ran = false;
  // Called on the UI thread with no run in progress, so the work has to run inline; waiting would
  // block on a loop that is not dispatching.
  guarded.loop.invokeSync([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(MainLoop, QuitListenersRunOnceInOrderBeforeRunReturns) {
  GuardedLoop guarded;
  MainLoop& loop = guarded.loop;
  std::vector<std::string> calls;
  loop.addQuitListener([&] { calls.push_back("first"); });
  loop.addQuitListener(
      [&] { calls.push_back(loop.onUiThread() ? "second on ui" : "second elsewhere"); });
  // A smoke run requests quit on every tick until the loop ends: only the first counts.
  loop.scheduler().every(5ms, [&] { loop.requestQuit(3); });
  // A request made from another thread before run starts also counts; whichever of 4 or 3 lands
  // first decides the status, so the test accepts either.
  std::thread([&] { loop.requestQuit(4); }).join();
  const int status = loop.run();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second on ui"}));
  EXPECT_TRUE(status == 3 || status == 4) << status;
  EXPECT_TRUE(loop.quitting());
}

TEST(MainLoop, PostedWorkIsDroppedWithTheLoopAndReleasesWaiters) {
  std::atomic<bool> returned = false;
  std::thread waiter;
  {
    MainLoop loop;
    waiter = std::thread([&] {
      loop.invokeSync([] { FAIL() << "ran after the loop was gone"; });
      returned = true;
    });
    // The work has reached the UI thread's queue (checked, not run).
    while (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(returned);
  }
  // Leaving the scope destroyed the loop with the work still queued; it must be dropped unrun and
  // the waiter woken, or this join would hang.
  waiter.join();
  EXPECT_TRUE(returned);
}

TEST(MainLoop, LastNormalWindowQuitsUnlessKeptRunning) {
  // With keep false, closing the second of two windows at 10ms ends run with 0; with keep true,
  // the loop survives that and ends only by the quit(5) at 50ms.
  for (const bool keep : {false, true}) {
    GuardedLoop guarded;
    MainLoop& loop = guarded.loop;
    if (keep) loop.keepRunningWithoutWindows();
    loop.normalWindowOpened();
    loop.normalWindowOpened();
    loop.scheduler().after(5ms, [&] { loop.normalWindowClosed(); });
    loop.scheduler().after(10ms, [&] { loop.normalWindowClosed(); });
    if (keep) loop.scheduler().after(50ms, [&] { loop.requestQuit(5); });
    EXPECT_EQ(loop.run(), keep ? 5 : 0) << "keep running " << keep;
  }
}

TEST(MainLoopScheduler, TasksRunOnTheLoopAndCancelStopsThem) {
  GuardedLoop guarded;
  MainLoop& loop = guarded.loop;
  Scheduler& scheduler = loop.scheduler();
  int ticks = 0, onceRuns = 0, cancelledRuns = 0;
  std::vector<Instant> tickTimes;
  const Instant start = scheduler.clock().now();
  const auto cancelled = scheduler.after(30ms, [&] { ++cancelledRuns; });
  scheduler.after(15ms, [&] {
    ++onceRuns;
    scheduler.cancel(cancelled);
  });
  Scheduler::TaskId interval = 0;
  interval = scheduler.every(10ms, [&] {
    tickTimes.push_back(scheduler.clock().now());
    if (++ticks == 5) {
      // interval is captured by reference, so it holds the id by the first tick, and an interval
      // may cancel itself from inside its own callback.
      scheduler.cancel(interval);
      scheduler.after(40ms, [&] { loop.requestQuit(0); });
    }
  });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(onceRuns, 1);
  EXPECT_EQ(cancelledRuns, 0);
  // Never early: each run is at or after its due time.
  for (size_t i = 0; i < tickTimes.size(); ++i)
    EXPECT_GE(tickTimes[i] - start, (int(i) + 1) * 10ms) << "tick " << i;
}

}  // namespace
}  // namespace qd::framework
