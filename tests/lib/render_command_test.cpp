// `quillmere-dedad render` as a user runs it: a short clip with its frames and summary, and every
// malformed option refused with exit 2 and nothing written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace qd::test {
namespace {

namespace fs = std::filesystem;

// Exit status and captured stdout and stderr of one run.
struct Run {
  int status;
  std::string out;
  std::string err;
};

// Runs the program's render subcommand with the given options, pointing XDG_RUNTIME_DIR at a
// scratch directory so that runs do not share one.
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
  // 0.5 s at 10 fps gives 5 frames, numbered 0 to 4. Capturing every 2nd frame writes 0, 2 and 4,
  // three files, and skips frame 1.
  const auto run = render({"--out", out, "--size", "64x40", "--seconds", "0.5", "--fps", "10",
                           "--capture-every", "2", "--scenario", "music"},
                          runtime);
  ASSERT_EQ(run.status, 0) << run.err;
  // Capture files are named by frame index, four digits with leading zeros.
  for (const char* name : {"frame-0000.png", "frame-0002.png", "frame-0004.png"})
    EXPECT_TRUE(fs::exists(out + "/" + name)) << name;
  EXPECT_FALSE(fs::exists(out + "/frame-0001.png"));
  // The summary records counts, the options as given and one entry per frame.
  std::ifstream in(out + "/summary.json");
  const auto summary = nlohmann::json::parse(in);
  EXPECT_EQ(summary["frameCount"], 5);
  EXPECT_EQ(summary["capturesWritten"], 3);
  EXPECT_EQ(summary["options"]["scenario"], "music");
  EXPECT_EQ(summary["options"]["size"], nlohmann::json::array({64, 40}));
  ASSERT_EQ(summary["frames"].size(), 5u);
  // Frame 0 is marked as a changed scene, and frame 3 still carries a GPU time.
  EXPECT_EQ(summary["frames"][0]["sceneDirty"], true);
  EXPECT_TRUE(summary["frames"][3]["gpuMs"].is_number());
  EXPECT_TRUE(summary["medianCpuEncodeMs"].is_number());
}

TEST(RenderCommand, ProfilesEveryPassWithTimestampQueries) {
  ScratchDir runtime, dir;
  const std::string out = dir.path() + "/clip";
  // 0.3 s at 10 fps is 3 frames, each counted either as dirty or as settled.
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
  // the thirteen scene passes (three blur pairs) and the output pass, in encoding order.
  ASSERT_TRUE(summary["timestampQuery"].get<bool>());
  std::vector<std::string> passes;
  // Collects pass names in the order the summary lists them, each with a non-negative median.
  for (const auto& pass : summary["passes"]) {
    passes.push_back(pass["pass"]);
    EXPECT_GE(pass["medianGpuMs"].get<double>(), 0.0) << pass["pass"];
  }
  const std::vector<std::string> expected = {
      "dark.backdrop",         "dark.scene",
      "dark.bloom.extract",    "dark.bloom.h[0]",
      "dark.bloom.v[0]",       "dark.bloom.h[1]",
      "dark.bloom.v[1]",       "dark.bloom.h[2]",
      "dark.bloom.v[2]",       "dark.particle-light.downsample",
      "dark.particle-light.h", "dark.particle-light.v",
      "dark.bloom.composite",  "dark.output",
      "dark.output.capture"};
  // Compared as a whole list, so a missing, extra or reordered pass fails.
  EXPECT_EQ(passes, expected);
  EXPECT_GT(summary["passes"][0]["medianGpuMs"].get<double>(), 0.0) << "the backdrop takes time";
  // Per-frame pass times are keyed by pass name.
  EXPECT_TRUE(summary["frames"][0]["passGpuMs"].contains("dark.scene"));
  // --profile prints the same table.
  EXPECT_NE(run.out.find("dark.bloom.v[2]"), std::string::npos) << run.out;
  // The printed table also carries the row for frames where the scene changed.
  EXPECT_NE(run.out.find("whole frame, scene changed"), std::string::npos) << run.out;
}

TEST(RenderCommand, ScenarioFileDrivesThePointer) {
  ScratchDir runtime, dir;
  const std::string scenario = dir.path() + "/scenario.json";
  // A pointer event at t = 0 and an audio event at t = 0.2 s, both within the 0.3 s run.
  std::ofstream(scenario) << R"({"events": [{"t": 0, "pointer": [0.45, 0.55]},
                                            {"t": 0.2, "audio": [1, 0.9, 0.48, 0.65, 0.45, 0.5]}]})";
  const auto run = render({"--out", dir.path() + "/clip", "--size", "48x30", "--seconds", "0.3",
                           "--fps", "10", "--scenario", scenario},
                          runtime);
  EXPECT_EQ(run.status, 0) << run.err;
  // Frame 2 is the third and last of the run's frames.
  EXPECT_TRUE(fs::exists(dir.path() + "/clip/frame-0002.png"));
}

TEST(RenderCommand, MalformedOptionsExitTwoNamingTheOptionAndWriteNothing) {
  ScratchDir runtime, dir;
  const std::string out = dir.path() + "/never";
  const std::string badJson = dir.path() + "/bad.json";
  std::ofstream(badJson) << R"({"events": [{"t": "soon"}]})";
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  // Each row names the option its error must mention: a size without two parts, with a zero or
  // with a trailing x; scale nan or -1; a missing scenario file or one with a string time; zero
  // fps or a zero capture interval; infinite seconds; no --out, or an --out naming an existing
  // file; and an unknown option, named as given.
  const Case cases[] = {
      {{"--out", out, "--size", "12"}, "--size"},
      {{"--out", out, "--size", "0x10"}, "--size"},
      {{"--out", out, "--size", "10x10x"}, "--size"},
      {{"--out", out, "--scale", "nan"}, "--scale"},
      {{"--out", out, "--scale", "-1"}, "--scale"},
      {{"--out", out, "--scenario", dir.path() + "/missing.json"}, "--scenario"},
      {{"--out", out, "--scenario", badJson}, "--scenario"},
      {{"--out", out, "--fps", "0"}, "--fps"},
      {{"--out", out, "--seconds", "inf"}, "--seconds"},
      {{"--out", out, "--capture-every", "0"}, "--capture-every"},
      {{"--size", "10x10"}, "--out"},
      {{"--out", badJson}, "--out"},
      {{"--out", out, "--frobnicate", "1"}, "--frobnicate"},
  };
  for (const Case& c : cases) {
    const auto run = render(c.args, runtime);
    EXPECT_EQ(run.status, 2) << c.named;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    // No refused run may create the output directory.
    EXPECT_FALSE(fs::exists(out)) << c.named;
  }
}

// --help exits 0 and prints the usage, options included, on stdout.
TEST(RenderCommand, HelpPrintsTheUsage) {
  ScratchDir runtime;
  const auto run = render({"--help"}, runtime);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("--capture-every"), std::string::npos);
}

}  // namespace
}  // namespace qd::test
