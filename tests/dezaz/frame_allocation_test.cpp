// Proves that the per-frame scene work allocates nothing: the global allocator is replaced by a
// counting one for this executable.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "dezaz/camera.h"
#include "dezaz/light_mesh.h"
#include "dezaz/motion.h"

namespace {
// Every replacement operator new below bumps this counter; the test reads it only before and after
// the loop, so relaxed ordering is enough.
std::atomic<long> gAllocations{0};
}

// Replaces the global allocator for the whole executable so every allocation, including those
// inside library code, is counted. A zero-size request asks malloc for one byte so a usable
// pointer comes back, and failure throws std::bad_alloc as the standard form requires.
void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The array form calls the scalar form, so each array allocation is counted exactly once.
void* operator new[](std::size_t size) {
  return operator new(size);
}
// The deletes only free; the test counts allocations, not releases.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace qd::dezaz {
namespace {

TEST(FrameAllocations, SceneFramesAllocateNothing) {
  // Everything owned by the renderer is created up front.
  auto mesh = std::make_unique<LightMesh>();
  auto framing = std::make_unique<Framing>();
  MotionState motion;
  // The first framing update runs before the baseline is read, so anything it allocates is not
  // charged to the frames.
  framing->update(2880, 1800, 2.0f);
  const long before = gAllocations.load();

  int rebuilds = 0;
  double now = 10.0;
  uint32_t beat = 0;
  for (int frame = 0; frame < 2000; ++frame) {
    now += 1.0 / 60.0;
    // Music for a while, then a pointer, then silence: every regime, with real rebuilds.
    const bool musicPlays = frame < 900;
    // The beat advances on frames 0, 29, 58 and so on, about 32 beats over the 900 music frames.
    if (frame % 29 == 0) beat += 1;
    const AudioSample sample =
        musicPlays ? AudioSample{beat, 0.9f, 0.48f, 0.65f, 0.45f, 0.6f} : AudioSample{};
    std::optional<PointerPosition> pointer;
    // Frames 900 to 1499 have a pointer and no music; from frame 1500 there is neither.
    if (frame >= 900 && frame < 1500) pointer = PointerPosition{0.5f, 0.6172f};
    const MotionOutputs out =
        updateMotion(motion, now, sample, now, pointer, SurfaceSize{2880, 1800, 2.0f});
    const bool framingChanged = framing->update(2880, 1800, 2.0f);
    const auto wall = wallHalfExtent(framing->aspect(), framing->cameraDistance(),
                                     framing->offsetX(), framing->offsetY());
    const Mat4f viewProjection = framing->sceneViewProjection(out.parallaxX, out.parallaxY);
    const EntryBeam beam = computeEntryBeam(out.beamParams());
    if (mesh->update(out.beamParams(), out.beamVisible, framingChanged, framing->aspect(), wall)) {
      ++rebuilds;
    }
    // Using the matrix and the beam keeps their results consumed, and fails fast if any turns
    // non-finite.
    ASSERT_TRUE(std::isfinite(viewProjection[0] + beam.dirX));
  }
  EXPECT_EQ(gAllocations.load() - before, 0);
  // Zero allocations would prove little if the mesh never rebuilt, so a floor on rebuilds is
  // required too.
  EXPECT_GT(rebuilds, 100) << "the loop must exercise real rebuilds";
}

}  // namespace
}  // namespace qd::dezaz
