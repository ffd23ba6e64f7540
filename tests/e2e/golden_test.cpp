// Golden pictures: `quillmere-dedad render` for fixed scenarios, sizes and scales, its last frame
// compared with a reference PNG kept in tests/e2e/golden/, at most 2/255 per channel. Work that
// makes a frame cheaper must leave these pictures as they are.
//
// The references are the renderer's own output. After a change that is meant to alter the
// picture, regenerate them with
//
//     QD_GOLDEN_UPDATE=1 ctest --test-dir build -R Golden --output-on-failure
//
// and look at the new files before committing them. A failing case leaves the frame it rendered
// and a difference image (differences x16) in build/tests/e2e/golden-actual/.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "dezaz/png.h"
#include "support/child_process.h"
#include "support/picture_rule.h"
#include "support/png_reader.h"
#include "support/text_file.h"

namespace qd::test {
namespace {

namespace fs = std::filesystem;

constexpr int kTolerance = 2;  // per channel, out of 255

struct GoldenCase {
  const char* name;
  const char* scenario;
  const char* size;
  const char* scale;
  const char* seconds;
};

// Idle shows the glass alone, hover the beam and fan entering from the pointer's side, music the
// beam swung round with the beat; scale 2 frames the same points on twice the pixels, and the
// portrait surface stretches the light box.
const GoldenCase kCases[] = {
    {"idle-320x200", "idle", "320x200", "1", "1.0"},
    {"hover-320x200", "hover", "320x200", "1", "2.0"},
    {"music-320x200", "music", "320x200", "1", "2.0"},
    {"hover-640x400-scale2", "hover", "640x400", "2", "2.0"},
    {"music-640x400-scale2", "music", "640x400", "2", "1.5"},
    {"music-200x320-portrait", "music", "200x320", "1", "2.0"},
};

// gtest prints a parameter it cannot format as raw bytes; the name says all.
void PrintTo(const GoldenCase& c, std::ostream* os) {
  *os << c.name;
}

bool updating() {
  const char* value = std::getenv("QD_GOLDEN_UPDATE");
  return value && std::string(value) == "1";
}

// Renders the case into `dir` and returns its last frame's file; empty (with a failure noted) when
// the command fails or writes none.
fs::path renderLastFrame(const GoldenCase& c, const ScratchDir& dir,
                         const std::vector<std::string>& env = {}) {
  ScratchDir runtime;
  const std::string out = dir.path() + "/clip";
  std::vector<std::string> fullEnv = {"XDG_RUNTIME_DIR=" + runtime.path()};
  fullEnv.insert(fullEnv.end(), env.begin(), env.end());
  std::string output, errors;
  const int status =
      runCommand({QD_PROGRAM, "render", "--out", out, "--scenario", c.scenario, "--size", c.size,
                  "--scale", c.scale, "--seconds", c.seconds, "--fps", "30"},
                 &output, fullEnv, &errors);
  EXPECT_EQ(status, 0) << errors;
  fs::path last;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(out, ec))
    if (entry.path().extension() == ".png" && entry.path() > last) last = entry.path();
  EXPECT_FALSE(last.empty()) << "no frame written";
  return last;
}

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, LastFrameMatchesTheReference) {
  const GoldenCase& c = GetParam();
  ScratchDir dir;
  const fs::path last = renderLastFrame(c, dir);
  ASSERT_FALSE(last.empty());

  const fs::path reference = fs::path(QD_GOLDEN_DIR) / (std::string(c.name) + ".png");
  if (updating()) {
    fs::create_directories(reference.parent_path());
    fs::copy_file(last, reference, fs::copy_options::overwrite_existing);
    GTEST_SKIP() << "wrote " << reference;
  }

  const DecodedPng actual = decodePng(readFileBytes(last));
  ASSERT_TRUE(actual.ok) << actual.error;
  ASSERT_TRUE(fs::exists(reference)) << reference << " is missing; see this file's header";
  const DecodedPng expected = decodePng(readFileBytes(reference));
  ASSERT_TRUE(expected.ok) << expected.error;
  ASSERT_EQ(actual.width, expected.width);
  ASSERT_EQ(actual.height, expected.height);

  int worst = 0;
  size_t over = 0;
  std::vector<uint8_t> difference(actual.rgba.size(), 255);
  for (size_t i = 0; i < actual.rgba.size(); ++i) {
    const int d = std::abs(int(actual.rgba[i]) - int(expected.rgba[i]));
    worst = std::max(worst, d);
    over += d > kTolerance;
    if (i % 4 != 3) difference[i] = uint8_t(std::min(255, d * 16));
  }
  if (worst > kTolerance) {
    const fs::path keep = fs::path(QD_GOLDEN_ACTUAL_DIR);
    fs::create_directories(keep);
    fs::copy_file(last, keep / (std::string(c.name) + ".png"),
                  fs::copy_options::overwrite_existing);
    dezaz::writePng((keep / (std::string(c.name) + "-diff.png")).string(), difference, actual.width,
                    actual.height);
  }
  EXPECT_LE(worst, kTolerance) << over << " channel values differ by more than " << kTolerance
                               << " (the largest by " << worst << ")";
}

// The debug probe behind the picture budgets (QD_DEBUG_VERTEX_SHIFT): it moves the passes it names
// by a fraction of a pixel, so their edges and interpolants change and nothing else does.
TEST(VertexShiftProbe, MovesTheNamedPassesByLessThanAPixel) {
  struct ProbeCase {
    const char* scenario;
    const char* shifted;
    bool changes;
  };
  const ProbeCase cases[] = {
      {"idle", "scene", true},
      // Idle shows no beam: shifting the light passes alone leaves the frame as it was.
      {"idle", "light", false},
      {"music", "light", true},
  };
  for (const ProbeCase& probe : cases) {
    SCOPED_TRACE(std::string(probe.scenario) + ", " + probe.shifted);
    const GoldenCase c = {"probe", probe.scenario, "320x200", "1", "1.0"};
    ScratchDir plainDir, shiftedDir;
    const fs::path plain = renderLastFrame(c, plainDir);
    const fs::path shifted =
        renderLastFrame(c, shiftedDir, {std::string("QD_DEBUG_VERTEX_SHIFT=") + probe.shifted});
    ASSERT_FALSE(plain.empty() || shifted.empty());
    const DecodedPng a = decodePng(readFileBytes(plain));
    const DecodedPng b = decodePng(readFileBytes(shifted));
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_EQ(a.rgba.size(), b.rgba.size());
    const PictureDifference d = measurePictureDifference(a.rgba, b.rgba);
    if (!probe.changes) {
      EXPECT_EQ(d.differingShare, 0.0);
      continue;
    }
    EXPECT_GT(d.differingShare, 0.0);
    // A sub-pixel move keeps the frame close; a whole pixel would tear every edge.
    EXPECT_GT(d.psnr, 40.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, Golden, testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

}  // namespace
}  // namespace qd::test
