#pragma once
// One-shot and interval tasks on the UI thread. Every method is UI thread only, and every task runs
// there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "framework/clock.h"

namespace qd::framework {

class Scheduler {
 public:
  using TaskId = uint64_t;
  virtual ~Scheduler() = default;
  virtual const Clock& clock() const = 0;
  // Runs `task` once, `delay` from now.
  virtual TaskId after(std::chrono::milliseconds delay, std::function<void()> task) {
    return schedule(delay, std::chrono::milliseconds(0), std::move(task));
  }
  // First run `period` from now; later runs keep the original phase, except that a run which
  // starts a whole period or more late is not made up: the next one is then due `period` after
  // the late run started, so a blocked UI thread never causes a burst.
  virtual TaskId every(std::chrono::milliseconds period, std::function<void()> task) {
    return schedule(period, period, std::move(task));
  }
  // Unknown or finished ids are ignored. A task may cancel itself while it runs.
  virtual void cancel(TaskId id) = 0;

 protected:
  // First run `delay` from now; then every `period`, or never again when it is zero.
  virtual TaskId schedule(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                          std::function<void()> task) = 0;
};

// When an interval task that was due at `due` and started at `started` runs next.
Instant nextIntervalDue(Instant due, std::chrono::milliseconds period, Instant started);

// GLib sources on the default main context; the owner must be the thread that iterates it.
class MainLoopScheduler final : public Scheduler {
 public:
  MainLoopScheduler() = default;
  ~MainLoopScheduler() override;  // cancels every task
  MainLoopScheduler(const MainLoopScheduler&) = delete;
  MainLoopScheduler& operator=(const MainLoopScheduler&) = delete;

  const Clock& clock() const override { return systemClock(); }
  void cancel(TaskId id) override;
  size_t pending() const { return tasks_.size(); }

  struct Task;

 private:
  TaskId schedule(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                  std::function<void()> task) override;

  TaskId nextId_ = 1;
  std::map<TaskId, std::shared_ptr<Task>> tasks_;
};

// For tests: a clock that moves only when told. Tasks due at the same instant run in the order
// they were scheduled.
class ManualScheduler final : public Scheduler {
 public:
  explicit ManualScheduler(Instant start = Instant{} + std::chrono::hours(1)) : clock_(start) {}

  const Clock& clock() const override { return clock_; }
  void cancel(TaskId id) override;

  // Moves the clock forward, running every task that falls due in due order with now() at its due
  // time (or, for a task already overdue, at the current time).
  void advance(std::chrono::milliseconds by);
  // Moves the clock without running anything, as a blocked UI thread would experience.
  void stall(std::chrono::milliseconds by) { clock_.at += by; }
  // Runs what is due now.
  void runDue() { advance(std::chrono::milliseconds(0)); }
  size_t pending() const { return tasks_.size(); }

 private:
  struct ManualClock final : Clock {
    explicit ManualClock(Instant start) : at(start) {}
    Instant now() const override { return at; }
    Instant at;
  };
  struct Task {
    Instant due;
    std::chrono::milliseconds period;  // zero for a one-shot task
    std::shared_ptr<std::function<void()>> run;
  };

  TaskId schedule(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                  std::function<void()> task) override;

  ManualClock clock_;
  TaskId nextId_ = 1;
  std::map<TaskId, Task> tasks_;
};

}  // namespace qd::framework
