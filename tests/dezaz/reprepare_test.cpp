// What a host that re-prepares its renderer (after a device loss) or changes the surface relies
// on: the first frame on new targets redraws everything, the bloom format follows what the device
// really renders, and the created-object count stays exact with several render threads.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/render_fixture.h"

namespace qd::test {
namespace {

using dezaz::FrameRecord;

// Pixels clearly brighter than the dark wall, in a tightly packed BGRA picture.
int litPixels(const std::vector<uint8_t>& bgra) {
  int lit = 0;
  for (size_t i = 0; i + 3 < bgra.size(); i += 4)
    lit += 0.0722 * bgra[i] + 0.7152 * bgra[i + 1] + 0.2126 * bgra[i + 2] > 40.0;
  return lit;
}

class ReprepareTest : public RenderTest {
 protected:
  void SetUp() override { makeRenderer(160, 100); }

  int litNow() {
    surface_->waitForGpu();
    return litPixels(surface_->readPixels());
  }
  void reprepare() {
    renderer_->release();
    renderer_->prepare(ctx().device(), ctx().queue());
  }
};

TEST_F(ReprepareTest, SettledSceneIsRedrawnAfterReleaseAndPrepare) {
  settle();
  state_->renderActive.store(false);
  const int before = litNow();
  ASSERT_GT(before, 0) << "the glass outline should show at rest";
  reprepare();
  EXPECT_TRUE(renderer_->needsFrame()) << "new targets hold nothing until a frame fills them";
  const FrameRecord& first = step();
  EXPECT_TRUE(first.sceneDirty);
  EXPECT_NE(first.pass("dark.backdrop"), nullptr);
  EXPECT_EQ(litNow(), before);
}

TEST_F(ReprepareTest, VisibleBeamIsUploadedAgainAfterReleaseAndPrepare) {
  step();
  state_->setPointer(PointerPosition{0.45f, 0.55f});
  bool rebuilt = false;
  for (int i = 0; i < 120 && !rebuilt; ++i) rebuilt = step().lightRebuilt;
  ASSERT_TRUE(rebuilt);
  // With the clock held the beam holds still: only the new buffer can ask for an upload.
  surface_->frame(true);
  ASSERT_FALSE(renderer_->lastFrame().lightRebuilt);
  reprepare();
  surface_->frame(true);
  const FrameRecord& first = renderer_->lastFrame();
  EXPECT_TRUE(first.lightRebuilt);
  EXPECT_EQ(first.bufferWrites[0], "dezaz.light_vertices");
}

TEST_F(ReprepareTest, FormatChangeAloneRedrawsASettledScene) {
  settle();
  ASSERT_GT(litNow(), 0);
  surface_->setFormat(WGPUTextureFormat_BGRA8UnormSrgb);
  const FrameRecord& changed = step();
  EXPECT_TRUE(changed.sceneDirty);
  EXPECT_GT(litNow(), 0);
  EXPECT_FALSE(step().sceneDirty) << "only the frame on the new targets redraws";
}

TEST(BloomFormat, FollowsTheRenderTargetCheckNotTheFeatureFlag) {
  ScratchDir runtimeDir;
  setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
  struct Case {
    gpu::DeviceRequest request;
    WGPUTextureFormat bloom;
  };
  const Case cases[] = {
      {{}, WGPUTextureFormat_RG11B10Ufloat},
      {{.failRg11b10Probe = true}, WGPUTextureFormat_RGBA16Float},
      {{.rg11b10Renderable = false}, WGPUTextureFormat_RGBA16Float},
  };
  for (const Case& c : cases) {
    std::string error;
    auto context = gpu::GpuContext::create(c.request, &error);
    ASSERT_TRUE(context) << error;
    if (c.request.failRg11b10Probe) {
      ASSERT_TRUE(wgpuDeviceHasFeature(context->device(), WGPUFeatureName_RG11B10UfloatRenderable))
          << "the case needs a device that reports the feature";
    }
    auto state = std::make_shared<SharedState>(false);
    dezaz::DezazPipeline renderer(state);
    framework::HeadlessSurface surface(*context, renderer, 40, 30);
    surface.prepare();
    surface.frame(true);
    EXPECT_EQ(renderer.bloomFormat(), c.bloom);
    EXPECT_EQ(renderer.screenTargets()->levels[0].format, c.bloom);
    // The particle-light level is half float whatever the bloom levels are.
    EXPECT_EQ(renderer.screenTargets()->levels[3].format, WGPUTextureFormat_RGBA16Float);
    context->waitForQueue();
  }
  EXPECT_FALSE(gpu::rg11b10RenderableVerified(nullptr));
}

TEST_F(ReprepareTest, CreatedObjectCountBelongsToTheCallingThread) {
  // Two threads create objects in an interleaved order; each counts exactly its own.
  std::promise<void> firstMade, otherDone;
  auto made = firstMade.get_future();
  auto done = otherDone.get_future();
  uint64_t otherCount = 0;
  std::thread other([&] {
    made.wait();
    const uint64_t start = dezaz::gpuObjectsCreated();
    for (int i = 0; i < 3; ++i)
      dezaz::makeBuffer(ctx().device(), "test.other", 256, WGPUBufferUsage_Uniform);
    otherCount = dezaz::gpuObjectsCreated() - start;
    otherDone.set_value();
  });
  const uint64_t start = dezaz::gpuObjectsCreated();
  dezaz::makeBuffer(ctx().device(), "test.mine", 256, WGPUBufferUsage_Uniform);
  firstMade.set_value();
  done.wait();
  dezaz::makeBuffer(ctx().device(), "test.mine", 256, WGPUBufferUsage_Uniform);
  const uint64_t mine = dezaz::gpuObjectsCreated() - start;
  other.join();
  EXPECT_EQ(mine, 2u);
  EXPECT_EQ(otherCount, 3u);
}

}  // namespace
}  // namespace qd::test
