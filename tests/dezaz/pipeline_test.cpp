// The renderer on a real device: the pass graph, the change decision in practice, the surface
// targets and the fallbacks.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "support/render_fixture.h"

namespace qd::test {
namespace {

using dezaz::FrameRecord;

// Copies only the first writeCount labels out of the record's fixed write array, so unused slots
// past the count never take part in a comparison.
std::vector<std::string_view> writes(const FrameRecord& record) {
  return {record.bufferWrites.begin(), record.bufferWrites.begin() + record.writeCount};
}

// The first frame runs the whole graph: three horizontal and vertical bloom pairs after the
// extract, then the particle-light chain, then composite and tone map. It has no dust or output
// pass because the idle dust is hidden.
TEST_F(RenderTest, FirstFrameEncodesEveryPassInOrder) {
  const FrameRecord& first = step();
  ASSERT_TRUE(first.encoded);
  EXPECT_TRUE(first.sceneDirty);
  const std::vector<std::string_view> expected = {"dark.backdrop",
                                                  "dark.scene",
                                                  "dark.scene.resolve",
                                                  "dark.bloom.extract",
                                                  "dark.bloom.h",
                                                  "dark.bloom.v",
                                                  "dark.bloom.h",
                                                  "dark.bloom.v",
                                                  "dark.bloom.h",
                                                  "dark.bloom.v",
                                                  "dark.particle-light.downsample",
                                                  "dark.particle-light.h",
                                                  "dark.particle-light.v",
                                                  "dark.bloom.composite",
                                                  "dark.tonemap"};
  EXPECT_EQ(passLabels(first), expected) << "idle: no dust pass over the copied image";
  EXPECT_EQ(state_->framesRendered.load(), 1u);
  // The shared state reports the fixture's 96 x 60 surface in pixels once one frame has been
  // rendered.
  EXPECT_EQ(state_->pixelWidth.load(), 96u);
  EXPECT_EQ(state_->pixelHeight.load(), 60u);
}

TEST_F(RenderTest, HiddenBeamDrawsOnlyTheGlassOnTheWallAndNoDust) {
  // Idle and silent: the light has not faded in, so the beam is hidden and the dust unrevealed.
  const FrameRecord& first = step();
  // Opacity and reveal below 0.0001 count as not yet faded in; the checks below rely on both being
  // hidden.
  ASSERT_LE(renderer_->motion().lightOpacity, 0.0001f);
  ASSERT_LE(renderer_->motion().revealProgress, 0.0001f);
  const auto* backdrop = first.pass("dark.backdrop");
  ASSERT_NE(backdrop, nullptr);
  ASSERT_EQ(backdrop->drawCount, 1);
  EXPECT_EQ(backdrop->pipelines[0], "dezaz.glass_back");
  const auto* toneMap = first.pass("dark.tonemap");
  ASSERT_NE(toneMap, nullptr);
  ASSERT_EQ(toneMap->drawCount, 1);
  EXPECT_EQ(toneMap->pipelines[0], "dezaz.present");
  // With the dust hidden there is no output pass, and with the light at zero opacity its mesh is
  // not rebuilt.
  EXPECT_EQ(first.pass("dark.output"), nullptr);
  EXPECT_FALSE(first.lightRebuilt);
}

// After settle() nothing in the scene changes, so the frame is the copied output alone. The only
// buffer write is the dust uniform block, and no GPU object is created.
TEST_F(RenderTest, SettledSceneEncodesNoPassAndWritesOnlyTheDustBlock) {
  step();
  settle();
  const FrameRecord& settled = step();
  EXPECT_FALSE(settled.sceneDirty);
  EXPECT_TRUE(settled.outputCopied);
  EXPECT_TRUE(passLabels(settled).empty()) << "the idle dust is hidden: the copy is the frame";
  EXPECT_EQ(writes(settled), std::vector<std::string_view>{"dezaz.dust_ub"});
  EXPECT_EQ(settled.objectsCreated, 0u);
}

TEST_F(RenderTest, HoverRevealsTheBeamAndRebuildsTheLightMesh) {
  step();
  state_->setPointer(PointerPosition{0.45f, 0.55f});
  bool rebuilt = false;
  // Steps at most 120 frames until the light mesh is rebuilt. The opacity is printed on failure to
  // show how far the fade got.
  for (int i = 0; i < 120 && !rebuilt; ++i) rebuilt = step().lightRebuilt;
  ASSERT_TRUE(rebuilt) << "opacity " << renderer_->motion().lightOpacity;
  const FrameRecord& record = renderer_->lastFrame();
  const auto* backdrop = record.pass("dark.backdrop");
  ASSERT_NE(backdrop, nullptr);
  // Once revealed, the backdrop pass holds four draws with the glass between the light draws, and
  // the light vertices are the frame's first buffer write.
  ASSERT_EQ(backdrop->drawCount, 4);
  // The white beam and the strips leave out the fan's fall-off along its travel.
  EXPECT_EQ(backdrop->pipelines[0], "dezaz.light_strip");
  EXPECT_EQ(backdrop->pipelines[1], "dezaz.light");
  EXPECT_EQ(backdrop->pipelines[2], "dezaz.glass_back");
  EXPECT_EQ(backdrop->pipelines[3], "dezaz.light_strip");
  EXPECT_EQ(writes(record).front(), "dezaz.light_vertices");
}

TEST_F(RenderTest, MusicInTheSharedSnapshotMovesTheBeam) {
  step();
  int rebuilds = 0;
  for (int i = 0; i < 60; ++i) {
    // The first audio value grows by one every 480 ms of clock time; for example, at t = 0.96 s it
    // is 1 + 960 / 480 = 3. Each snapshot is restamped with the current time, so it stays fresh
    // across all 60 frames.
    const double t = clock_.seconds();
    // A beat every 480 ms, stamped with the renderer's clock as the smoke run's feeder does.
    state_->storeAudio(AudioSample::fromFloats(
                           {1.0f + float(t) * 1000.0f / 480.0f, 0.9f, 0.48f, 0.65f, 0.45f, 0.5f}),
                       clock_.now());
    rebuilds += step().lightRebuilt;
  }
  EXPECT_GT(renderer_->motion().lightOpacity, 0.0001f);
  EXPECT_GT(renderer_->motion().audioDrive, 0.0f);
  // More than 10 rebuilds in 60 frames shows the beam keeps following the music, not just
  // appearing once.
  EXPECT_GT(rebuilds, 10) << "the beam should keep moving with the music";
}

TEST_F(RenderTest, StaleSnapshotIsIgnored) {
  step();
  // Stamped at the start and never refreshed: after 220 ms it no longer counts as music.
  state_->storeAudio({5, 0.9f, 0.48f, 0.65f, 0.45f, 0.5f}, clock_.now());
  // Advancing 1 s puts the single stamp well past the 220 ms window, so 30 further frames must
  // leave the light hidden.
  clock_.advance(1.0);
  for (int i = 0; i < 30; ++i) step();
  EXPECT_LE(renderer_->motion().lightOpacity, 0.0001f);
}

// A zero-sized surface is raised to 1 x 1 for the screen targets, every pyramid level and the
// reported pixel width.
TEST_F(RenderTest, ZeroSizedSurfaceRendersAsOnePixel) {
  makeRenderer(0, 0);
  ASSERT_TRUE(step().encoded);
  const auto* targets = renderer_->screenTargets();
  ASSERT_NE(targets, nullptr);
  EXPECT_EQ(targets->width, 1u);
  EXPECT_EQ(targets->height, 1u);
  for (const auto& level : targets->levels) {
    EXPECT_EQ(level.width, 1u);
    EXPECT_EQ(level.height, 1u);
  }
  EXPECT_EQ(state_->pixelWidth.load(), 1u);
}

TEST_F(RenderTest, HighDensitySurfaceKeepsEveryTargetAtFullPixelSize) {
  makeRenderer(2880, 1800, 2.0f);
  ASSERT_TRUE(step().encoded);
  const auto* targets = renderer_->screenTargets();
  ASSERT_NE(targets, nullptr);
  EXPECT_EQ(targets->width, 2880u);
  EXPECT_EQ(targets->height, 1800u);
  // The screen targets stay at the full 2880 x 1800 pixels, and the first pyramid level is half
  // that width.
  EXPECT_EQ(targets->levels[0].width, 1440u);
  EXPECT_EQ(state_->scaleFactor.load(), 2.0f);
  // Framed for 1440 x 900 points: the same camera as a 1440 x 900 surface at scale 1.
  dezaz::Framing points;
  points.update(1440, 900, 1.0f);
  dezaz::Framing pixels;
  pixels.update(2880, 1800, 2.0f);
  EXPECT_EQ(points.cameraDistance(), pixels.cameraDistance());
  EXPECT_EQ(points.offsetX(), pixels.offsetX());
}

TEST_F(RenderTest, PyramidLevelSizesAndFormats) {
  makeRenderer(33, 17);
  step();
  const auto* targets = renderer_->screenTargets();
  ASSERT_NE(targets, nullptr);
  // Each level halves the one above and rounds up: 33 gives 17, 9, 5, 3 and 17 gives 9, 5, 3, 2.
  const uint32_t sizes[4][2] = {{17, 9}, {9, 5}, {5, 3}, {3, 2}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(targets->levels[size_t(i)].width, sizes[i][0]) << i;
    EXPECT_EQ(targets->levels[size_t(i)].height, sizes[i][1]) << i;
  }
  EXPECT_EQ(renderer_->bloomFormat(), WGPUTextureFormat_RG11B10Ufloat);
  EXPECT_EQ(targets->levels[0].format, WGPUTextureFormat_RG11B10Ufloat);
  // The smallest level is half float even when RG11B10 is renderable, while the first level uses
  // the bloom format.
  EXPECT_EQ(targets->levels[3].format, WGPUTextureFormat_RGBA16Float);
  const auto* particles = renderer_->lastFrame().pass("dark.particle-light.downsample");
  ASSERT_NE(particles, nullptr);
  EXPECT_EQ(particles->pipelines[0], "dezaz.particle_downsample");
  EXPECT_TRUE(targets->levels[0].hPaired);
  EXPECT_FALSE(targets->levels[1].hPaired);
  EXPECT_TRUE(targets->levels[1].vPaired);
  EXPECT_TRUE(targets->levels[3].hPaired);
}

// A size change rebuilds only the screen targets, a format change rebuilds the surface pipelines
// and the targets, and a following step with nothing changed rebuilds neither.
TEST_F(RenderTest, FormatChangeRebuildsPipelinesAndTargetsSizeChangeOnlyTargets) {
  step();
  ASSERT_EQ(renderer_->surfacePipelineBuilds(), 1);
  ASSERT_EQ(renderer_->screenTargetBuilds(), 1);
  surface_->resize(80, 50, 1.0f);
  step();
  EXPECT_EQ(renderer_->surfacePipelineBuilds(), 1);
  EXPECT_EQ(renderer_->screenTargetBuilds(), 2);
  surface_->setFormat(WGPUTextureFormat_BGRA8UnormSrgb);
  step();
  EXPECT_EQ(renderer_->surfacePipelineBuilds(), 2);
  EXPECT_EQ(renderer_->screenTargetBuilds(), 3);
  step();
  EXPECT_EQ(renderer_->surfacePipelineBuilds(), 2);
  EXPECT_EQ(renderer_->screenTargetBuilds(), 3);
}

// A host that names its surface's format before prepare gets the surface pipelines made with the
// others; the first frame then makes none, unless its format is another.
TEST_F(RenderTest, SurfacePipelinesForTheExpectedFormatAreMadeInPrepare) {
  struct Case {
    WGPUTextureFormat expected;
    int buildsAfterFirstFrame;
  };
  for (const Case& c :
       {Case{WGPUTextureFormat_BGRA8Unorm, 1}, Case{WGPUTextureFormat_BGRA8UnormSrgb, 2}}) {
    makeRenderer(96, 60);  // frames in BGRA8Unorm
    // Releases the fixture's renderer and prepares it again, so the expected format is known
    // before prepare. A matching format leaves the count at 1 after the first frame; a different
    // one adds a second build.
    renderer_->release();
    renderer_->expectSurfaceFormat(c.expected);
    renderer_->prepare(ctx().device(), ctx().queue());
    EXPECT_EQ(renderer_->surfacePipelineBuilds(), 1);
    step();
    EXPECT_EQ(renderer_->surfacePipelineBuilds(), c.buildsAfterFirstFrame) << int(c.expected);
    EXPECT_NE(renderer_->lastFrame().pass("dark.backdrop"), nullptr);
  }
}

// Only a new non-negative integer epoch restarts the clocks. Repeating the same value, passing a
// negative one or passing a double leaves lastFrameTime as it was.
TEST_F(RenderTest, EpochRestartsTheFrameClocksOnceAndIgnoresNegativeValues) {
  step();
  clock_.set(5.0);
  renderer_->propertyChanged("epoch", int64_t(2));
  const auto restart = renderer_->motionState().lastFrameTime;
  ASSERT_TRUE(restart.has_value());
  // A restart sets the parallax clock to the same instant as the last frame time.
  EXPECT_EQ(renderer_->motionState().parallaxClock, restart);
  clock_.set(7.0);
  renderer_->propertyChanged("epoch", int64_t(2));
  EXPECT_EQ(renderer_->motionState().lastFrameTime, restart);
  renderer_->propertyChanged("epoch", int64_t(-1));
  EXPECT_EQ(renderer_->motionState().lastFrameTime, restart);
  renderer_->propertyChanged("epoch", 3.0);
  EXPECT_EQ(renderer_->motionState().lastFrameTime, restart);
  renderer_->propertyChanged("epoch", int64_t(3));
  EXPECT_NE(renderer_->motionState().lastFrameTime, restart);
}

// Before any frame a frame is always needed. With both active flags off none is needed, except
// while a capture request is pending or forceActive is set again.
TEST_F(RenderTest, NeedsAFrameFollowsTheGates) {
  EXPECT_TRUE(renderer_->needsFrame());  // nothing rendered yet
  step();
  state_->renderActive.store(false);
  state_->forceActive.store(false);
  EXPECT_FALSE(renderer_->needsFrame());
  state_->requestCapture("/nonexistent/never-written.png");
  EXPECT_TRUE(renderer_->needsFrame());
  // Taking the request clears it, so the true that follows comes from forceActive alone.
  state_->takeCaptureRequest();
  state_->forceActive.store(true);
  EXPECT_TRUE(renderer_->needsFrame());
}

TEST(RenderWithoutRg11b10, EveryLevelIsHalfFloatAndTheParticleLightIsComputed) {
  ScratchDir runtimeDir;
  setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
  std::string error;
  // A context that cannot render RG11B10 makes the renderer fall back to half float for bloom and
  // for every level.
  auto context = gpu::GpuContext::create({.rg11b10Renderable = false}, &error);
  ASSERT_TRUE(context) << error;
  auto state = std::make_shared<SharedState>(false);
  dezaz::DezazPipeline renderer(state);
  framework::HeadlessSurface surface(*context, renderer, 40, 30);
  surface.prepare();
  surface.frame(true);
  EXPECT_EQ(renderer.bloomFormat(), WGPUTextureFormat_RGBA16Float);
  for (const auto& level : renderer.screenTargets()->levels)
    EXPECT_EQ(level.format, WGPUTextureFormat_RGBA16Float);
  // Without RG11B10 the particle-light horizontal pass draws with the blur pipeline; the
  // downsample pipeline belongs to the RG11B10 case.
  const auto* particles = renderer.lastFrame().pass("dark.particle-light.h");
  ASSERT_NE(particles, nullptr);
  EXPECT_EQ(particles->pipelines[0], "dezaz.particle_blur");
  // Waits for the submitted frame to finish before the surface, renderer and context are destroyed
  // at the end of the scope.
  context->waitForQueue();
}

}  // namespace
}  // namespace qd::test
