#include "desktop/main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>

namespace qd::desktop {
namespace {

struct SyncCall {
  void (*work)(void*);
  void* data;
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false;  // guarded by mutex
};

gboolean runAsync(gpointer work) {
  reinterpret_cast<void (*)()>(work)();
  return G_SOURCE_REMOVE;
}

gboolean runSync(gpointer data) {
  auto* call = static_cast<SyncCall*>(data);
  call->work(call->data);
  // Notified under the lock: the waiter owns `call` on its stack and may return, destroying it,
  // as soon as it sees `done`, so nothing here may touch it after the lock is released.
  std::lock_guard lock(call->mutex);
  call->done = true;
  call->doneChanged.notify_all();
  return G_SOURCE_REMOVE;
}

void post(GSourceFunc function, gpointer data) {
  GSource* idle = g_idle_source_new();
  g_source_set_priority(idle, G_PRIORITY_DEFAULT);
  g_source_set_callback(idle, function, data, nullptr);
  g_source_attach(idle, g_main_context_default());
  g_source_unref(idle);
}

}  // namespace

bool onMainThread() {
  return g_main_context_is_owner(g_main_context_default());
}

void runOnMainThreadAsync(void (*work)()) {
  if (onMainThread()) {
    work();
    return;
  }
  post(runAsync, reinterpret_cast<gpointer>(work));
}

void runOnMainThreadSync(void (*work)(void*), void* data) {
  if (onMainThread()) {
    work(data);
    return;
  }
  GMainContext* context = g_main_context_default();
  if (g_main_context_acquire(context)) {
    work(data);
    g_main_context_release(context);
    return;
  }
  SyncCall call{work, data, {}, {}, false};
  post(runSync, &call);
  std::unique_lock lock(call.mutex);
  call.doneChanged.wait(lock, [&] { return call.done; });
}

}  // namespace qd::desktop
