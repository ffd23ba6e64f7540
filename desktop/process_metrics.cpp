// Process figures from /proc/self, getrusage and sysconf (any thread).

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "desktop/quillmere_desktop.h"

namespace {

// Resident set from /proc/self/statm (second field, in pages). False when it cannot be read.
bool residentBytes(uint64_t* bytes) {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return false;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  // statm's first field is the total program size and is read only to reach the second, the
  // resident page count. Both fields must parse, or the read counts as failed.
  const bool read = std::fscanf(file, "%llu %llu", &size, &resident) == 2;
  std::fclose(file);
  const long page = sysconf(_SC_PAGESIZE);
  if (!read || page <= 0) return false;
  *bytes = resident * static_cast<uint64_t>(page);
  return true;
}

}  // namespace

// Every output is written even when the resident read fails, and the return value reflects only
// that read. For example, 1000 resident pages of 4096 bytes give 4096000.
extern "C" bool quillmere_process_metrics(uint64_t* resident_bytes, uint64_t* physical_bytes,
                                          double* cpu_seconds, uint32_t* processor_count) {
  if (resident_bytes == nullptr || physical_bytes == nullptr || cpu_seconds == nullptr ||
      processor_count == nullptr) {
    return false;
  }
  uint64_t resident = 0;
  const bool valid = residentBytes(&resident);
  *resident_bytes = resident;

  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  *physical_bytes = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 0;

  // A failed or non-positive answer gives 1, never 0.
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  *processor_count = processors > 0 ? uint32_t(processors) : 1;

  // User plus system time of the whole process, with microseconds scaled by 1e-6. For example, 2 s
  // 500000 µs of user time and 0 s 250000 µs of system time give 2.75. A failing getrusage gives
  // 0.0.
  rusage usage{};
  *cpu_seconds = getrusage(RUSAGE_SELF, &usage) == 0
                     ? double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 +
                           double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6
                     : 0.0;
  return valid;
}
