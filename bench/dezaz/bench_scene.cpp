// Scene model costs on one core. Goals: light-mesh rebuild <= 1 ms, framing recomputation <= 5 ms,
// updateMotion <= 2 us, a steady frame's scene work <= 5 us.
#include <benchmark/benchmark.h>

#include <memory>

#include "dezaz/camera.h"
#include "dezaz/light_mesh.h"
#include "dezaz/motion.h"

namespace qd::dezaz {
namespace {

constexpr double kFrame = 1.0 / 60.0;

// 6272 traced paths plus the 1.1 MB reset and write.
void BM_LightMeshRebuild(benchmark::State& state) {
  auto mesh = std::make_unique<LightMesh>();
  Framing framing;
  framing.update(2880, 1800, 2.0f);
  const auto wall = wallHalfExtent(framing.aspect(), framing.cameraDistance(), framing.offsetX(),
                                   framing.offsetY());
  float rotation = 0.0f;
  for (auto _ : state) {
    rotation += 0.001f;  // a moving beam, as while music plays
    mesh->rebuild({rotation, 60.0f, 0.5f, 0.038f}, framing.aspect(), wall);
    benchmark::DoNotOptimize(mesh->vertices().data());
  }
}
BENCHMARK(BM_LightMeshRebuild)->Unit(benchmark::kMicrosecond);

void BM_FramingRecompute(benchmark::State& state) {
  Framing framing;
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;  // alternate sizes so every call recomputes
    benchmark::DoNotOptimize(framing.update(wide ? 2880 : 1800, wide ? 1800 : 2880, 2.0f));
  }
}
BENCHMARK(BM_FramingRecompute)->Unit(benchmark::kMicrosecond);

void BM_UpdateMotion(benchmark::State& state) {
  MotionState motion;
  double now = 1.0;
  uint32_t beat = 0;
  int frame = 0;
  for (auto _ : state) {
    now += kFrame;
    if (++frame % 29 == 0) beat += 1;
    const AudioSample sample{beat, 0.9f, 0.48f, 0.65f, 0.45f, 0.6f};
    const std::optional<PointerPosition> pointer =
        (frame & 64) ? std::optional<PointerPosition>(PointerPosition{0.5f, 0.6172f})
                     : std::nullopt;
    benchmark::DoNotOptimize(
        updateMotion(motion, now, sample, now, pointer, SurfaceSize{2880, 1800, 2.0f}));
  }
}
BENCHMARK(BM_UpdateMotion)->Unit(benchmark::kNanosecond);

// Motion (music regime, its costliest path), framing check, wall extent, view-projection, entry
// beam and the rebuild decision; the rebuild itself is measured above.
void BM_SteadyFrameSceneWork(benchmark::State& state) {
  auto mesh = std::make_unique<LightMesh>();
  Framing framing;
  MotionState motion;
  framing.update(2880, 1800, 2.0f);
  const AudioSample music{1, 0.9f, 0.48f, 0.65f, 0.45f, 0.6f};
  double now = 1.0;
  for (int i = 0; i < 600; ++i) {  // the light fully revealed
    now += kFrame;
    updateMotion(motion, now, music, now, std::nullopt, SurfaceSize{2880, 1800, 2.0f});
  }
  for (auto _ : state) {
    now += kFrame;
    const MotionOutputs out =
        updateMotion(motion, now, music, now, std::nullopt, SurfaceSize{2880, 1800, 2.0f});
    const bool framingChanged = framing.update(2880, 1800, 2.0f);
    const auto wall = wallHalfExtent(framing.aspect(), framing.cameraDistance(), framing.offsetX(),
                                     framing.offsetY());
    const EntryBeam beam = computeEntryBeam(out.beamParams());
    const Mat4f viewProjection = framing.sceneViewProjection(out.parallaxX, out.parallaxY);
    const bool rebuild = mesh->needsRebuild(out.beamParams(), out.beamVisible, framingChanged);
    benchmark::DoNotOptimize(beam);
    benchmark::DoNotOptimize(viewProjection);
    benchmark::DoNotOptimize(wall);
    benchmark::DoNotOptimize(rebuild);
  }
}
BENCHMARK(BM_SteadyFrameSceneWork)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace qd::dezaz

BENCHMARK_MAIN();
