#pragma once
// The smoke run: a scripted check of the real wallpaper on the real desktop. On its own thread it
// waits for the first frame, checks that the window covers its display at native pixel density,
// checks that a simulated switch pauses and resumes rendering, captures five hover states and
// six beat-driven frames as PNG files, measures the frame cadence, writes "report.json" and asks
// the application to quit. It meets the rest of the program only through the SharedState, the
// display bounds list, two activity flags and the wallpaper host's C functions.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "state/display_bounds_list.h"
#include "state/shared_state.h"

namespace qd {

// The wallpaper host's calls the script makes (the platform's); tests put fakes here. Called on
// the script's thread.
struct SmokeHost {
  std::function<int32_t()> pinWallpapers;
  std::function<int32_t()> wallpaperLevel;
  std::function<bool(double* x, double* y, double* width, double* height)> wallpaperBounds;
};

struct SmokeContext {
  std::filesystem::path dir;
  std::shared_ptr<SharedState> state;
  std::shared_ptr<DisplayBoundsList> bounds;
  std::atomic<bool>& simulateSwitch;  // activity flag: the activity loop starts a switch pause
  std::atomic<bool>& quitRequested;   // activity flag: raised once the report is written
  SmokeHost host;
};

// Where the script's waits go. The defaults are the monotonic clock and real sleeps; tests run
// the script on a virtual clock. The audio feeder keeps real time whatever is set here: the
// renderer compares the snapshot's stamp with its own monotonic clock.
struct SmokeTiming {
  std::function<Instant()> now = [] { return MonotonicClock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// Runs the whole script on the calling thread (the program's background thread). Returns nothing
// when every check passed and the report is written (quitRequested is then set), else the
// failure message; after a failure nothing of the later steps has happened.
std::optional<std::string> runSmokeScript(const SmokeContext& context,
                                          const SmokeTiming& timing = {});

// The synthetic music of the orbit phase at t seconds: 125 beats per minute, a strong steady
// beat and a slowly swinging brightness, in the order of the audio sample.
AudioSample syntheticAudioSample(float t);

// Stores the synthetic sample into the snapshot every `period` from its start until stopped.
// Started and joined by the script around the cadence and orbit phases; stops and joins when
// destroyed, so a failing capture never leaves it running.
class AudioFeeder {
 public:
  // Throws std::system_error when the thread cannot be started.
  explicit AudioFeeder(std::shared_ptr<SharedState> state,
                       std::chrono::milliseconds period = std::chrono::milliseconds(32));
  ~AudioFeeder();
  AudioFeeder(const AudioFeeder&) = delete;
  AudioFeeder& operator=(const AudioFeeder&) = delete;
  void stop();  // raises the stop flag and waits for the thread to end

 private:
  std::atomic<bool> stop_{false};  // written by the script's thread, read by the feeder
  std::thread thread_;
};

}  // namespace qd
