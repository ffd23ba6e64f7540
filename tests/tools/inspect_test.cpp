// Runs the built dezaz-inspect: argument errors exit 2 with the usage on stderr, and its JSON
// carries the scene model's numbers.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

using nlohmann::json;

// What one run of the tool left behind: its exit status, and its stdout and stderr kept apart.
struct Result {
  int status;
  std::string out;
  std::string err;
};

Result inspect(std::vector<std::string> args) {
  // The tool's path goes first, so args holds only the tool's own arguments.
  args.insert(args.begin(), DEZAZ_INSPECT_PATH);
  Result r;
  r.status = qd::test::runCommand(args, &r.out, {}, &r.err);
  return r;
}

TEST(DezazInspect, ArgumentErrorsPrintUsageAndExitTwo) {
  // Each case trips a different check: no subcommand, an unknown one, too many or too few
  // arguments, a negative pixel count, a word for a number, a NaN INC, trailing characters after a
  // number, a NaN or negative wall half extent, an infinite ASPECT, and a motion script that is
  // missing or cannot be opened.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"prism"},
      {"spectrum", "extra"},
      {"framing", "2880", "1800"},
      {"framing", "2880", "-5", "2"},
      {"framing", "2880", "1800", "two"},
      {"beam", "0", "nan", "0.5", "0.038"},
      {"beam", "0", "60", "0.5x", "0.038"},
      {"lightmesh", "0", "60", "0.5", "0.038", "1.6", "nan", "0.7"},
      {"lightmesh", "0", "60", "0.5", "0.038", "1.6", "1.2", "-0.7"},
      {"lightmesh", "0", "60", "0.5", "0.038", "inf", "1.2", "0.7"},
      {"motion"},
      {"motion", "/nonexistent/script.json"},
  };
  for (const auto& args : bad) {
    const Result r = inspect(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(r.status, 2) << joined;
    EXPECT_NE(r.err.find("usage: dezaz-inspect"), std::string::npos) << joined;
    // stdout stays empty because the JSON is printed only after every argument has been checked.
    EXPECT_TRUE(r.out.empty()) << joined;
  }
}

TEST(DezazInspect, BeamAtRestAndNonFiniteWidth) {
  // A NaN width must give the same beam as 0.038, whose half width is 0.019.
  for (const char* width : {"0.038", "nan"}) {
    const Result r = inspect({"beam", "0", "60", "0.5", width});
    ASSERT_EQ(r.status, 0) << r.err;
    const json beam = json::parse(r.out);
    EXPECT_NEAR(beam["start"][0].get<double>(), 0.44547, 1e-5);
    EXPECT_NEAR(beam["start"][1].get<double>(), -0.09265, 1e-5);
    EXPECT_NEAR(beam["direction"][0].get<double>(), -0.8660254, 2e-7);
    EXPECT_NEAR(beam["halfWidth"].get<double>(), 0.019, 1e-7);
  }
}

TEST(DezazInspect, SpectrumMeshFramingLightmesh) {
  Result r = inspect({"spectrum"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json spectrum = json::parse(r.out);
  ASSERT_EQ(spectrum["samples"].size(), 128u);
  EXPECT_EQ(spectrum["samples"][127]["wavelength"].get<double>(), 700.0);
  // Compared exactly: the row must match this float bit for bit.
  EXPECT_EQ(spectrum["samples"][64]["f32Row"][0].get<float>(), 0.07590825855731964f);

  r = inspect({"mesh"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json mesh = json::parse(r.out);
  EXPECT_EQ(mesh["vertexCount"], 722);
  EXPECT_EQ(mesh["indexCount"], 3600);
  EXPECT_EQ(mesh["outline"].size(), 60u);
  EXPECT_EQ(mesh["planes"].size(), 5u);
  EXPECT_EQ(mesh["faces"][2]["index"], 2);

  // A 2880 × 1800 surface at scale 2, which the layout rectangle sees as 1440 × 900 points.
  r = inspect({"framing", "2880", "1800", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json framing = json::parse(r.out);
  EXPECT_NEAR(framing["layoutRect"]["fractions"][0].get<double>(), 0.30875, 1e-6);
  EXPECT_NEAR(framing["framingOffset"][0].get<double>(), 0.18, 1e-4);
  EXPECT_EQ(framing["viewProjection"].size(), 16u);

  r = inspect({"lightmesh", "0", "60", "0.5", "0.038", "1.6", "1.2", "0.75"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json light = json::parse(r.out);
  EXPECT_EQ(light["validSamples"], 128);
  EXPECT_EQ(light["white"]["nonEmptyQuads"], 24);
  EXPECT_EQ(light["white"]["intensityMax"].get<double>(), 6.0);
  // 3072 internal quads, written here as 128 samples × 24.
  EXPECT_EQ(light["internal"]["nonEmptyQuads"], 128 * 24);
  EXPECT_EQ(light["outgoing"]["nonEmptyQuads"], 3048);
  EXPECT_EQ(light["outgoing"]["firstVertices"].size(), 3048u);
}

// An infinite wall leaves no light box: the beam still enters the prism, but nothing reaches a
// box edge, so slices that miss the prism and the fan have no end.
TEST(DezazInspect, InfiniteWallExtentIsAccepted) {
  const Result r = inspect({"lightmesh", "0", "60", "0.5", "nan", "1.6", "inf", "inf"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json light = json::parse(r.out);
  EXPECT_EQ(light["validSamples"], 128);
  EXPECT_NEAR(light["beam"]["halfWidth"].get<double>(), 0.019, 1e-7);
  EXPECT_EQ(light["white"]["nonEmptyQuads"], 24);
}

TEST(DezazInspect, MotionScript) {
  qd::test::ScratchDir dir;
  const std::string path = dir.path() + "/script.json";
  json steps = json::array();
  for (int i = 0; i < 40; ++i) {
    // Steps are 1/60 s apart, starting at t = 1. The sample's first value i / 10 is integer
    // division, so it moves through 0, 1, 2 and 3, changing every ten steps.
    const double t = 1.0 + i / 60.0;
    steps.push_back({{"time", t},
                     {"sample", {i / 10, 0.9, 0.48, 0.65, 0.45, 0.5}},
                     {"sampleTime", t},
                     {"pointer", nullptr},
                     {"surface", {2880, 1800, 2}}});
  }
  std::ofstream(path) << json{{"steps", steps}}.dump();
  const Result r = inspect({"motion", path});
  ASSERT_EQ(r.status, 0) << r.err;
  const json out = json::parse(r.out);
  ASSERT_EQ(out["steps"].size(), 40u);
  EXPECT_FALSE(out["steps"][0]["musicActive"].get<bool>());
  EXPECT_TRUE(out["steps"][1]["musicActive"].get<bool>());
  EXPECT_GT(out["steps"][39]["lightOpacity"].get<double>(), 0.0);

  // The stream truncates the file, so the script now holds a single step. That step lacks surface,
  // which motionCommand turns into a usage error.
  std::ofstream(path) << R"({"steps": [{"time": 1}]})";
  EXPECT_EQ(inspect({"motion", path}).status, 2) << "a step without a surface";
}

}  // namespace
