/*
 * Tests the scheduler's timing rules through ManualScheduler, whose clock moves only by advance
 * and stall, so runs can be checked to the millisecond. Recorder's mark returns a callback that
 * logs each run as whole milliseconds since the Recorder was made. The tests cover interval phase,
 * the single catch-up run after a stall, nextIntervalDue on its own, the order of one-shots due at
 * the same instant, and cancellation, including from inside a task.
 */
#include "framework/scheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace qd::framework {
namespace {

using namespace std::chrono_literals;

// Run times in milliseconds since the scheduler's start.
struct Recorder {
  explicit Recorder(ManualScheduler& s) : scheduler(s), start(s.clock().now()) {}
  std::function<void()> mark() {
    return [this] { runs.push_back(int((scheduler.clock().now() - start) / 1ms)); };
  }
  ManualScheduler& scheduler;
  Instant start;
  std::vector<int> runs;
};

TEST(ManualScheduler, IntervalRunsOnTimeAndKeepsItsPhase) {
  ManualScheduler scheduler;
  Recorder recorder(scheduler);
  scheduler.every(50ms, recorder.mark());
  scheduler.advance(49ms);
  EXPECT_TRUE(recorder.runs.empty());
  scheduler.advance(151ms);
  EXPECT_EQ(recorder.runs, (std::vector<int>{50, 100, 150, 200}));
}

TEST(ManualScheduler, StalledThreadGivesOneLateRunThenTheNextAPeriodLater) {
  ManualScheduler scheduler;
  Recorder recorder(scheduler);
  scheduler.every(50ms, recorder.mark());
  scheduler.advance(50ms);
  scheduler.stall(300ms);  // the UI thread is blocked: nothing runs
  EXPECT_EQ(recorder.runs, (std::vector<int>{50}));
  // stall moves the clock without running anything; runDue then runs the overdue interval once at
  // 350 and sets its next due to 400 rather than replaying the missed 100 to 300.
  scheduler.runDue();  // one run when the thread is free, no burst of five
  EXPECT_EQ(recorder.runs, (std::vector<int>{50, 350}));
  scheduler.advance(49ms);
  EXPECT_EQ(recorder.runs.size(), 2u);
  scheduler.advance(1ms);
  EXPECT_EQ(recorder.runs, (std::vector<int>{50, 350, 400}));
}

TEST(NextIntervalDue, SlightlyLateKeepsPhaseWhollyLateRestarts) {
  const Instant t0{};
  struct Case {
    int due, started, expected;
  };
  // Worked: due 50 started 60 or 99 is less than a period late, so the next stays on the 50ms grid
  // at 100; started 100 is a whole period late, so the next is started plus period, 150; started
  // 350 gives 400.
  for (const Case c : {Case{50, 50, 100}, Case{50, 60, 100}, Case{50, 99, 100}, Case{50, 100, 150},
                       Case{50, 350, 400}}) {
    EXPECT_EQ(nextIntervalDue(t0 + c.due * 1ms, 50ms, t0 + c.started * 1ms), t0 + c.expected * 1ms)
        << "due " << c.due << " started " << c.started;
  }
}

TEST(ManualScheduler, OneShotsRunInDueOrderWithTheirOwnTime) {
  ManualScheduler scheduler;
  Recorder recorder(scheduler);
  scheduler.after(220ms, recorder.mark());
  scheduler.after(40ms, recorder.mark());
  scheduler.after(40ms, [&] { recorder.runs.push_back(-1); });  // same instant: scheduling order
  scheduler.advance(1s);
  EXPECT_EQ(recorder.runs, (std::vector<int>{40, -1, 220}));
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST(ManualScheduler, CancelStopsATaskAndIgnoresUnknownIds) {
  ManualScheduler scheduler;
  Recorder recorder(scheduler);
  const auto interval = scheduler.every(50ms, recorder.mark());
  const auto once = scheduler.after(80ms, recorder.mark());
  scheduler.advance(60ms);
  scheduler.cancel(interval);
  scheduler.cancel(once);
  scheduler.cancel(once);
  scheduler.cancel(12345);
  scheduler.advance(1s);
  EXPECT_EQ(recorder.runs, (std::vector<int>{50}));
}

TEST(ManualScheduler, TaskMayCancelItselfAndScheduleOthers) {
  ManualScheduler scheduler;
  Recorder recorder(scheduler);
  Scheduler::TaskId self = 0;
  int runs = 0;
  self = scheduler.every(50ms, [&] {
    if (++runs == 2) {
      scheduler.cancel(self);
      scheduler.after(10ms, recorder.mark());
    }
  });
  scheduler.advance(1s);
  EXPECT_EQ(runs, 2);
  // The interval ran at 50 and 100, cancelled itself on the second run, and the one-shot it
  // scheduled ran 10ms later, at 110.
  EXPECT_EQ(recorder.runs, (std::vector<int>{110}));
}

}  // namespace
}  // namespace qd::framework
