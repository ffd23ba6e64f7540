#pragma once
// The time source of the UI thread's tasks, replaceable so tests drive time deterministically.

#include <chrono>

namespace qd::framework {

// The monotonic clock's instants (the same type as qd::Instant).
using Instant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// std::chrono::steady_clock. Thread-safe.
Clock& systemClock();

}  // namespace qd::framework
