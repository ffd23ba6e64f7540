/*
 * Turns scenario JSON text into a list of ScenarioEvents sorted by time. parseScenario rejects
 * text over the size limit before parsing, then requires a top-level object with an "events"
 * array. It hands each element to readEvent, which fills one event or returns a reason, and the
 * first failure ends the parse with the event's index in the message. finiteFloat narrows every
 * coordinate and audio value, so nothing that overflows a float gets through.
 */
#include "lib/render_scenario.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace qd {
namespace {

// A JSON number that is still finite as a float (1e39 is a finite double but not a float).
std::optional<float> finiteFloat(const nlohmann::json& value) {
  // Non-numbers such as strings or booleans give nullopt, like out-of-range values do.
  if (!value.is_number()) return std::nullopt;
  const double wide = value.get<double>();
  // A double above float's largest value, for example 1e39, would become infinity when cast, so it
  // is refused here instead.
  if (!std::isfinite(wide) || std::abs(wide) > double(std::numeric_limits<float>::max()))
    return std::nullopt;
  return float(wide);
}

// Returns nothing on success and a reason otherwise. "pointer" is looked at first, so an object
// holding both keys is read as a pointer event and its "audio" is not looked at.
std::optional<std::string> readEvent(const nlohmann::json& e, ScenarioEvent* event) {
  if (!e.is_object() || !e.contains("t") || !e["t"].is_number())
    return "every event needs a number \"t\"";
  event->time = e["t"].get<double>();
  if (!std::isfinite(event->time) || event->time < 0) return "\"t\" must be 0 or more";
  if (e.contains("pointer")) {
    const auto& p = e["pointer"];
    // A null pointer leaves event->pointer empty with isAudio false, which is how an event records
    // that the pointer left.
    if (p.is_null()) return std::nullopt;
    if (!p.is_array() || p.size() != 2) return "\"pointer\" must be [x, y] or null";
    const auto x = finiteFloat(p[0]), y = finiteFloat(p[1]);
    if (!x || !y) return "\"pointer\" must hold two finite numbers";
    event->pointer = PointerPosition{*x, *y};
    return std::nullopt;
  }
  if (e.contains("audio")) {
    const auto& a = e["audio"];
    float values[AudioSample::kFloats];
    // The array length must equal AudioSample::kFloats exactly, with no padding or truncation.
    if (!a.is_array() || a.size() != std::size(values)) return "\"audio\" must hold six numbers";
    for (size_t i = 0; i < std::size(values); ++i) {
      const auto value = finiteFloat(a[i]);
      if (!value) return "\"audio\" must hold six finite numbers";
      values[i] = *value;
    }
    event->audio = AudioSample::fromFloats(values);
    event->isAudio = true;
    return std::nullopt;
  }
  return "an event needs \"pointer\" or \"audio\"";
}

}  // namespace

std::string scenarioTooLarge(std::uintmax_t bytes) {
  return std::to_string(bytes) + " bytes; a scenario file holds at most " +
         std::to_string(kMaxScenarioBytes);
}

bool parseScenario(std::string_view text, std::vector<ScenarioEvent>* events, std::string* error) {
  // Checked before parsing, so an oversized text never reaches the parser.
  if (text.size() > kMaxScenarioBytes) {
    *error = scenarioTooLarge(text.size());
    return false;
  }
  // With exceptions turned off, malformed text yields a discarded value instead of throwing.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) {
    *error = "not valid JSON";
    return false;
  }
  if (!json.is_object() || !json.contains("events") || !json["events"].is_array()) {
    *error = "expected an object with an \"events\" array";
    return false;
  }
  const auto& list = json["events"];
  // Cleared only once the top-level shape is accepted; if a later event fails, *events keeps the
  // events read before it.
  events->clear();
  events->reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    ScenarioEvent event;
    if (auto why = readEvent(list[i], &event)) {
      *error = "event " + std::to_string(i) + ": " + *why;
      return false;
    }
    events->push_back(event);
  }
  // A stable sort keeps the file's order among equal times, so two events both at t=1.0 stay in
  // the order they were written.
  std::stable_sort(events->begin(), events->end(),
                   [](const auto& a, const auto& b) { return a.time < b.time; });
  return true;
}

}  // namespace qd
