// Counts heap allocations made while the analyser processes audio; there must be none.

#include <gtest/gtest.h>

#include <vector>

#include "audio/audio_analyzer.h"
#include "audio/signals.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers install their own allocator, so replacing malloc here would conflict with it;
// counting is compiled out and the test skips.
#define QD_COUNT_ALLOCATIONS 0
#else
#define QD_COUNT_ALLOCATIONS 1
#endif

#if QD_COUNT_ALLOCATIONS
#include <malloc.h>

#include <atomic>
#include <cerrno>

extern "C" {
// glibc's own allocator entry points, which the replacements below forward to so they never call
// themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {
// Only allocations on the thread that set this flag are counted, while the total itself is shared
// by all threads.
thread_local bool counting = false;
std::atomic<long> allocations{0};
void note() {
  if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// Every allocator entry point of this executable, operator new included (it calls malloc).
extern "C" void* malloc(size_t size) {
  note();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  note();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  note();
  return __libc_realloc(p, size);
}
extern "C" void* memalign(size_t alignment, size_t size) {
  note();
  return __libc_memalign(alignment, size);
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) {
  note();
  return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t size) {
  note();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
#endif

namespace qd::audio {
namespace {

TEST(AudioAnalyzerAllocations, ProcessAllocatesNothing) {
#if !QD_COUNT_ALLOCATIONS
  GTEST_SKIP() << "the sanitizer owns the allocator";
#else
  auto analyzer = AudioAnalyzer::create(48000);
  ASSERT_NE(analyzer, nullptr);
  const auto kicks = qd::test::kickTrain(48000, 3.0, 0.25, 0.5);
  const auto music = qd::test::chord(48000, 1.0);

  // The counter itself must see allocations, or a zero below would prove nothing.
  static volatile std::size_t probeSize = 64;
  counting = true;
  {
    // The volatile size and the empty asm that uses the pointer keep the compiler from removing
    // this new/delete pair.
    std::vector<char> probe(probeSize);
    asm volatile("" : : "r"(probe.data()) : "memory");
  }
  counting = false;
  // exchange checks that exactly one allocation was seen and also resets the total for the real
  // measurement.
  ASSERT_EQ(allocations.exchange(0), 1);

  counting = true;
  // Blocks of 480 samples, 10 ms at 48 kHz; min shortens the last block when the length is not a
  // multiple of 480.
  for (std::size_t at = 0; at < kicks.size(); at += 480) {
    analyzer->process(kicks.data() + at, std::min<std::size_t>(480, kicks.size() - at));
  }
  analyzer->process(music.data(), music.size());
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  // These checks show that the analysis really ran during the counted span, so a zero count means
  // something.
  EXPECT_GE(analyzer->framesAnalysed(), 300u);
  EXPECT_GE(analyzer->latestFrame().sequence, 3u);
#endif
}

}  // namespace
}  // namespace qd::audio
