// The kept tone-mapped image: a settled frame copies it into the surface instead of tone-mapping
// again, shows the same picture as the frame that made it, and anything that makes new targets or
// a new framing makes a new one.

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

#include "support/render_fixture.h"

namespace qd::test {
namespace {

using dezaz::FrameRecord;

class KeptImageTest : public RenderTest {
 protected:
  void SetUp() override { makeRenderer(120, 75); }

  std::vector<uint8_t> pixels() {
    surface_->waitForGpu();
    return surface_->readPixels();
  }
  // A frame for a surface whose texture cannot be copied into: it is handed over by its view
  // alone, as a window surface without copy-destination usage would be.
  const FrameRecord& stepWithoutCopies() {
    clock_.advance(1.0 / 30.0);
    gpu::Handle<WGPUCommandEncoder> encoder(
        wgpuDeviceCreateCommandEncoder(ctx().device(), nullptr));
    gpu::FrameContext frame;
    frame.pixelWidth = surface_->target().width();
    frame.pixelHeight = surface_->target().height();
    frame.scaleFactor = surface_->scaleFactor();
    frame.format = surface_->target().format();
    frame.surfaceView = surface_->target().view();
    frame.encoder = encoder.get();
    frame.instance = ctx().instance();
    frame.device = ctx().device();
    frame.queue = ctx().queue();
    renderer_->render(frame);
    gpu::Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const WGPUCommandBuffer list[] = {commands.get()};
    wgpuQueueSubmit(ctx().queue(), 1, list);
    return renderer_->lastFrame();
  }
};

bool anyOpaque(const std::vector<uint8_t>& bgra) {
  for (size_t i = 3; i < bgra.size(); i += 4)
    if (bgra[i] == 255) return true;
  return false;
}

TEST_F(KeptImageTest, DirtyFrameToneMapsIntoTheKeptImageAndCopiesIt) {
  const FrameRecord& first = step();
  ASSERT_TRUE(first.sceneDirty);
  EXPECT_TRUE(first.outputCopied);
  const auto* toneMap = first.pass("dark.tonemap");
  ASSERT_NE(toneMap, nullptr);
  ASSERT_EQ(toneMap->drawCount, 1);
  EXPECT_EQ(toneMap->pipelines[0], "dezaz.present");
  EXPECT_EQ(passLabels(first).back(), "dark.tonemap") << "idle: no dust to draw over the copy";
}

TEST_F(KeptImageTest, SettledFrameShowsTheKeptImageOnAFreshSurfaceTexture) {
  settle();
  const std::vector<uint8_t> made = pixels();
  ASSERT_TRUE(anyOpaque(made));
  // Same size: the renderer keeps its targets, but the texture it draws into starts empty.
  surface_->resize(120, 75, 1.0f);
  ASSERT_FALSE(anyOpaque(pixels()));
  const FrameRecord& settled = step();
  EXPECT_FALSE(settled.sceneDirty);
  EXPECT_TRUE(settled.outputCopied);
  EXPECT_TRUE(passLabels(settled).empty()) << "no pass: the copy is the whole frame";
  EXPECT_EQ(settled.objectsCreated, 0u);
  EXPECT_EQ(pixels(), made);
}

TEST_F(KeptImageTest, SurfaceWithoutCopiesToneMapsEveryFrameToTheSamePicture) {
  settle();
  const std::vector<uint8_t> made = pixels();
  surface_->resize(120, 75, 1.0f);
  const FrameRecord& settled = stepWithoutCopies();
  EXPECT_FALSE(settled.sceneDirty);
  EXPECT_FALSE(settled.outputCopied);
  EXPECT_EQ(passLabels(settled), std::vector<std::string_view>{"dark.output"});
  EXPECT_EQ(settled.pass("dark.output")->pipelines[0], "dezaz.present");
  EXPECT_EQ(pixels(), made);
  // Back on a surface that takes copies the kept image is still the scene's.
  surface_->resize(120, 75, 1.0f);
  const FrameRecord& copied = step();
  EXPECT_FALSE(copied.sceneDirty);
  EXPECT_TRUE(copied.outputCopied);
  EXPECT_EQ(pixels(), made);
}

TEST_F(KeptImageTest, SettledFrameWithDustDrawsOnlyTheDustOverTheCopy) {
  step();
  state_->setPointer(PointerPosition{0.45f, 0.55f});
  // The first settled frame after a run of changed ones makes the kept image again; the one
  // after it only copies.
  const FrameRecord* settled = nullptr;
  bool previousSettled = false;
  for (int i = 0; i < 600 && !settled; ++i) {
    const FrameRecord& record = step();
    if (previousSettled && !record.sceneDirty && renderer_->motion().revealProgress > 0.0001f)
      settled = &record;
    previousSettled = !record.sceneDirty;
  }
  ASSERT_NE(settled, nullptr) << "the hovered scene never settled with the dust revealed";
  EXPECT_TRUE(settled->outputCopied);
  EXPECT_EQ(passLabels(*settled), std::vector<std::string_view>{"dark.output"});
  const auto* output = settled->pass("dark.output");
  ASSERT_EQ(output->drawCount, 1);
  EXPECT_EQ(output->pipelines[0], "dezaz.dust");
}

TEST_F(KeptImageTest, ARunOfChangedFramesToneMapsIntoTheSurfaceUntilTheSceneSettles) {
  step();
  // A new size redraws the scene right after the first frame did.
  surface_->resize(100, 75, 1.0f);
  const FrameRecord& changed = step();
  ASSERT_TRUE(changed.sceneDirty);
  EXPECT_FALSE(changed.outputCopied);
  EXPECT_EQ(changed.pass("dark.tonemap"), nullptr) << "no kept image in a run of changes";
  const auto* output = changed.pass("dark.output");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->pipelines[0], "dezaz.present");
  const std::vector<uint8_t> shown = pixels();
  ASSERT_TRUE(anyOpaque(shown));

  const FrameRecord& settled = step();
  ASSERT_FALSE(settled.sceneDirty);
  EXPECT_TRUE(settled.outputCopied);
  EXPECT_NE(settled.pass("dark.tonemap"), nullptr) << "the first settled frame keeps the image";
  EXPECT_EQ(pixels(), shown);
  const FrameRecord& next = step();
  EXPECT_FALSE(next.sceneDirty);
  EXPECT_TRUE(passLabels(next).empty()) << "then the copy is the frame";
  EXPECT_EQ(pixels(), shown);
}

struct Invalidation {
  const char* name;
  std::function<void()> apply;
};

TEST_F(KeptImageTest, NewTargetsFramingOrDeviceMakeANewKeptImage) {
  // In order: the scale case changes only the scale of the resized surface.
  const Invalidation cases[] = {
      {"resize", [this] { surface_->resize(100, 75, 1.0f); }},
      {"scale", [this] { surface_->resize(100, 75, 2.0f); }},
      {"format", [this] { surface_->setFormat(WGPUTextureFormat_BGRA8UnormSrgb); }},
      {"new device",
       [this] {
         renderer_->release();
         renderer_->prepare(ctx().device(), ctx().queue());
       }},
  };
  for (const Invalidation& c : cases) {
    settle();
    c.apply();
    const FrameRecord& changed = step();
    EXPECT_TRUE(changed.sceneDirty) << c.name;
    EXPECT_NE(changed.pass("dark.tonemap"), nullptr) << c.name;
    const FrameRecord& next = step();
    EXPECT_FALSE(next.sceneDirty) << c.name;
    EXPECT_EQ(next.pass("dark.tonemap"), nullptr) << c.name;
    EXPECT_TRUE(next.outputCopied) << c.name;
  }
}

}  // namespace
}  // namespace qd::test
