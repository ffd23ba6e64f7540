#pragma once
// The UI thread: GLib's default main context, owned by the thread that constructs the MainLoop for
// as long as it lives. Signals, effects, tasks and quit listeners all run on it; other threads
// reach it through post() and invokeSync().

#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "framework/scheduler.h"

typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace qd::framework {

class MainLoop {
 public:
  // Throws std::runtime_error when another thread owns the default main context.
  MainLoop();
  // Work posted but not yet run is dropped (an invokeSync waiting for it returns).
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Any thread.
  bool onUiThread() const;
  // Any thread: runs `work` later on the UI thread, in the order posted.
  void post(std::function<void()> work);
  // Any thread: runs `work` on the UI thread and returns when it is done (directly when already
  // there). An exception thrown by `work` is rethrown here. Never call it from a thread the UI
  // thread waits for.
  void invokeSync(std::function<void()> work);
  // Any thread: the quit listeners run once, in registration order, on the UI thread; then run()
  // returns `exitStatus`. Later requests change nothing.
  void requestQuit(int exitStatus = 0);
  // UI thread.
  void addQuitListener(std::function<void()> listener);

  // UI thread. The application-level request to keep running with no normal window open: the
  // loop then ends only on requestQuit(). Without it, closing the last normal window quits.
  void keepRunningWithoutWindows() { keepRunning_ = true; }
  bool keepsRunningWithoutWindows() const { return keepRunning_; }
  void normalWindowOpened() { ++normalWindows_; }
  void normalWindowClosed();

  // UI thread: iterates the main context until a quit request has been served; returns its status.
  int run();
  bool quitting() const { return quitting_; }

  // UI thread: tasks on this loop.
  Scheduler& scheduler() { return scheduler_; }

 private:
  struct Posted;
  void finishQuit(int exitStatus);
  static int dispatchPosted(void* data);

  GMainLoop* loop_ = nullptr;
  MainLoopScheduler scheduler_;

  std::mutex postedMutex_;
  std::unordered_set<GSource*> posted_;  // guarded by postedMutex_: posted, not yet dispatched

  // UI thread only.
  std::vector<std::function<void()>> quitListeners_;
  bool quitting_ = false;
  int exitStatus_ = 0;
  bool keepRunning_ = false;
  int normalWindows_ = 0;
};

}  // namespace qd::framework
