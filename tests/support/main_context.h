#pragma once
// The test thread as a program's UI thread: GLib's default main context turned by the test, so
// the sources the code under test adds there (bus replies, X events, timers) run between checks.

#include <chrono>
#include <functional>

namespace qd::test {

// Runs whatever the default main context has ready until `done` holds; false once `timeout`
// has passed without it. The caller must own the context (the thread that made it, or one that
// acquired it).
bool pumpMainContextUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace qd::test
