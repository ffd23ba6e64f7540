// The program as a user installs it: `cmake --install` into a prefix that is then moved, and the
// Debian package built by CPack. Each installed or unpacked program runs with a bare environment
// from a folder of its own, so nothing of the build tree can help it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "audio/wav_writer.h"
#include "support/child_process.h"

namespace qd::test {
namespace {

namespace fs = std::filesystem;

// The install layout, relative to the prefix.
const char* const kLayout[] = {
    "bin/quillmere-dedad",
    "lib/quillmere-dedad/libwebgpu_wrapper.so",
    "share/applications/sh.quillmere.dezaz.desktop",
    "share/icons/hicolor/scalable/apps/sh.quillmere.dezaz.svg",
    "share/icons/hicolor/symbolic/apps/sh.quillmere.dezaz-symbolic.svg",
    "share/quillmere-dedad/autostart/sh.quillmere.dezaz.desktop",
    "share/metainfo/sh.quillmere.dezaz.metainfo.xml",
    "share/doc/quillmere-dedad/copyright",
    "share/doc/quillmere-dedad/changelog.gz",
};

// `status` starts at -1 until runCommand sets it; `out` and `err` collect the child's standard
// output and error for failure messages.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome run(const std::vector<std::string>& argv) {
  Outcome result;
  result.status = runCommand(argv, &result.out, {}, &result.err);
  return result;
}

// Runs an installed program from `cwd` with nothing but a plain PATH and a private runtime
// directory: no LD_LIBRARY_PATH, no build folder on any path.
Outcome runInstalled(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& runtimeDir) {
  // `env -i` clears the whole environment and `-C` changes to `cwd` before starting the program,
  // so relative arguments such as "tone.wav" resolve there and only PATH and XDG_RUNTIME_DIR reach
  // it.
  std::vector<std::string> argv = {
      "env", "-i", "-C", cwd, "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtimeDir, program};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

// Installs the configured build tree into `prefix`, exactly as `cmake --install` would for a user.
Outcome install(const std::string& prefix) {
  return run({QD_CMAKE_COMMAND, "--install", QD_BUILD_DIR, "--prefix", prefix});
}

// Finds "Library runpath: [" in the `readelf -d` dump and returns the text up to the next ']'. For
// example "Library runpath: [$ORIGIN/../lib/quillmere-dedad]" gives
// "$ORIGIN/../lib/quillmere-dedad". It returns "(none)" when the binary has no RUNPATH.
std::string runPath(const std::string& file) {
  const Outcome dump = run({"readelf", "-d", file});
  const std::string key = "Library runpath: [";
  const auto at = dump.out.find(key);
  if (at == std::string::npos) return "(none)";
  const auto start = at + key.size();
  return dump.out.substr(start, dump.out.find(']', start) - start);
}

// A short clip at a small size: the GPU runtime loads, renders and writes its files.
void expectRenderWorks(const std::string& program, const ScratchDir& scratch) {
  // At 0.3 seconds and 10 fps the clip has 3 frames, so summary.json must report frameCount 3.
  // Capturing every second frame writes frame-0000 and frame-0002.
  const std::string out = scratch.path() + "/clip";
  const Outcome render =
      runInstalled(program,
                   {"render", "--out", out, "--size", "48x30", "--seconds", "0.3", "--fps", "10",
                    "--capture-every", "2", "--scenario", "music"},
                   scratch.path(), scratch.path());
  ASSERT_EQ(render.status, 0) << render.err;
  EXPECT_TRUE(fs::exists(out + "/frame-0000.png"));
  EXPECT_TRUE(fs::exists(out + "/frame-0002.png"));
  std::ifstream in(out + "/summary.json");
  EXPECT_EQ(nlohmann::json::parse(in)["frameCount"], 3);
}

// Installing to one prefix and renaming it shows that nothing depends on the install path: the
// $ORIGIN-relative RUNPATH lets the moved binary still find libwebgpu_wrapper.so.
TEST(InstalledTree, RunsRenderAndAnalyseAfterThePrefixMoves) {
  ScratchDir scratch;
  const std::string first = scratch.path() + "/first";
  const Outcome installed = install(first);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  const std::string moved = scratch.path() + "/elsewhere/prefix";
  fs::create_directories(fs::path(moved).parent_path());
  fs::rename(first, moved);
  for (const char* file : kLayout) EXPECT_TRUE(fs::is_regular_file(moved + "/" + file)) << file;
  // The manual page is checked here, not in kLayout, because it is installed plain but packed as
  // .gz in the Debian package.
  EXPECT_TRUE(fs::is_regular_file(moved + "/share/man/man1/quillmere-dedad.1"));

  const std::string program = moved + "/bin/quillmere-dedad";
  EXPECT_EQ(runPath(program), "$ORIGIN/../lib/quillmere-dedad");
  expectRenderWorks(program, scratch);

  // One second of a 440 Hz tone: one frame per 512-sample hop once the first window is full.
  const unsigned rate = 48000;
  // One second at 48000 Hz is 48000 samples.
  std::vector<float> tone(rate);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * std::sin(2.0f * float(M_PI) * 440.0f * float(i) / float(rate));
  writeWav16(scratch.path() + "/tone.wav", tone, rate);
  const Outcome analyse =
      runInstalled(program, {"analyse", "tone.wav"}, scratch.path(), scratch.path());
  ASSERT_EQ(analyse.status, 0) << analyse.err;
  std::istringstream lines(analyse.out);
  std::string line;
  int frames = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(nlohmann::json::parse(line).contains("melodyPitch")) << line;
    ++frames;
  }
  // The analyser emits one frame per 512-sample hop once its 2048-sample window is full: (48000 −
  // 2048) / 512 truncates 89.75 to 89, plus 1 for the first window, so 90 frames.
  EXPECT_EQ(frames, int((tone.size() - 2048) / 512 + 1));
}

// runInstalled passes neither DISPLAY nor WAYLAND_DISPLAY, so --help and --version must succeed
// without any desktop session.
TEST(InstalledTree, AnswersHelpAndVersionWithoutADisplay) {
  ScratchDir scratch;
  ASSERT_EQ(install(scratch.path() + "/prefix").status, 0);
  const std::string program = scratch.path() + "/prefix/bin/quillmere-dedad";
  const Outcome version = runInstalled(program, {"--version"}, scratch.path(), scratch.path());
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "quillmere-dedad 1.0.1\n");
  const Outcome help = runInstalled(program, {"--help"}, scratch.path(), scratch.path());
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("usage: quillmere-dedad"), std::string::npos) << help.out;
}

// Reads one key of a desktop entry's main group.
std::string desktopKey(const std::string& path, const std::string& key) {
  // Returns the value of the first line starting with `key=` anywhere in the file. Groups are not
  // tracked, so a key that appears earlier in another group would win. Returns an empty string
  // when the key is absent.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

TEST(InstalledTree, DesktopEntriesMetainfoAndManualPageValidate) {
  ScratchDir scratch;
  const std::string prefix = scratch.path() + "/prefix";
  ASSERT_EQ(install(prefix).status, 0);
  const std::string share = prefix + "/share";
  for (const std::string& entry :
       {share + "/applications/sh.quillmere.dezaz.desktop",
        share + "/quillmere-dedad/autostart/sh.quillmere.dezaz.desktop"}) {
    // A zero exit alone is not enough: any "error" in the validator's output also fails the test.
    const Outcome check = run({"desktop-file-validate", entry});
    EXPECT_EQ(check.status, 0) << entry << "\n" << check.out << check.err;
    EXPECT_EQ(check.out.find("error"), std::string::npos) << check.out;
    // The entry starts the installed program and shows the installed icon.
    EXPECT_EQ(desktopKey(entry, "Exec"), "quillmere-dedad");
    EXPECT_TRUE(
        fs::exists(share + "/icons/hicolor/scalable/apps/" + desktopKey(entry, "Icon") + ".svg"))
        << entry;
  }
  // --no-net stops appstreamcli from checking URLs over the network, so the result depends only on
  // the file.
  const Outcome appstream = run({"appstreamcli", "validate", "--no-net",
                                 share + "/metainfo/sh.quillmere.dezaz.metainfo.xml"});
  EXPECT_EQ(appstream.status, 0) << appstream.out << appstream.err;

  // man prints groff's complaints on stderr; a clean page has none.
  const Outcome page =
      runInstalled("/usr/bin/man", {"--warnings", "-l", share + "/man/man1/quillmere-dedad.1"},
                   scratch.path(), scratch.path());
  EXPECT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(page.err, "");
  for (const char* topic : {"RUN MODES", "--no-audio", "--smoke-dir", "render --out", "analyse",
                            "ENVIRONMENT", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER",
                            "XDG_RUNTIME_DIR", "report.json", "summary.json", "EXIT STATUS",
                            "another instance", "No display to run on", "WAYLAND_DISPLAY", "X11"})
    EXPECT_NE(page.out.find(topic), std::string::npos) << topic;
}

// dpkg-deb prints the field followed by a newline; trailing newlines are stripped so values
// compare exactly.
std::string field(const std::string& deb, const std::string& name) {
  Outcome value = run({"dpkg-deb", "--field", deb, name});
  while (!value.out.empty() && value.out.back() == '\n') value.out.pop_back();
  return value.out;
}

TEST(DebianPackage, CarriesTheFieldsAndFilesPassesLintianAndRunsUnpacked) {
  ScratchDir scratch;
  const Outcome packed =
      run({QD_CPACK_COMMAND, "-G", "DEB", "--config",
           std::string(QD_BUILD_DIR) + "/CPackConfig.cmake", "-B", scratch.path()});
  ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
  // The .deb file name is package_version_architecture.deb, so the architecture comes from dpkg's
  // first output line.
  const std::string architecture = [] {
    Outcome arch = run({"dpkg", "--print-architecture"});
    return arch.out.substr(0, arch.out.find('\n'));
  }();
  const std::string deb = scratch.path() + "/quillmere-dedad_1.0.1_" + architecture + ".deb";
  ASSERT_TRUE(fs::exists(deb)) << packed.out;

  const Outcome info = run({"dpkg-deb", "--info", deb});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(field(deb, "Package"), "quillmere-dedad");
  EXPECT_EQ(field(deb, "Version"), "1.0.1");
  EXPECT_EQ(field(deb, "Architecture"), architecture);
  // Only the shape of the Maintainer field is checked, namely that it contains an e-mail '@'.
  EXPECT_NE(field(deb, "Maintainer").find('@'), std::string::npos) << info.out;
  EXPECT_NE(field(deb, "Description").find("prism"), std::string::npos) << info.out;
  const std::string depends = field(deb, "Depends");
  // dpkg-shlibdeps found the C library; the Vulkan driver is named by hand.
  EXPECT_NE(depends.find("libc6 (>="), std::string::npos) << depends;
  EXPECT_NE(depends.find("mesa-vulkan-drivers | vulkan-icd"), std::string::npos) << depends;

  const Outcome contents = run({"dpkg-deb", "--contents", deb});
  ASSERT_EQ(contents.status, 0) << contents.err;
  for (const char* file : kLayout)
    EXPECT_NE(contents.out.find(std::string("./usr/") + file + "\n"), std::string::npos) << file;
  EXPECT_NE(contents.out.find("./usr/share/man/man1/quillmere-dedad.1.gz\n"), std::string::npos);

  // --tag-display-limit 0 shows every instance of each tag. Any "E:" line fails the test, while
  // "W:" lines are only printed.
  const Outcome lintian = run({"lintian", "--tag-display-limit", "0", deb});
  EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
  std::istringstream tags(lintian.out);
  std::string tag;
  while (std::getline(tags, tag)) {
    EXPECT_NE(tag.rfind("E: ", 0), 0u) << tag;
    if (tag.rfind("W: ", 0) == 0) std::cout << "lintian " << tag << "\n";
  }

  const std::string root = scratch.path() + "/unpacked";
  // Running from the unpacked tree without installing shows the packaged binary works from
  // wherever its files land.
  ASSERT_EQ(run({"dpkg-deb", "-x", deb, root}).status, 0);
  expectRenderWorks(root + "/usr/bin/quillmere-dedad", scratch);
}

}  // namespace
}  // namespace qd::test
