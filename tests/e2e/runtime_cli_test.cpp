// The program's start-up against a present, missing or mismatched runtime and driver.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/child_process.h"

namespace qd::test {
namespace {

struct Run {
  int status;
  std::string out;
  std::string err;
};

// No X display is given, so the wallpaper itself never gets past its start-up checks.
Run runProgram(const std::vector<std::string>& env,
               const std::vector<std::string>& arguments = {}) {
  // A fresh directory for each run, alive until the function returns and so for the whole child
  // run, keeps one run's runtime files away from the next.
  ScratchDir runtimeDir;
  auto fullEnv = env;
  fullEnv.push_back("XDG_RUNTIME_DIR=" + runtimeDir.path());
  fullEnv.push_back("DISPLAY=");
  std::vector<std::string> argv = {QD_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Run run;
  // The child's stdout lands in out and its stderr in err, so the tests below can check stderr
  // alone.
  run.status = runCommand(argv, &run.out, fullEnv, &run.err);
  return run;
}

TEST(ProgramStartup, WithoutVulkanDriverSaysWhichPackageInOneLine) {
  ScratchDir out;
  const auto run = runProgram(
      {"VK_ICD_FILENAMES=/nonexistent/icd.json", "VK_DRIVER_FILES=/nonexistent/icd.json"},
      {"render", "--out", out.path(), "--seconds", "0.1"});
  EXPECT_EQ(run.status, 1);
  // Exactly one newline on stderr means the whole message fits on a single line.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("mesa-vulkan-drivers"), std::string::npos) << run.err;
}

// A folder searched before the run path, holding a stand-in for the runtime.
class FakeRuntime {
 public:
  // dir_ is declared before libraryPath_, so it is built first and its path is ready here;
  // swapping the two fields would read an unbuilt ScratchDir.
  FakeRuntime() : libraryPath_(dir_.path() + "/libwebgpu_wrapper.so") {}
  void linkRealLibraryWithManifest(const std::string& version) {
    // ASSERT_EQ in a void method only returns from this method on failure; the caller's test still
    // goes on, with the failure recorded.
    ASSERT_EQ(symlink(QD_WEBGPU_LIBRARY_FILE, libraryPath_.c_str()), 0);
    std::ofstream(dir_.path() + "/package.json")
        << R"({"name": "bun-webgpu-linux-x64", "version": ")" << version << R"("})";
  }
  // A file under the expected name that cannot load, so start-up takes the unloadable path rather
  // than a missing one.
  void writeGarbageLibrary() { std::ofstream(libraryPath_) << "not a shared object"; }
  std::string env() const { return "LD_LIBRARY_PATH=" + dir_.path(); }

 private:
  ScratchDir dir_;
  std::string libraryPath_;
};

TEST(ProgramStartup, WrongRuntimeVersionNamesTheExpectedPackage) {
  FakeRuntime runtime;
  runtime.linkRealLibraryWithManifest("0.1.6");
  const auto run = runProgram({runtime.env()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("bun-webgpu-linux-x64 0.1.6"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("expected bun-webgpu-linux-x64 0.1.7"), std::string::npos) << run.err;
}

TEST(ProgramStartup, UnloadableRuntimeNamesTheExpectedPackage) {
  FakeRuntime runtime;
  runtime.writeGarbageLibrary();
  const auto run = runProgram({runtime.env()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("WebGPU runtime not found"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("expected bun-webgpu-linux-x64 0.1.7"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace qd::test
