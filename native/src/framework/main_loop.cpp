/*
 * Runs the UI thread on GLib's default main context, which the constructor acquires for the thread
 * that builds the loop. post() wraps work in an idle GSource attached to that context. posted_
 * holds each source's creation reference until dispatchPosted or the destructor drops it.
 * invokeSync is built on post() and blocks on a condition variable. requestQuit posts finishQuit,
 * which runs the quit listeners once and stops the loop that run() iterates.
 */
#include "framework/main_loop.h"

#include <glib.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <stdexcept>

namespace qd::framework {

struct MainLoop::Posted {
  MainLoop* loop;
  GSource* source;
  std::function<void()> work;
};

MainLoop::MainLoop() {
  // Acquiring fails when another thread already owns the context, and the constructor then throws
  // before any loop is made.
  if (!g_main_context_acquire(g_main_context_default()))
    throw std::runtime_error("the GLib default main context belongs to another thread");
  loop_ = g_main_loop_new(g_main_context_default(), FALSE);
}

MainLoop::~MainLoop() {
  std::unordered_set<GSource*> pending;
  {
    std::lock_guard lock(postedMutex_);
    // Swapping under the lock leaves posted_ empty, so each source is unreferenced here or in
    // dispatchPosted, never in both.
    pending.swap(posted_);
  }
  // Destroying a source frees its work, which releases anyone waiting in invokeSync.
  for (GSource* source : pending) {
    g_source_destroy(source);
    // Destroying detaches the source; the unref then drops the creation reference that posted_ was
    // holding.
    g_source_unref(source);
  }
  g_main_loop_unref(loop_);
  g_main_context_release(g_main_context_default());
}

bool MainLoop::onUiThread() const {
  return g_main_context_is_owner(g_main_context_default());
}

int MainLoop::dispatchPosted(void* data) {
  auto* posted = static_cast<Posted*>(data);
  {
    std::lock_guard lock(posted->loop->postedMutex_);
    // erase returns 1 only while the source is still in posted_, so its creation reference is
    // dropped exactly once.
    if (posted->loop->posted_.erase(posted->source) == 1) g_source_unref(posted->source);
  }
  // The work runs outside the lock, so it may call post() itself without deadlocking.
  posted->work();
  // Each posted work runs once; removing the source frees the Posted through the destroy notify
  // set in post().
  return G_SOURCE_REMOVE;
}

void MainLoop::post(std::function<void()> work) {
  GSource* source = g_idle_source_new();
  // Default priority: posted work is as urgent as the events and timers it answers.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* posted = new Posted{this, source, std::move(work)};
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(&MainLoop::dispatchPosted), posted,
                        [](gpointer data) { delete static_cast<Posted*>(data); });
  std::lock_guard lock(postedMutex_);
  posted_.insert(source);  // keeps the creation reference until dispatched or dropped
  g_source_attach(source, g_main_context_default());
}

void MainLoop::invokeSync(std::function<void()> work) {
  if (onUiThread()) {
    // On the UI thread the work runs inline. Posting and then waiting here would block the only
    // thread that can dispatch it.
    work();
    return;
  }
  struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;
  };
  // Signals completion when the posted work is freed: after it ran, or when it was dropped.
  struct Signaller {
    std::shared_ptr<Completion> completion;
    ~Signaller() {
      std::lock_guard lock(completion->mutex);
      completion->finished = true;
      completion->done.notify_all();
    }
  };
  auto completion = std::make_shared<Completion>();
  // The Signaller lives inside the posted lambda, so its destructor runs when the Posted is
  // deleted. That happens after the work ran or when the source was destroyed unrun, and the
  // waiter wakes in either case.
  auto signaller = std::shared_ptr<Signaller>(new Signaller{completion});
  post([work = std::move(work), signaller = std::move(signaller)]() mutable {
    try {
      work();
    } catch (...) {
      // An exception is caught here rather than passing through the GLib callback, and it is
      // rethrown on the waiting thread.
      signaller->completion->error = std::current_exception();
    }
  });
  std::unique_lock lock(completion->mutex);
  completion->done.wait(lock, [&] { return completion->finished; });
  // Dropped work leaves error empty, so invokeSync then returns normally without the work having
  // run.
  if (completion->error) std::rethrow_exception(completion->error);
}

void MainLoop::requestQuit(int exitStatus) {
  post([this, exitStatus] { finishQuit(exitStatus); });
}

void MainLoop::addQuitListener(std::function<void()> listener) {
  quitListeners_.push_back(std::move(listener));
}

void MainLoop::finishQuit(int exitStatus) {
  // Repeated quit requests stop here, so the listeners run once and the first exit status wins.
  if (quitting_) return;
  quitting_ = true;
  exitStatus_ = exitStatus;
  for (auto& listener : quitListeners_) listener();
  g_main_loop_quit(loop_);
}

void MainLoop::normalWindowClosed() {
  // For example, with two normal windows and no keep-running request, the second close brings the
  // count to 0 and posts a quit with status 0.
  if (--normalWindows_ == 0 && !keepRunning_) requestQuit(0);
}

int MainLoop::run() {
  // If a quit was already served before run(), the loop is not entered and the stored status is
  // returned at once.
  if (!quitting_) g_main_loop_run(loop_);
  return exitStatus_;
}

}  // namespace qd::framework
