/*
 * Runs the render subcommand. It parses the options, opens a GPU device with timestamp queries
 * requested, and drives the wallpaper renderer through a simulated clock one frame at a time. For
 * each frame a Scenario writes that instant's pointer or audio into the shared state, a capture is
 * requested when due, and the frame is encoded and then waited on so that CPU and GPU times can be
 * measured apart. Per-frame timings and, when available, per-pass GPU times are gathered into
 * summary.json in the output directory. A directory created by this run is removed again if the
 * run fails.
 */
#include "lib/render_command.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_write.h"
#include "dezaz/pipeline.h"
#include "framework/headless_surface.h"
#include "gpu/gpu_context.h"
#include "gpu/pass_timestamps.h"
#include "lib/hover_points.h"
#include "lib/render_scenario.h"
#include "state/shared_state.h"

namespace qd {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kUsage =
    "usage: quillmere-dedad render --out DIR [--size WxH] [--scale S]\n"
    "                              [--scenario idle|hover|music|FILE.json] [--seconds T]\n"
    "                              [--fps F] [--capture-every N] [--profile]\n"
    "Renders the wallpaper offline with a simulated clock. Frames are written as\n"
    "DIR/frame-NNNN.png (every Nth frame, and always the last), DIR/summary.json holds\n"
    "per-frame timings and, where the adapter has timestamp queries, the median GPU\n"
    "time of every pass. --profile also prints that table.\n"
    "Defaults: 1440x900 pixels, scale 1, music, 3 s, 30 fps.\n"
    "A scenario file is {\"events\": [{\"t\": S, \"pointer\": [x, y] | null} |\n"
    "                                {\"t\": S, \"audio\": [beats, strength, period, level,\n"
    "                                                     flux, brightness]}]}\n"
    "in any order, with finite numbers only, at most 32 MiB.\n";

// The defaults match the usage text; parseOptions overwrites only the options that are given.
struct Options {
  fs::path out;
  uint32_t width = 1440;
  uint32_t height = 900;
  float scale = 1.0f;
  std::string scenario = "music";
  std::vector<ScenarioEvent> events;  // scenario file only
  double seconds = 3.0;
  double fps = 30.0;
  uint32_t captureEvery = 0;  // 0: the last frame only
  bool profile = false;
};

// Thrown by the parsers and caught in runRenderCommand, which prints it with the usage text and
// returns 2.
struct UsageError {
  std::string message;
};

// The whole text must be one finite number: "2.5" is accepted, while "2.5s", "inf" and "nan" are
// refused.
double parseNumber(std::string_view option, std::string_view text) {
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    throw UsageError{std::string(option) + ": not a finite number: " + std::string(text)};
  return value;
}

// from_chars reports out-of-range input as an error, so "5000000000" fails instead of wrapping,
// and a leading '-' is refused too.
uint32_t parseCount(std::string_view option, std::string_view text, uint32_t min, uint32_t max) {
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
    throw UsageError{std::string(option) + ": expected a whole number from " + std::to_string(min) +
                     " to " + std::to_string(max) + ", got " + std::string(text)};
  return value;
}

std::vector<ScenarioEvent> readScenarioFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  // A path that opens but names a directory is refused; the error_code overload keeps is_directory
  // from throwing.
  if (!in || fs::is_directory(path, ec)) throw UsageError{"--scenario: cannot read " + path};
  // Refused before reading: the size alone decides, whatever the file holds.
  if (const auto bytes = fs::file_size(path, ec); !ec && bytes > kMaxScenarioBytes)
    throw UsageError{"--scenario: " + path + ": " + scenarioTooLarge(bytes)};
  // When file_size fails, the check above is skipped and the whole file is still read into memory
  // for parseScenario.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<ScenarioEvent> events;
  std::string error;
  if (!parseScenario(text, &events, &error)) throw UsageError{"--scenario: " + path + ": " + error};
  return events;
}

// Options come in any order and a repeated option overrides the earlier one. Every option except
// --profile consumes the next argument, whatever that argument looks like.
Options parseOptions(int argc, char** argv) {
  Options options;
  bool haveOut = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--profile") {
      options.profile = true;
      continue;
    }
    // A trailing "--fps" with nothing after it ends here instead of reading past argv.
    if (i + 1 >= argc) throw UsageError{std::string(option) + ": missing value"};
    const std::string_view value = argv[++i];
    if (option == "--out") {
      options.out = std::string(value);
      // An empty value does not satisfy the required check below.
      haveOut = !value.empty();
    } else if (option == "--size") {
      // Splits at the first 'x': "1920x1080" gives 1920 and 1080, while "1920x" or "x1080" fails
      // in parseCount on the empty side.
      const auto x = value.find('x');
      if (x == std::string_view::npos)
        throw UsageError{"--size: expected WxH, got " + std::string(value)};
      // The upper bound is the device's, checked once the device is open.
      const uint32_t most = std::numeric_limits<uint32_t>::max();
      options.width = parseCount("--size", value.substr(0, x), 1, most);
      options.height = parseCount("--size", value.substr(x + 1), 1, most);
    } else if (option == "--scale") {
      const double scale = parseNumber(option, value);
      if (scale < 0.25 || scale > 8) throw UsageError{"--scale: expected 0.25 to 8"};
      options.scale = float(scale);
    } else if (option == "--scenario") {
      // Any name other than the three built-ins is a file path. It is read and parsed now, so a
      // bad file is a usage error before any device is opened.
      options.scenario = std::string(value);
      if (options.scenario != "idle" && options.scenario != "hover" && options.scenario != "music")
        options.events = readScenarioFile(options.scenario);
    } else if (option == "--seconds") {
      options.seconds = parseNumber(option, value);
      if (options.seconds <= 0 || options.seconds > 3600)
        throw UsageError{"--seconds: expected more than 0 and at most 3600"};
    } else if (option == "--fps") {
      options.fps = parseNumber(option, value);
      if (options.fps <= 0 || options.fps > 1000)
        throw UsageError{"--fps: expected more than 0 and at most 1000"};
    } else if (option == "--capture-every") {
      // Zero is refused here; captureEvery stays 0 only when the option is absent.
      options.captureEvery = parseCount(option, value, 1, 1000000);
    } else {
      throw UsageError{"unknown option " + std::string(option)};
    }
  }
  if (!haveOut) throw UsageError{"--out: required"};
  // A missing directory is accepted because runRenderCommand creates it; an existing file of the
  // same name is refused.
  if (fs::exists(options.out) && !fs::is_directory(options.out))
    throw UsageError{"--out: " + options.out.string() + " exists and is not a directory"};
  return options;
}

// The renderer takes its time from this clock, so frame i sees exactly i / fps seconds after
// origin_, however long encoding actually takes.
class SimulatedClock final : public dezaz::FrameClock {
 public:
  Instant now() const override { return at(seconds_); }
  Instant at(double seconds) const {
    // Double seconds are converted to the monotonic clock's tick with duration_cast, which
    // truncates toward zero.
    return origin_ + std::chrono::duration_cast<MonotonicClock::duration>(
                         std::chrono::duration<double>(seconds));
  }
  void set(double seconds) { seconds_ = seconds; }

 private:
  Instant origin_ = MonotonicClock::now();
  double seconds_ = 0.0;
};

// Feeds the scenario's pointer and audio into the shared state for the frame at time t.
class Scenario {
 public:
  Scenario(const Options& options, SharedState& state, const SimulatedClock& clock)
      : options_(options), state_(state), clock_(clock) {
    // Hover points are worked out in points: at scale 2, 2880x1800 pixels become 1440x900 points.
    // Scales below 1 are treated as 1.
    const float scale = std::max(options.scale, 1.0f);
    hover_ = hoverPoints(float(options.width) / scale, float(options.height) / scale).left;
  }

  void apply(double t) {
    if (options_.scenario == "idle") {
      state_.setPointer(std::nullopt);
    } else if (options_.scenario == "hover") {
      // Held at the left hover point, nudged once a second as a resting hand does.
      const float nudge = (int64_t(t) % 2) ? 0.003f : 0.0f;
      state_.setPointer(PointerPosition{hover_[0] + nudge, hover_[1]});
    } else if (options_.scenario == "music") {
      // The smoke run's synthetic track: a beat every 480 ms, refreshed every 32 ms.
      const double fed = std::floor(t / 0.032) * 0.032;
      const float s = float(fed);
      // The first value counts beats at one per 480 ms: at s = 0.96 it is 1 + 2 = 3.
      const AudioSample sample =
          AudioSample::fromFloats({1.0f + s * 1000.0f / 480.0f, 0.9f, 0.48f, 0.65f, 0.45f,
                                   0.5f + 0.35f * std::sin(0.7f * s)});
      state_.storeAudio(sample, clock_.at(fed));
    } else {
      // next_ marks the first event not yet applied, so each event is applied once, in the first
      // frame whose time reaches it. The loop stops at the first later event, so it needs events
      // sorted by time.
      while (next_ < options_.events.size() && options_.events[next_].time <= t) {
        const ScenarioEvent& e = options_.events[next_++];
        if (e.isAudio) {
          // Stamped with the event's own time rather than the frame's.
          state_.storeAudio(e.audio, clock_.at(e.time));
        } else {
          state_.setPointer(e.pointer);
        }
      }
    }
  }

 private:
  // Held by reference, so the Options, the state and the clock must outlive the Scenario, as they
  // do inside render.
  const Options& options_;
  SharedState& state_;
  const SimulatedClock& clock_;
  std::array<float, 2> hover_{};
  size_t next_ = 0;
};

// Takes a copy to sort. An even count averages the middle two, so {4, 1, 3, 2} gives 2.5; an empty
// list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Per-pass GPU times over the frames of a run, in the order the passes first ran. A label that
// occurs more than once in a frame (the blur of each bloom level) carries its occurrence number.
class PassProfile {
 public:
  // Adds one frame's pass times; returns them keyed by pass for the frame's own entry.
  Json add(const dezaz::FrameRecord& record, std::span<const double> ms) {
    Json frame = Json::object();
    // Records only as many times as both the reading and the frame's pass count provide.
    for (size_t i = 0; i < ms.size() && i < size_t(record.passCount); ++i) {
      const std::string key = keyOf(record, int(i));
      // try_emplace adds an empty list the first time a key is seen, and order_ keeps that first
      // appearance for the summary.
      auto [entry, added] = times_.try_emplace(key);
      if (added) order_.push_back(key);
      entry->second.push_back(ms[i]);
      frame[key] = ms[i];
    }
    return frame;
  }
  Json summary() const {
    Json passes = Json::array();
    for (const auto& key : order_) {
      // at cannot fail here, because each key in order_ was inserted into times_ at the same
      // moment.
      const auto& values = times_.at(key);
      passes.push_back({{"pass", key}, {"medianGpuMs", median(values)}, {"frames", values.size()}});
    }
    return passes;
  }

 private:
  // For labels A, B, A, index 0 gives "A[0]" and index 2 gives "A[1]"; B, unique in the frame,
  // stays "B".
  static std::string keyOf(const dezaz::FrameRecord& record, int index) {
    const std::string_view label = record.passes[size_t(index)].label;
    int before = 0, total = 0;
    for (int i = 0; i < record.passCount; ++i) {
      if (record.passes[size_t(i)].label != label) continue;
      before += i < index;
      ++total;
    }
    std::string key(label);
    if (total > 1) key += "[" + std::to_string(before) + "]";
    return key;
  }

  std::vector<std::string> order_;
  std::map<std::string, std::vector<double>> times_;
};

// CPU time of the whole process in milliseconds, so a difference taken across a frame includes
// work done by every thread.
double processCpuMs() {
  timespec now = {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Reads back the summary JSON built in render, so the keys read here must be the ones render
// writes.
void printProfile(const Json& summary) {
  std::printf("%-36s %10s %8s\n", "pass", "median ms", "frames");
  for (const auto& pass : summary["passes"])
    std::printf("%-36s %10.2f %8d\n", pass["pass"].get<std::string>().c_str(),
                pass["medianGpuMs"].get<double>(), pass["frames"].get<int>());
  if (!summary["timestampQuery"].get<bool>())
    std::printf("(no timestamp queries on this adapter: whole frames only)\n");
  std::printf("%-36s %10.2f %8d\n", "whole frame, scene changed",
              summary["medianGpuMsDirty"].get<double>(), summary["dirtyFrames"].get<int>());
  std::printf("%-36s %10.2f %8d\n", "whole frame, settled",
              summary["medianGpuMsSettled"].get<double>(), summary["settledFrames"].get<int>());
}

// Zero-padded to four digits: frame 7 is "frame-0007.png", and from 10000 on the name simply gets
// longer.
std::string frameName(uint32_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04u.png", index);
  return name;
}

// Returns 1 for a device failure, a write failure or missing captures, 2 when the size exceeds the
// device limit, and 0 otherwise.
int render(const Options& options) {
  std::string error;
  gpu::DeviceRequest request;
  request.timestampQuery = true;
  auto context = gpu::GpuContext::create(request, &error);
  if (!context) {
    std::fprintf(stderr, "quillmere-dedad render: %s\n", error.c_str());
    return 1;
  }
  WGPULimits limits = {};
  wgpuDeviceGetLimits(context->device(), &limits);
  // The size was parsed without an upper bound and is checked here, since the limit is only known
  // once the device is open.
  if (std::max(options.width, options.height) > limits.maxTextureDimension2D) {
    std::fprintf(stderr,
                 "quillmere-dedad render: --size: %ux%u is beyond this device's 2-D texture "
                 "limit of %u pixels a side\n",
                 options.width, options.height, limits.maxTextureDimension2D);
    return 2;
  }
  auto state = std::make_shared<SharedState>(false);
  state->forceActive.store(true);
  SimulatedClock clock;
  dezaz::DezazPipeline renderer(state, &clock);
  framework::HeadlessSurface surface(*context, renderer, options.width, options.height,
                                     options.scale);
  surface.prepare();
  context->waitForQueue();  // the environment bake is not part of the first frame's time
  std::optional<gpu::PassTimestamps> timestamps;
  // Per-pass times are gathered only when the device granted timestamp queries; otherwise
  // passGpuMs stays an empty object in every frame entry.
  if (context->timestampQuery()) {
    timestamps.emplace(*context);
    renderer.setPassTimestamps(timestamps->querySet(), gpu::PassTimestamps::kMaxPasses);
  }
  PassProfile profile;

  Scenario scenario(options, *state, clock);
  // The frame count is seconds times fps, rounded, and at least 1: 3 s at 30 fps is 90 frames, and
  // 0.01 s at 30 fps is still 1.
  const uint32_t frames =
      std::max<uint32_t>(1, uint32_t(std::lround(options.seconds * options.fps)));
  Json perFrame = Json::array();
  std::vector<double> cpu, gpu, gpuDirty, gpuSettled, processDirty, processSettled;
  uint32_t capturesRequested = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = double(i) / options.fps;
    clock.set(t);
    scenario.apply(t);
    // The last frame is always captured; with --capture-every 10, frames 0, 10, 20 and so on are
    // captured as well.
    const bool capture = i + 1 == frames || (options.captureEvery && i % options.captureEvery == 0);
    if (capture) {
      // The capture is requested before the frame is drawn, so it applies to this frame.
      state->requestCapture((options.out / frameName(i)).string());
      ++capturesRequested;
    }
    const double processBefore = processCpuMs();
    // Three timestamps split the frame: started to encoded is CPU encoding, and encoded to
    // finished is the wait for the GPU, which also includes submission overhead.
    const auto started = std::chrono::steady_clock::now();
    surface.frame(true);
    const auto encoded = std::chrono::steady_clock::now();
    surface.waitForGpu();
    const auto finished = std::chrono::steady_clock::now();
    const double processMs = processCpuMs() - processBefore;
    const dezaz::FrameRecord& record = renderer.lastFrame();
    const double frameCpuMs = std::chrono::duration<double, std::milli>(encoded - started).count();
    const double cpuMs = surface.lastRenderMs();
    const double gpuMs = std::chrono::duration<double, std::milli>(finished - encoded).count();
    cpu.push_back(cpuMs);
    gpu.push_back(gpuMs);
    (record.sceneDirty ? gpuDirty : gpuSettled).push_back(gpuMs);
    (record.sceneDirty ? processDirty : processSettled).push_back(processMs);
    Json passMs = Json::object();
    // PassProfile keys repeated labels apart, both in this frame's entry and in the medians of the
    // summary.
    if (timestamps) passMs = profile.add(record, timestamps->read(uint32_t(record.passCount)));
    perFrame.push_back({{"index", i},
                        {"time", t},
                        {"cpuEncodeMs", cpuMs},
                        {"cpuFrameMs", frameCpuMs},
                        {"processCpuMs", processMs},
                        {"gpuMs", gpuMs},
                        {"passGpuMs", passMs},
                        {"sceneDirty", record.sceneDirty},
                        {"lightRebuilt", record.lightRebuilt},
                        {"capture", capture}});
  }
  // Runs before capturesWritten is read below, so the summary, the printed count and the exit
  // status all see the same final figure.
  renderer.completePendingCapture(context->instance());

  Json summary;
  summary["options"] = {{"out", options.out.string()},
                        {"size", {options.width, options.height}},
                        {"scale", options.scale},
                        {"scenario", options.scenario},
                        {"seconds", options.seconds},
                        {"fps", options.fps},
                        {"captureEvery", options.captureEvery},
                        {"profile", options.profile}};
  summary["adapter"] = context->adapterDescription();
  summary["frameCount"] = frames;
  summary["capturesRequested"] = capturesRequested;
  // Requested and written counts sit side by side, so a missing frame shows in the summary even
  // when the exit status is 1.
  summary["capturesWritten"] = state->capturesWritten.load();
  summary["medianCpuEncodeMs"] = median(cpu);
  summary["medianGpuMs"] = median(gpu);
  summary["dirtyFrames"] = gpuDirty.size();
  summary["settledFrames"] = gpuSettled.size();
  summary["medianGpuMsDirty"] = median(gpuDirty);
  summary["medianGpuMsSettled"] = median(gpuSettled);
  summary["medianProcessCpuMsDirty"] = median(processDirty);
  summary["medianProcessCpuMsSettled"] = median(processSettled);
  // Per-pass medians from timestamp queries; without them only the whole-frame figures above.
  summary["timestampQuery"] = timestamps.has_value();
  summary["passes"] = profile.summary();
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  summary["peakRssMb"] = double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  summary["frames"] = perFrame;
  const std::string summaryText = summary.dump(2) + "\n";
  // The summary is written in one call. Failure returns 1, which makes runRenderCommand remove a
  // directory it created, frames included.
  if (!writeFileWhole(
          (options.out / "summary.json").string(),
          std::span(reinterpret_cast<const uint8_t*>(summaryText.data()), summaryText.size()),
          &error)) {
    std::fprintf(stderr, "quillmere-dedad render: cannot write %s: %s\n",
                 (options.out / "summary.json").string().c_str(), error.c_str());
    return 1;
  }
  if (options.profile) printProfile(summary);
  std::printf("rendered %u frames, %llu captures written to %s; median CPU %.2f ms, GPU %.2f ms\n",
              frames, static_cast<unsigned long long>(state->capturesWritten.load()),
              options.out.string().c_str(), median(cpu), median(gpu));
  // Exit status 1 whenever the written captures do not match the requested ones, even though the
  // summary has already been written.
  return state->capturesWritten.load() == capturesRequested ? 0 : 1;
}

}  // namespace

// --help anywhere wins, even where it would otherwise be an option's value, as in "--out --help".
int runRenderCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  Options options;
  try {
    options = parseOptions(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quillmere-dedad render: %s\n%s", e.message.c_str(), kUsage);
    return 2;
  }
  std::error_code ec;
  // created is true only when this run made the directory, so a failed run never deletes one that
  // existed before.
  const bool created = !fs::exists(options.out) && fs::create_directories(options.out, ec);
  if (ec) {
    std::fprintf(stderr, "quillmere-dedad render: --out: cannot create %s: %s\n",
                 options.out.string().c_str(), ec.message().c_str());
    return 2;
  }
  const int status = render(options);
  // Only a failed render removes the directory; a usage error returns before the directory is
  // made.
  if (status != 0 && created) fs::remove_all(options.out, ec);
  return status;
}

}  // namespace qd
