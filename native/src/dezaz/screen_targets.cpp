// DezazPipeline: the surface-dependent resources (surface pipelines, screen targets, blur pyramid).

#include <algorithm>
#include <cmath>

#include "dezaz/dezaz_mesh.h"
#include "dezaz/pipeline.h"
#include "shaders/blur_kernel.h"
#include "shaders/program_table.h"

namespace qd::dezaz {
namespace {

// Pixels kept around the glass's projected outline: its multisampled edge and the bilinear
// fetches of its refraction reach about one pixel beyond it.
constexpr float kGlassMarginPixels = 4.0f;

// Ceiling division that never returns zero, so a bloom level is at least one texel: 1081 over 2
// gives 541, and 0 over 4 gives 1.
uint32_t divideUp(uint32_t size, uint32_t divisor) {
  const uint32_t level = (size + divisor - 1) / divisor;
  return level == 0 ? 1 : level;
}

}  // namespace

PixelRect glassRect(const Framing& framing, uint32_t width, uint32_t height) {
  float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  // Parallax stays within -1..1 on both axes; its extreme poses bound every pose between them.
  for (float py : {-1.0f, 0.0f, 1.0f}) {
    for (float px : {-1.0f, 0.0f, 1.0f}) {
      const Mat4f m = framing.sceneViewProjection(px, py);
      for (const Vec2f& corner : kDezazCorners) {
        for (float z : {kBackZ, kFrontZ}) {
          // Column-major product with the point (corner, z, 1), keeping only x, y and w. Clip x
          // from -1 to 1 maps to 0..width, and y is flipped, so clip y = 1 lands on pixel row 0.
          const float x = m[0] * corner.x + m[4] * corner.y + m[8] * z + m[12];
          const float y = m[1] * corner.x + m[5] * corner.y + m[9] * z + m[13];
          const float w = m[3] * corner.x + m[7] * corner.y + m[11] * z + m[15];
          const float px = (x / w * 0.5f + 0.5f) * float(width);
          const float py = (0.5f - y / w * 0.5f) * float(height);
          minX = std::fmin(minX, px);
          minY = std::fmin(minY, py);
          maxX = std::fmax(maxX, px);
          maxY = std::fmax(maxY, py);
        }
      }
    }
  }
  // A framing that projects nothing usable keeps the whole surface.
  if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY))
    return {0, 0, width, height};
  // Clamped to size - 1 so the rectangle starts inside the surface; farEdge's lower bound of 1 and
  // the max with x + 1 keep width and height at one pixel or more, even for glass wholly off
  // screen.
  auto nearEdge = [](float edge, uint32_t size) {
    return uint32_t(std::clamp(std::floor(edge - kGlassMarginPixels), 0.0f, float(size - 1)));
  };
  auto farEdge = [](float edge, uint32_t size) {
    return uint32_t(std::clamp(std::ceil(edge + kGlassMarginPixels), 1.0f, float(size)));
  };
  const uint32_t x = nearEdge(minX, width), y = nearEdge(minY, height);
  const uint32_t right = std::max(farEdge(maxX, width), x + 1);
  const uint32_t bottom = std::max(farEdge(maxY, height), y + 1);
  return {x, y, right - x, bottom - y};
}

// Splits rect into horizontal bands, each narrowed to the columns the projected outline crosses
// within its rows, plus the margin. Any unusable projection falls back to one band holding the
// whole rectangle, which still covers the glass.
GlassBands glassBands(const Mat4f& viewProjection, uint32_t width, uint32_t height,
                      const PixelRect& rect) {
  GlassBands bands;
  auto whole = [&] {
    bands.rects[0] = rect;
    bands.count = 1;
    return bands;
  };
  // The six corners in pixels, as glassRect projects them.
  struct Point {
    float x, y;
  };
  std::array<Point, 6> points;
  size_t n = 0;
  const Mat4f& m = viewProjection;
  for (const Vec2f& corner : kDezazCorners) {
    for (float z : {kBackZ, kFrontZ}) {
      const float x = m[0] * corner.x + m[4] * corner.y + m[8] * z + m[12];
      const float y = m[1] * corner.x + m[5] * corner.y + m[9] * z + m[13];
      const float w = m[3] * corner.x + m[7] * corner.y + m[11] * z + m[15];
      const Point p = {(x / w * 0.5f + 0.5f) * float(width), (0.5f - y / w * 0.5f) * float(height)};
      // A point with w not above zero, or a non-finite projection, makes the outline unreliable,
      // so the whole rectangle is used.
      if (!(w > 0.0f) || !std::isfinite(p.x) || !std::isfinite(p.y)) return whole();
      points[n++] = p;
    }
  }
  // The outline is the points' convex hull (monotone chain); any point of the prism projects
  // inside it.
  std::sort(points.begin(), points.end(),
            [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  auto cross = [](const Point& o, const Point& a, const Point& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  std::array<Point, 12> hull;
  size_t k = 0;
  // Lower hull, left to right; any turn that is not strictly counter-clockwise (cross <= 0) pops
  // the last point, so collinear points are dropped.
  for (size_t i = 0; i < n; ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0.0f) --k;
    hull[k++] = points[i];
  }
  // Upper hull, right to left from the second-to-last point; lower keeps the pops from eating into
  // the lower hull.
  for (size_t i = n - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0.0f) --k;
    hull[k++] = points[i];
  }
  const size_t corners = k - 1;  // the last point repeats the first
  // Fewer than two hull corners means the points collapsed to one spot; the whole rectangle is
  // used.
  if (corners < 2) return whole();

  // At least 32 rows per band, and enough rows that rect.height never needs more than
  // kMaxGlassBands bands; when 32 wins, a 100-row rect gives bands of 32, 32, 32 and 4 rows.
  const uint32_t bandRows =
      std::max<uint32_t>(32, (rect.height + kMaxGlassBands - 1) / kMaxGlassBands);
  for (uint32_t top = rect.y; top < rect.bottom(); top += bandRows) {
    const uint32_t bottom = std::min(top + bandRows, rect.bottom());
    // Every sample of a pixel row lies within [row, row + 1].
    const float low = float(top) - kGlassMarginPixels;
    const float high = float(bottom) + kGlassMarginPixels;
    float minX = INFINITY, maxX = -INFINITY;
    for (size_t i = 0; i < corners; ++i) {
      const Point& a = hull[i];
      const Point& b = hull[i + 1];
      // The edge's part within the band's rows, by its end points' parameters.
      float t0 = 0.0f, t1 = 1.0f;
      const float dy = b.y - a.y;
      if (dy == 0.0f) {
        if (a.y < low || a.y > high) continue;
      } else {
        float enter = (low - a.y) / dy, leave = (high - a.y) / dy;
        if (enter > leave) std::swap(enter, leave);
        t0 = std::max(t0, enter);
        t1 = std::min(t1, leave);
        if (t0 > t1) continue;
      }
      for (float t : {t0, t1}) {
        const float x = a.x + (b.x - a.x) * t;
        minX = std::fmin(minX, x);
        maxX = std::fmax(maxX, x);
      }
    }
    // No edge reached these rows, or the range is NaN, so the band gets no rectangle and the count
    // can end below the number of row steps.
    if (!(minX <= maxX)) continue;
    // Widened by the margin and clamped to rect's columns, so no band reaches outside the
    // rectangle.
    const float left =
        std::clamp(std::floor(minX - kGlassMarginPixels), float(rect.x), float(rect.right()));
    const float right =
        std::clamp(std::ceil(maxX + kGlassMarginPixels), float(rect.x), float(rect.right()));
    if (right <= left) continue;
    // bandRows keeps the bands within the table; the whole rectangle would still be right.
    if (bands.count == kMaxGlassBands) return whole();
    bands.rects[size_t(bands.count++)] = {uint32_t(left), top, uint32_t(right - left),
                                          bottom - top};
  }
  return bands;
}

// Rebuilds only when no multisampled target exists yet or the glass rectangle changed. The target
// spans from the origin to the rectangle's right and bottom edges, so its pixel coordinates match
// the full surface's.
void DezazPipeline::ensureGlassTargets(WGPUDevice device, const PixelRect& rect) {
  ScreenTargets& t = *targets_;
  if (t.sceneMsaa && t.glassRect == rect) return;
  t.glassRect = rect;
  const uint32_t width = rect.right(), height = rect.bottom();
  // Bind groups are released before the view and texture they reference.
  t.copyLinear.reset();
  t.glassFront.reset();
  t.glassResolve.reset();
  t.sceneMsaaView.reset();
  t.sceneMsaa.reset();
  // This runtime has no transient attachments: the multisampled scene is an ordinary target,
  // resolved by glass_resolve.
  t.sceneMsaa =
      makeTexture(device, "dezaz.scene_msaa",
                  {width, height, kHdrFormat,
                   WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding, 4});
  t.sceneMsaaView = makeView(t.sceneMsaa.get());
  t.glassResolve = makeBindGroup(device, "dezaz.glass_resolve_bg", glassResolveBgl_.get(),
                                 {t.sceneMsaaView.get()});
  // The pass only reads the scene target, so copy_linear lays the wall straight from it.
  t.copyLinear = makeBindGroup(device, "dezaz.copy_linear_bg", copyLinearBgl_.get(),
                               {t.sceneResolveView.get()});
  // Samples the resolved scene and the studio map, which fills both environment slots as in
  // glass_back.
  t.glassFront =
      makeBindGroup(device, "dezaz.glass_front_bg", glassFrontBgl_.get(),
                    {glassFrontUb_.get(), t.sceneResolveView.get(), sceneSampler_.get(),
                     environmentView_.get(), environmentView_.get(), environmentSampler_.get()});
}

// Skips the work when both surface pipelines exist for this format; otherwise compiles them and
// waits, holding up the caller until they are ready.
void DezazPipeline::ensureSurfacePipelines(WGPUDevice device, WGPUTextureFormat format) {
  if (surfacePipelineFormat_ == format && present_ && dust_) return;
  PipelineBatch batch;
  addSurfacePipelines(batch, device, format);
  batch.wait();
}

// The owners are filled and the format recorded once `batch` has been waited for.
void DezazPipeline::addSurfacePipelines(PipelineBatch& batch, WGPUDevice device,
                                        WGPUTextureFormat format) {
  present_ = {{}, "dezaz.present"};
  dust_ = {{}, "dezaz.dust"};
  batch.add(device, present_.label,
            {presentModule_.get(), shaders::kFullscreenVertexEntry, VertexInput::None, format,
             Blend::None, WGPUCullMode_None, 1, presentLayout_.get()},
            &present_.pipeline);
  batch.add(device, dust_.label,
            {dustModule_.get(), shaders::kGeometryVertexEntry, VertexInput::None, format,
             Blend::Additive, WGPUCullMode_None, 1, dustLayout_.get()},
            &dust_.pipeline);
  surfacePipelineFormat_ = format;
  // Counts every build, including those queued by createLayoutsAndPipelines.
  ++surfacePipelineBuilds_;
}

// Sizes the level by its divisor in kBloomLevelShapes and creates two textures, h and v, of the
// same spec, both sampleable. Level 3 uses kHdrFormat with storage binding; every other level uses
// bloomFormat_ as a render attachment.
void DezazPipeline::buildBloomLevel(WGPUDevice device, int index, uint32_t width, uint32_t height) {
  BloomLevel& level = targets_->levels[size_t(index)];
  // The particle-light level is written by compute passes, the others drawn into.
  const bool particles = index == 3;
  level.format = particles ? kHdrFormat : bloomFormat_;
  level.width = divideUp(width, kBloomLevelShapes[size_t(index)].divisor);
  level.height = divideUp(height, kBloomLevelShapes[size_t(index)].divisor);
  const TextureSpec spec = {
      level.width, level.height, level.format,
      WGPUTextureUsage_TextureBinding |
          (particles ? WGPUTextureUsage_StorageBinding : WGPUTextureUsage_RenderAttachment)};
  level.h = makeTexture(device, "dezaz.bloom_h", spec);
  level.v = makeTexture(device, "dezaz.bloom_v", spec);
  level.hView = makeView(level.h.get());
  level.vView = makeView(level.v.get());
}

// Drawn once per target build, in a submission of its own that stays ahead of every frame in
// queue order. The fullscreen triangle's uv at each pixel depends on nothing but the target's
// size.
void DezazPipeline::fillParticleUv(WGPUDevice device, WGPUQueue queue) {
  // Needs levels[3] already built, since the uv target takes its size; ensureScreenTargets calls
  // this after buildBloomLevel.
  ScreenTargets& t = *targets_;
  const BloomLevel& particles = t.levels[3];
  t.particleUv = makeTexture(device, "dezaz.particle_uv",
                             {particles.width, particles.height, kPixelUvFormat,
                              WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment});
  t.particleUvView = makeView(t.particleUv.get());
  // The pixel-uv layout takes no resources, so the bind group is empty.
  auto empty = makeBindGroup(device, "dezaz.pixel_uv_bg", pixelUvBgl_.get(), {});
  gpu::Handle<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
  encodeFullscreenPass(encoder.get(), "dezaz.particle_uv", t.particleUvView.get(),
                       pixelUv_.pipeline.get(), empty.get());
  gpu::Handle<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer list[] = {commands.get()};
  wgpuQueueSubmit(queue, 1, list);
}

// Rebuilds everything tied to the surface only when width, height or format changes. A fresh
// ScreenTargets has no sceneMsaa, so the next ensureGlassTargets rebuilds its bind groups against
// the new sceneResolveView.
void DezazPipeline::ensureScreenTargets(WGPUDevice device, WGPUQueue queue, uint32_t width,
                                        uint32_t height, WGPUTextureFormat format) {
  if (targets_ && targets_->width == width && targets_->height == height &&
      targets_->format == format)
    return;
  // The previous targets, their bind groups and the capture texture go first.
  targets_.reset();
  targets_ = std::make_unique<ScreenTargets>();
  ScreenTargets& t = *targets_;
  t.width = width;
  t.height = height;
  t.format = format;

  constexpr WGPUTextureUsage kSampledTarget =
      WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
  // The wall is drawn here, its glass rectangle copied out and the glass copied back in.
  t.sceneResolve =
      makeTexture(device, "dezaz.scene_resolve",
                  {width, height, kHdrFormat,
                   kSampledTarget | WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst});
  t.sceneResolveView = makeView(t.sceneResolve.get());
  // Holds the tone-mapped image in the surface format; CopySrc lets its contents be copied out.
  t.toneMapped = makeTexture(
      device, "dezaz.tonemapped",
      {width, height, format, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc});
  t.toneMappedView = makeView(t.toneMapped.get());
  // Every level is built before the loop below, because levels 1 and 2 bind the previous level's
  // view.
  for (int i = 0; i < kBloomLevels; ++i) buildBloomLevel(device, i, width, height);

  constexpr WGPUBufferUsage kUniform = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  for (int i = 0; i < kBloomLevels; ++i) {
    BloomLevel& level = t.levels[size_t(i)];
    const BloomLevelShape& shape = kBloomLevelShapes[size_t(i)];
    level.hPaired = shape.hPaired;
    level.vPaired = shape.vPaired;
    // The texel size is always the level's own, also where the source is twice as large.
    const shaders::Vec2 texel = {1.0f / float(level.width), 1.0f / float(level.height)};
    // Paired and plain parameters are different structs, so each buffer is sized from the one its
    // direction's pass uses.
    auto makeUniforms = [&](bool paired, shaders::Vec2 direction) {
      if (paired) {
        const auto params = shaders::pairedBlurParams(direction, texel, shape.tapCount);
        return makeBuffer(device, "dezaz.bloom_blur_paired_ub", sizeof params, kUniform, &params);
      }
      const auto params = shaders::plainBlurParams(direction, texel, shape.tapCount);
      return makeBuffer(device, "dezaz.bloom_blur_ub", sizeof params, kUniform, &params);
    };
    level.hUniforms = makeUniforms(shape.hPaired, {1.0f, 0.0f});
    level.vUniforms = makeUniforms(shape.vPaired, {0.0f, 1.0f});
    if (i == 3) continue;  // the particle-light level's compute passes, below
    // Levels 1 and 2 start their horizontal pass from the previous level's v texture, chaining
    // down from level 0, which reads its own v texture. Each vertical pass then reads its level's
    // h texture.
    const WGPUTextureView hSource =
        (i == 1 || i == 2) ? t.levels[size_t(i - 1)].vView.get() : level.vView.get();
    level.hBindGroup = makeBindGroup(device, "dezaz.bloom_h_bg", bloomBlurBgl_.get(),
                                     {hSource, sceneSampler_.get(), level.hUniforms.get()});
    level.vBindGroup =
        makeBindGroup(device, "dezaz.bloom_v_bg", bloomBlurBgl_.get(),
                      {level.hView.get(), sceneSampler_.get(), level.vUniforms.get()});
  }

  // The particle level blurs in place through compute: the horizontal pass reads v and writes h,
  // the vertical pass reads h and writes v, each also given the particle uv texture.
  BloomLevel& particles = t.levels[3];
  fillParticleUv(device, queue);
  particles.hBindGroup =
      makeBindGroup(device, "dezaz.particle_blur_h_bg", particleBlurBgl_.get(),
                    {particles.vView.get(), sceneSampler_.get(), particles.hUniforms.get(),
                     t.particleUvView.get(), particles.hView.get()});
  particles.vBindGroup =
      makeBindGroup(device, "dezaz.particle_blur_v_bg", particleBlurBgl_.get(),
                    {particles.hView.get(), sceneSampler_.get(), particles.vUniforms.get(),
                     t.particleUvView.get(), particles.vView.get()});

  // Texel size of the full scene, and the scale from the particle level up to it; if a 1920x1080
  // surface gave a 480x270 level, the scale is (4, 4). Written once per rebuild.
  const shaders::DownsampleParams downsample = {
      {1.0f / float(width), 1.0f / float(height)},
      {float(width) / float(particles.width), float(height) / float(particles.height)}};
  wgpuQueueWriteBuffer(queue, particleDownsampleUb_.get(), 0, &downsample, sizeof downsample);

  t.bloomExtract =
      makeBindGroup(device, "dezaz.bloom_extract_bg", bloomExtractBgl_.get(),
                    {t.sceneResolveView.get(), sceneSampler_.get(), bloomExtractUb_.get()});
  t.particleDownsample =
      makeBindGroup(device, "dezaz.particle_downsample_bg", particleDownsampleBgl_.get(),
                    {t.sceneResolveView.get(), sceneSampler_.get(), particleDownsampleUb_.get(),
                     t.particleUvView.get(), particles.vView.get()});
  // Reads the finished v textures of levels 0 to 2, matching the three nonzero composite weights
  // set in createBuffers.
  t.bloomComposite =
      makeBindGroup(device, "dezaz.bloom_composite_bg", bloomCompositeBgl_.get(),
                    {t.levels[0].vView.get(), t.levels[1].vView.get(), t.levels[2].vView.get(),
                     sceneSampler_.get(), bloomCompositeUb_.get()});
  t.present = makeBindGroup(
      device, "dezaz.present_bg", presentBgl_.get(),
      {t.sceneResolveView.get(), t.levels[0].hView.get(), sceneSampler_.get(), presentUb_.get()});
  t.dust = makeBindGroup(
      device, "dezaz.dust_bg", dustBgl_.get(),
      {dustUb_.get(), t.levels[1].vView.get(), t.levels[3].vView.get(), sceneSampler_.get()});
  // Counts rebuilds; an unchanged size and format returns above without counting.
  ++screenTargetBuilds_;
}

}  // namespace qd::dezaz
