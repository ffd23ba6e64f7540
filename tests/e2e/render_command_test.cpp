// `quillmere-dedad render` as a user runs it: a short clip with its frames and summary, and every
// malformed option refused with exit 2 and nothing written, and a full disk leaving no
// cut-short frame behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/png_reader.h"
#include "support/private_mount.h"
#include "support/text_file.h"

namespace qd::test {
namespace {

namespace fs = std::filesystem;

struct Run {
  int status;
  std::string out;
  std::string err;
};

DecodedPng readPng(const std::string& path) {
  return decodePng(readFileBytes(path));
}

Run render(const std::vector<std::string>& args, const ScratchDir& runtime) {
  std::vector<std::string> argv = {QD_PROGRAM, "render"};
  argv.insert(argv.end(), args.begin(), args.end());
  Run run;
  run.status = runCommand(argv, &run.out, {"XDG_RUNTIME_DIR=" + runtime.path()}, &run.err);
  return run;
}

TEST(RenderCommand, WritesTheCapturedFramesAndTheSummary) {
  ScratchDir runtime, dir;
  const std::string out = dir.path() + "/clip";
  const auto run = render({"--out", out, "--size", "64x40", "--seconds", "0.5", "--fps", "10",
                           "--capture-every", "2", "--scenario", "music"},
                          runtime);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name : {"frame-0000.png", "frame-0002.png", "frame-0004.png"})
    EXPECT_TRUE(fs::exists(out + "/" + name)) << name;
  EXPECT_FALSE(fs::exists(out + "/frame-0001.png"));
  std::ifstream in(out + "/summary.json");
  const auto summary = nlohmann::json::parse(in);
  EXPECT_EQ(summary["frameCount"], 5);
  EXPECT_EQ(summary["capturesWritten"], 3);
  EXPECT_EQ(summary["options"]["scenario"], "music");
  EXPECT_EQ(summary["options"]["size"], nlohmann::json::array({64, 40}));
  ASSERT_EQ(summary["frames"].size(), 5u);
  EXPECT_EQ(summary["frames"][0]["sceneDirty"], true);
  EXPECT_TRUE(summary["frames"][3]["gpuMs"].is_number());
  EXPECT_TRUE(summary["medianCpuEncodeMs"].is_number());
}

TEST(RenderCommand, ProfilesEveryPassWithTimestampQueries) {
  ScratchDir runtime, dir;
  const std::string out = dir.path() + "/clip";
  const auto run = render({"--out", out, "--size", "64x40", "--seconds", "0.3", "--fps", "10",
                           "--scenario", "music", "--profile"},
                          runtime);
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(out + "/summary.json");
  const auto summary = nlohmann::json::parse(in);
  EXPECT_EQ(summary["dirtyFrames"].get<int>() + summary["settledFrames"].get<int>(), 3);
  EXPECT_GT(summary["medianGpuMsDirty"].get<double>(), 0.0);
  EXPECT_GT(summary["medianProcessCpuMsDirty"].get<double>(), 0.0);
  // The software Vulkan driver offers timestamp queries, so every pass of a dirty frame is timed:
  // the fourteen scene passes (three blur pairs) and the tone mapping into the kept image, in
  // encoding order. The second and third frames change again, so they tone-map straight into the
  // surface (dark.output), and the last frame's capture is drawn the same way.
  ASSERT_TRUE(summary["timestampQuery"].get<bool>());
  std::vector<std::string> passes;
  for (const auto& pass : summary["passes"]) {
    passes.push_back(pass["pass"]);
    EXPECT_GE(pass["medianGpuMs"].get<double>(), 0.0) << pass["pass"];
  }
  const std::vector<std::string> expected = {"dark.backdrop",
                                             "dark.scene",
                                             "dark.scene.resolve",
                                             "dark.bloom.extract",
                                             "dark.bloom.h[0]",
                                             "dark.bloom.v[0]",
                                             "dark.bloom.h[1]",
                                             "dark.bloom.v[1]",
                                             "dark.bloom.h[2]",
                                             "dark.bloom.v[2]",
                                             "dark.particle-light.downsample",
                                             "dark.particle-light.h",
                                             "dark.particle-light.v",
                                             "dark.bloom.composite",
                                             "dark.tonemap",
                                             "dark.output",
                                             "dark.output.capture"};
  EXPECT_EQ(passes, expected);
  EXPECT_GT(summary["passes"][0]["medianGpuMs"].get<double>(), 0.0) << "the backdrop takes time";
  EXPECT_TRUE(summary["frames"][0]["passGpuMs"].contains("dark.scene"));
  // --profile prints the same table.
  EXPECT_NE(run.out.find("dark.bloom.v[2]"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("whole frame, scene changed"), std::string::npos) << run.out;
}

TEST(RenderCommand, ScenarioFileDrivesThePointer) {
  ScratchDir runtime, dir;
  const std::string scenario = dir.path() + "/scenario.json";
  std::ofstream(scenario) << R"({"events": [{"t": 0, "pointer": [0.45, 0.55]},
                                            {"t": 0.2, "audio": [1, 0.9, 0.48, 0.65, 0.45, 0.5]}]})";
  const auto run = render({"--out", dir.path() + "/clip", "--size", "48x30", "--seconds", "0.3",
                           "--fps", "10", "--scenario", scenario},
                          runtime);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir.path() + "/clip/frame-0002.png"));
}

TEST(RenderCommand, MalformedOptionsExitTwoNamingTheOptionAndWriteNothing) {
  ScratchDir runtime, dir;
  const std::string out = dir.path() + "/never";
  const auto scenario = [&](const std::string& name, const std::string& text) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path) << text;
    return path;
  };
  // Past the size limit without writing 32 MiB: the size alone decides.
  const std::string huge = dir.path() + "/huge.json";
  std::ofstream(huge).close();
  fs::resize_file(huge, (32u << 20) + 1);
  const std::string regularFile = scenario("a-file", "");
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const Case cases[] = {
      {{"--out", out, "--size", "12"}, "--size"},
      {{"--out", out, "--size", "0x0"}, "--size: expected a whole number from 1"},
      {{"--out", out, "--size", "0x10"}, "--size"},
      {{"--out", out, "--size", "10x-1"}, "--size"},
      {{"--out", out, "--size", "10x10x"}, "--size"},
      {{"--out", out, "--size", "8193x8"},
       "8193x8 is beyond this device's 2-D texture limit of 8192"},
      {{"--out", out, "--size", "16x100000"}, "2-D texture limit of 8192"},
      {{"--out", out, "--size", "99999999999x1"}, "--size"},
      {{"--out", out, "--scale", "0"}, "--scale: expected 0.25 to 8"},
      {{"--out", out, "--scale", "-1"}, "--scale: expected 0.25 to 8"},
      {{"--out", out, "--scale", "nan"}, "--scale: not a finite number"},
      {{"--out", out, "--scale", "inf"}, "--scale: not a finite number"},
      {{"--out", out, "--scenario", dir.path() + "/missing.json"}, "--scenario: cannot read"},
      {{"--out", out, "--scenario", dir.path()}, "--scenario: cannot read"},
      {{"--out", out, "--scenario", huge}, "a scenario file holds at most 33554432"},
      {{"--out", out, "--fps", "0"}, "--fps"},
      {{"--out", out, "--seconds", "inf"}, "--seconds"},
      {{"--out", out, "--capture-every", "0"}, "--capture-every"},
      {{"--size", "10x10"}, "--out: required"},
      {{"--out"}, "--out: missing value"},
      {{"--out", regularFile}, "exists and is not a directory"},
      {{"--out", regularFile + "/sub"}, "--out: cannot create"},
      {{"--out", out, "--frobnicate", "1"}, "--frobnicate"},
  };
  // Scenario files, each refused with the reason named.
  const std::pair<const char*, const char*> scenarios[] = {
      {"frames, please", "not valid JSON"},
      // JSON has no NaN or infinity; a number too large for a double is refused by the parser.
      {R"({"events":[{"t":0,"pointer":[NaN,0]}]})", "not valid JSON"},
      {R"({"events":[{"t":1e400,"pointer":null}]})", "not valid JSON"},
      {"[1, 2]", "an \"events\" array"},
      {R"({"events": [{"t": "soon"}]})", "event 0: every event needs a number \"t\""},
      {R"({"events":[{"t":-1,"pointer":null}]})", "\"t\" must be 0 or more"},
      // Finite doubles that overflow the floats the renderer uses.
      {R"({"events":[{"t":0,"pointer":null},{"t":1,"pointer":[1e39,0.5]}]})",
       "event 1: \"pointer\" must hold two finite numbers"},
      {R"({"events":[{"t":0,"pointer":[0.5,-1e39]}]})", "\"pointer\" must hold two finite numbers"},
      {R"({"events":[{"t":0,"audio":[1,1,1,1,1,1e39]}]})",
       "\"audio\" must hold six finite numbers"},
      {R"({"events":[{"t":0,"pointer":[1,2,3]}]})", "\"pointer\" must be [x, y] or null"},
      {R"({"events":[{"t":0}]})", "needs \"pointer\" or \"audio\""},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (size_t i = 0; i < std::size(scenarios); ++i) {
    const std::string file =
        scenario("scenario-" + std::to_string(i) + ".json", scenarios[i].first);
    all.push_back({{"--out", out, "--scenario", file}, scenarios[i].second});
  }
  for (const Case& c : all) {
    const auto run = render(c.args, runtime);
    EXPECT_EQ(run.status, 2) << c.named << "\n" << run.err;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out)) << c.named;
  }
}

// Sizes and scenarios at the edges that are still sound render like any other.
TEST(RenderCommand, OnePixelFramesShuffledEventsAndLongEventListsRenderLikeAnyOther) {
  ScratchDir runtime, dir;
  const std::string tiny = dir.path() + "/tiny";
  auto run = render({"--out", tiny, "--size", "1x1", "--seconds", "0.2", "--fps", "10"}, runtime);
  ASSERT_EQ(run.status, 0) << run.err;
  const DecodedPng pixel = readPng(tiny + "/frame-0001.png");
  ASSERT_TRUE(pixel.ok) << pixel.error;
  EXPECT_EQ(pixel.width, 1u);
  EXPECT_EQ(pixel.height, 1u);

  // Events may come in any order: sorted by time, they drive the same frames.
  const std::string ordered = dir.path() + "/ordered.json",
                    shuffled = dir.path() + "/shuffled.json";
  std::ofstream(ordered)
      << R"({"events": [{"t": 0, "pointer": [0.45, 0.55]}, {"t": 0.1, "pointer": null},
      {"t": 0.2, "audio": [1, 0.9, 0.48, 0.65, 0.45, 0.5]}]})";
  std::ofstream(shuffled) << R"({"events": [{"t": 0.2, "audio": [1, 0.9, 0.48, 0.65, 0.45, 0.5]},
      {"t": 0, "pointer": [0.45, 0.55]}, {"t": 0.1, "pointer": null}]})";
  for (const std::string* file : {&ordered, &shuffled}) {
    run = render({"--out", *file + ".out", "--size", "48x30", "--seconds", "0.4", "--fps", "10",
                  "--capture-every", "1", "--scenario", *file},
                 runtime);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  for (int i = 0; i < 4; ++i) {
    const std::string name = "/frame-000" + std::to_string(i) + ".png";
    EXPECT_EQ(readFileBytes(ordered + ".out" + name), readFileBytes(shuffled + ".out" + name))
        << name;
  }

  // A long list of events (200 000, about 9 MB): each frame takes every event up to its time.
  const std::string many = dir.path() + "/many.json";
  {
    std::ofstream out(many);
    out << R"({"events": [)";
    for (int i = 0; i < 200000; ++i)
      out << (i ? "," : "") << R"({"t": )" << i * 1e-5 << R"(, "pointer": [0.4, 0.5]})";
    out << "]}";
  }
  run = render({"--out", dir.path() + "/many", "--size", "32x20", "--seconds", "0.3", "--fps", "10",
                "--scenario", many},
               runtime);
  EXPECT_EQ(run.status, 0) << run.err;
}

// A disk that fills up part way: the run fails, and every PNG left behind is whole (the captures
// that fitted); no cut-short file sits under a frame's name, no temporary file remains.
TEST(RenderCommand, FullDiskLeavesOnlyWholeFiles) {
  ScratchDir runtime, dir;
  const std::string disk = dir.path() + "/disk";
  fs::create_directories(disk);
  PrivateTmpfs tmpfs;
  std::string why;
  if (!tmpfs.mount(disk, "size=48k", &why)) GTEST_SKIP() << "no private tmpfs here: " << why;
  // Noisy dust keeps each 160 x 100 frame near 20 KB: two or three fit, then the disk is full.
  const auto run = render({"--out", disk, "--size", "160x100", "--seconds", "1", "--fps", "10",
                           "--capture-every", "1", "--scenario", "music"},
                          runtime);
  EXPECT_EQ(run.status, 1) << run.err;
  size_t whole = 0;
  for (const auto& entry : fs::directory_iterator(disk)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ASSERT_TRUE(name.starts_with("frame-") && name.ends_with(".png"));
    const DecodedPng png = readPng(entry.path().string());
    EXPECT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, 160u);
    ++whole;
  }
  EXPECT_GE(whole, 1u) << "the disk should hold at least the first frame";
  EXPECT_LT(whole, 10u) << "the disk never filled up";
}

TEST(RenderCommand, HelpPrintsTheUsage) {
  ScratchDir runtime;
  const auto run = render({"--help"}, runtime);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("--capture-every"), std::string::npos);
}

}  // namespace
}  // namespace qd::test
