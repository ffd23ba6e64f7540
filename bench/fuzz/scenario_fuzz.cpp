// Any text as a render scenario: the parser either refuses it with a reason or returns events
// sorted by time whose every number the renderer can use.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/render_scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<qd::ScenarioEvent> events;
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!qd::parseScenario(text, &events, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  double previous = 0.0;
  for (const qd::ScenarioEvent& e : events) {
    if (!std::isfinite(e.time) || e.time < previous) std::abort();
    previous = e.time;
    if (e.pointer && (!std::isfinite(e.pointer->x) || !std::isfinite(e.pointer->y))) std::abort();
    if (e.isAudio &&
        !std::all_of(e.audio.begin(), e.audio.end(), [](float v) { return std::isfinite(v); }))
      std::abort();
  }
  return 0;
}
