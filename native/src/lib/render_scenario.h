#pragma once
// The scenario file of `quillmere-dedad render`: a timed list of pointer positions and audio
// samples to feed the renderer, read from JSON.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/shared_state.h"

namespace qd {

struct ScenarioEvent {
  double time = 0.0;  // seconds from the start of the clip
  bool isAudio = false;
  std::optional<PointerPosition> pointer;  // when !isAudio; absent: the pointer left
  AudioSample audio{};                     // when isAudio
};

// About 700 000 events, over three hours at a hand-written pace of one event every 16 ms.
// Parsing holds the whole document in memory at about twelve times its size, so a limit on the
// text is what keeps a runaway file from taking gigabytes.
inline constexpr std::size_t kMaxScenarioBytes = 32u << 20;

// Parses `{"events": [{"t": S, "pointer": [x, y] | null} | {"t": S, "audio": [six numbers]}]}`.
// Every number must be finite once narrowed to what the renderer uses. Events may come in any
// order; the result is sorted by time, keeping the file's order among equal times. Returns false
// with a one-line reason in *error, also for a text longer than kMaxScenarioBytes.
bool parseScenario(std::string_view text, std::vector<ScenarioEvent>* events, std::string* error);

// The reason given for a scenario of `bytes` bytes beyond kMaxScenarioBytes.
std::string scenarioTooLarge(std::uintmax_t bytes);

}  // namespace qd
