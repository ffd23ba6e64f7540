/*
 * Supplies the process-wide Clock that reads std::chrono::steady_clock.
 */
#include "framework/clock.h"

namespace qd::framework {
namespace {

class SteadyClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Clock& systemClock() {
  // A function-local static, so it is built once, on first use, with thread-safe initialization.
  static SteadyClock clock;
  return clock;
}

}  // namespace qd::framework
