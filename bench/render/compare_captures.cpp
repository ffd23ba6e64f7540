// Compares the captures of two `render --capture-every` runs frame by frame:
//     compare_captures BEFORE_DIR AFTER_DIR [--budget scene|light] [--frames]
// For every frame it measures the share of differing pixels, the 99.9th and 99.99th percentiles of
// each pixel's largest channel difference and PSNR (tests/support/picture_rule.h), and prints the
// worst of each over all frames (--frames: every frame's row too). With --budget it names the
// frames outside that budget and exits 1 if there are any. Exits 2 when a frame is missing or
// unreadable or sizes differ.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/picture_rule.h"
#include "support/png_reader.h"
#include "support/text_file.h"

namespace fs = std::filesystem;
using qd::test::PictureBudget;
using qd::test::PictureDifference;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: compare_captures BEFORE_DIR AFTER_DIR [--budget scene|light] [--frames]\n");
  return 2;
}

void printRow(const char* name, const PictureDifference& d) {
  std::printf("%-24s %9.4f %5d %5d %6d %8.2f\n", name, 100.0 * d.differingShare, d.largest, d.p999,
              d.p9999, d.psnr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const fs::path before = argv[1], after = argv[2];
  const PictureBudget* budget = nullptr;
  bool frames = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0) {
      frames = true;
    } else if (std::strcmp(argv[i], "--budget") == 0 && i + 1 < argc) {
      const std::string name = argv[++i];
      if (name == qd::test::kSceneBudget.name)
        budget = &qd::test::kSceneBudget;
      else if (name == qd::test::kLightBudget.name)
        budget = &qd::test::kLightBudget;
      else
        return usage();
    } else {
      return usage();
    }
  }
  std::vector<fs::path> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(before, ec))
    if (entry.path().extension() == ".png") names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    std::printf("no captures in %s\n", before.c_str());
    return 2;
  }
  std::printf("%-24s %9s %5s %5s %6s %8s\n", "frame", "differ_%", "max", "p99.9", "p99.99",
              "PSNR_dB");
  PictureDifference worst;
  int differing = 0, over = 0;
  for (const fs::path& name : names) {
    const auto a = qd::test::decodePng(qd::test::readFileBytes(before / name));
    const auto b = qd::test::decodePng(qd::test::readFileBytes(after / name));
    if (!a.ok || !b.ok) {
      std::printf("%s: %s\n", name.c_str(), (!a.ok ? a.error : "after: " + b.error).c_str());
      return 2;
    }
    if (a.width != b.width || a.height != b.height) {
      std::printf("%s: %ux%u against %ux%u\n", name.c_str(), a.width, a.height, b.width, b.height);
      return 2;
    }
    const PictureDifference d = qd::test::measurePictureDifference(a.rgba, b.rgba);
    differing += d.differingShare > 0.0;
    worst.differingShare = std::max(worst.differingShare, d.differingShare);
    worst.largest = std::max(worst.largest, d.largest);
    worst.p999 = std::max(worst.p999, d.p999);
    worst.p9999 = std::max(worst.p9999, d.p9999);
    worst.psnr = std::min(worst.psnr, d.psnr);
    const bool outside = budget != nullptr && !qd::test::withinBudget(d, *budget);
    over += outside;
    if (frames || outside) printRow((name.string() + (outside ? " OVER" : "")).c_str(), d);
  }
  printRow("worst", worst);
  std::printf("%zu frames, %d differ", names.size(), differing);
  if (budget != nullptr)
    std::printf(
        ", %d outside the %s budget (differ <= %.4f %%, p99.9 <= %d, p99.99 <= %d, "
        "PSNR >= %.1f dB)",
        over, budget->name, 100.0 * budget->differingShare, budget->p999, budget->p9999,
        budget->psnr);
  std::printf("\n");
  return over > 0 ? 1 : 0;
}
