#include "framework/scheduler.h"

#include <glib.h>

#include <utility>

namespace qd::framework {

Instant nextIntervalDue(Instant due, std::chrono::milliseconds period, Instant started) {
  const Instant next = due + period;
  // Keeping the phase after a run that started a whole period late would make the next run due
  // at once: that is the burst the rule exists to prevent.
  return next > started ? next : started + period;
}

// ---- MainLoopScheduler ----------------------------------------------------------------------

struct MainLoopScheduler::Task {
  MainLoopScheduler* owner = nullptr;
  TaskId id = 0;
  GSource* source = nullptr;
  Instant due;
  std::chrono::milliseconds period{0};
  std::function<void()> run;
};

namespace {

// GLib's monotonic time and steady_clock are both CLOCK_MONOTONIC on Linux, in microseconds here.
gint64 monotonicMicros(Instant instant) {
  return std::chrono::duration_cast<std::chrono::microseconds>(instant.time_since_epoch()).count();
}

gboolean dispatchTask(GSource* source, GSourceFunc, gpointer data) {
  // Hold the task: it may cancel itself (and so leave the owner's table) while it runs.
  auto task = *static_cast<std::shared_ptr<MainLoopScheduler::Task>*>(data);
  const Instant started = systemClock().now();
  task->run();
  if (task->owner == nullptr) return G_SOURCE_REMOVE;  // cancelled while running
  if (task->period.count() == 0) {
    task->owner->cancel(task->id);
    return G_SOURCE_REMOVE;
  }
  task->due = nextIntervalDue(task->due, task->period, started);
  g_source_set_ready_time(source, monotonicMicros(task->due));
  return G_SOURCE_CONTINUE;
}

// Only dispatch: a ready time alone wakes the source, so prepare and check are not needed.
GSourceFuncs taskFuncs = {nullptr, nullptr, dispatchTask, nullptr, nullptr, nullptr};

}  // namespace

MainLoopScheduler::~MainLoopScheduler() {
  while (!tasks_.empty()) cancel(tasks_.begin()->first);
}

Scheduler::TaskId MainLoopScheduler::schedule(std::chrono::milliseconds delay,
                                              std::chrono::milliseconds period,
                                              std::function<void()> run) {
  auto task = std::make_shared<Task>();
  task->owner = this;
  task->id = nextId_++;
  task->due = systemClock().now() + delay;
  task->period = period;
  task->run = std::move(run);
  task->source = g_source_new(&taskFuncs, sizeof(GSource));
  g_source_set_ready_time(task->source, monotonicMicros(task->due));
  g_source_set_callback(task->source, nullptr, new std::shared_ptr<Task>(task),
                        [](gpointer data) { delete static_cast<std::shared_ptr<Task>*>(data); });
  g_source_attach(task->source, g_main_context_default());
  tasks_.emplace(task->id, task);
  return task->id;
}

void MainLoopScheduler::cancel(TaskId id) {
  const auto it = tasks_.find(id);
  if (it == tasks_.end()) return;
  const std::shared_ptr<Task> task = std::move(it->second);
  tasks_.erase(it);
  task->owner = nullptr;
  g_source_destroy(task->source);
  g_source_unref(task->source);
}

// ---- ManualScheduler ------------------------------------------------------------------------

Scheduler::TaskId ManualScheduler::schedule(std::chrono::milliseconds delay,
                                            std::chrono::milliseconds period,
                                            std::function<void()> task) {
  const TaskId id = nextId_++;
  tasks_.emplace(id, Task{clock_.at + delay, period,
                          std::make_shared<std::function<void()>>(std::move(task))});
  return id;
}

void ManualScheduler::cancel(TaskId id) {
  tasks_.erase(id);
}

void ManualScheduler::advance(std::chrono::milliseconds by) {
  const Instant target = clock_.at + by;
  for (;;) {
    auto next = tasks_.end();
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (it->second.due <= target && (next == tasks_.end() || it->second.due < next->second.due))
        next = it;
    }
    if (next == tasks_.end()) break;
    const TaskId id = next->first;
    const Task task = next->second;
    if (task.due > clock_.at) clock_.at = task.due;
    const Instant started = clock_.at;
    if (task.period.count() == 0) tasks_.erase(next);
    (*task.run)();
    const auto still = tasks_.find(id);
    if (still != tasks_.end()) still->second.due = nextIntervalDue(task.due, task.period, started);
  }
  clock_.at = target;
}

}  // namespace qd::framework
