// Frame capture end to end: request, the extra copy or pass, readback in the next frame, the PNG
// file.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <sstream>

#include "common/log.h"
#include "support/png_reader.h"
#include "support/render_fixture.h"
#include "support/text_file.h"

namespace qd::test {
namespace {

using CaptureTest = RenderTest;

TEST_F(CaptureTest, CapturedFileHoldsWhatTheSurfaceShowsAsRgba) {
  makeRenderer(67, 23);  // 67 pixels: the readback rows are padded to 512 bytes
  ScratchDir dir;
  const std::string path = dir.path() + "/frame.png";
  step();
  state_->requestCapture(path);
  const auto& record = step();
  // Settled and without dust, the capture is a copy of the kept image like the surface's frame.
  ASSERT_TRUE(record.outputCopied);
  ASSERT_TRUE(renderer_->screenTargets()->capture);
  EXPECT_FALSE(state_->captureRequested.load());
  EXPECT_EQ(state_->capturesWritten.load(), 0u);

  // The surface still holds the captured frame; the file is written before the next frame.
  surface_->waitForGpu();
  const auto bgra = surface_->readPixels();
  renderer_->completePendingCapture(ctx().instance());
  EXPECT_EQ(state_->capturesWritten.load(), 1u);

  const auto png = decodePng(readFileBytes(path));
  ASSERT_TRUE(png.ok) << png.error;
  ASSERT_EQ(png.width, 67u);
  ASSERT_EQ(png.height, 23u);
  ASSERT_EQ(png.rgba.size(), bgra.size());
  size_t mismatches = 0;
  bool anyLit = false;
  for (size_t i = 0; i < bgra.size(); i += 4) {
    mismatches += png.rgba[i] != bgra[i + 2] || png.rgba[i + 1] != bgra[i + 1] ||
                  png.rgba[i + 2] != bgra[i] || png.rgba[i + 3] != bgra[i + 3];
    anyLit |= png.rgba[i] + png.rgba[i + 1] + png.rgba[i + 2] > 0;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(anyLit) << "the capture is black: nothing was drawn";
}

TEST_F(CaptureTest, NextFrameWritesThePendingCapture) {
  ScratchDir dir;
  const std::string path = dir.path() + "/next.png";
  step();
  state_->requestCapture(path);
  step();
  step();
  EXPECT_EQ(state_->capturesWritten.load(), 1u);
  EXPECT_TRUE(decodePng(readFileBytes(path)).ok);
}

TEST_F(CaptureTest, ALaterRequestReplacesOneNotYetTaken) {
  ScratchDir dir;
  step();
  state_->requestCapture(dir.path() + "/first.png");
  state_->requestCapture(dir.path() + "/second.png");
  step();
  step();
  EXPECT_EQ(state_->capturesWritten.load(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/first.png"));
  EXPECT_TRUE(decodePng(readFileBytes(dir.path() + "/second.png")).ok);
}

TEST_F(CaptureTest, MissingDirectoryLogsTheErrorAndLeavesTheCounter) {
  std::ostringstream logged;
  auto logger = log::target("quillmere_dezaz_native::prism::pipeline");
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
  sink->set_pattern("%l|%n|%v");
  logger->sinks().push_back(sink);

  step();
  const std::string path = "/nonexistent-qd-dir/capture.png";
  state_->requestCapture(path);
  step();
  step();
  logger->sinks().pop_back();

  EXPECT_EQ(state_->capturesWritten.load(), 0u);
  EXPECT_EQ(logged.str(),
            "error|quillmere_dezaz_native::prism::pipeline|Failed to write smoke capture PNG " +
                path + ": No such file or directory\n");
}

}  // namespace
}  // namespace qd::test
