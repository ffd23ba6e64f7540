/*
 * Tests how the program's command line becomes a RunOptions and how arguments are checked for
 * valid UTF-8. Each case builds a real argv with a program name in slot 0, backed by a vector of
 * strings, and passes it to parseRunOptions and checkArgumentsUtf8. The tables pin these rules:
 * option names match exactly and case-sensitively, and there is no "--name=value" form. An option
 * missing its value is ignored, and the value is taken verbatim even when it looks like an option.
 * The last valid value wins, and unknown arguments are skipped.
 */
#include "lib/run_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qd {
namespace {

// One table row: the arguments and the expected parse, derived flags and UTF-8 verdict.
struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program name
  std::optional<std::string> smokeDir;
  bool noAudio;
  // Expected from audioEnabledAtStart(); the rows show it is true only when neither --no-audio nor
  // a smoke directory is set.
  bool audioEnabled;
  // Whether checkArgumentsUtf8 should accept every argument.
  bool utf8;
};

TEST(RunOptions, ParsesTheCommandLineTable) {
  const ParseCase cases[] = {
      {"none", {}, std::nullopt, false, true, true},
      {"no audio", {"--no-audio"}, std::nullopt, true, false, true},
      {"smoke dir last", {"--no-audio", "--smoke-dir"}, std::nullopt, true, false, true},
      {"smoke dir alone", {"--smoke-dir"}, std::nullopt, false, true, true},
      {"smoke dir", {"--smoke-dir", "/tmp/a"}, "/tmp/a", false, false, true},
      {"smoke dir twice", {"--smoke-dir", "a", "--smoke-dir", "b"}, "b", false, false, true},
      {"joined with equals",
       {"--smoke-dir=/tmp/a", "--no-audio=1"},
       std::nullopt,
       false,
       true,
       true},
      {"case matters", {"--NO-AUDIO", "--Smoke-Dir", "x"}, std::nullopt, false, true, true},
      {"value looks like an option",
       {"--smoke-dir", "--no-audio"},
       "--no-audio",
       false,
       false,
       true},
      {"unknown ignored", {"extra", "--no-audio", "-v"}, std::nullopt, true, false, true},
      {"chinese path", {"--smoke-dir", "/tmp/烟雾"}, "/tmp/烟雾", false, false, true},
      {"not utf-8", {"--smoke-dir", "/tmp/\xff\xfe"}, "/tmp/\xff\xfe", false, false, false},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The program name takes slot 0, so the error's argument number is the argv index: in the "not
    // utf-8" row the bad path is argv[2], hence "argument 2".
    std::vector<std::string> storage = {"quillmere-dedad"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    // Each pointer aims into a string in storage, so storage must not grow or be reallocated after
    // this loop.
    for (std::string& s : storage) argv.push_back(s.data());
    const int argc = static_cast<int>(argv.size());

    const RunOptions options = parseRunOptions(argc, argv.data());
    EXPECT_EQ(options.smokeDir, c.smokeDir);
    EXPECT_EQ(options.noAudio, c.noAudio);
    // Smoke mode is on exactly when a smoke directory was parsed.
    EXPECT_EQ(options.smokeMode(), c.smokeDir.has_value());
    EXPECT_EQ(options.audioEnabledAtStart(), c.audioEnabled);
    const std::optional<std::string> error = checkArgumentsUtf8(argc, argv.data());
    EXPECT_EQ(!error.has_value(), c.utf8);
    if (error) {
      EXPECT_EQ(*error, "quillmere-dedad: argument 2 is not valid UTF-8");
    }
  }
}

// Only the exact lowercase words "bottom" and "background" set the layer. Any other value leaves
// the previous one in place, so "bottom" then "overlay" stays Bottom. A consumed "--no-audio"
// value does not set noAudio.
TEST(RunOptions, LayerTakesBackgroundOrBottomAndIgnoresTheRest) {
  using framework::WallpaperLayer;
  struct Case {
    std::vector<std::string> arguments;
    WallpaperLayer layer;
    bool noAudio;
  };
  const Case cases[] = {
      {{}, WallpaperLayer::Automatic, false},
      {{"--layer", "bottom"}, WallpaperLayer::Bottom, false},
      {{"--layer", "background"}, WallpaperLayer::Background, false},
      {{"--layer"}, WallpaperLayer::Automatic, false},
      {{"--layer", "top"}, WallpaperLayer::Automatic, false},
      {{"--layer", "Bottom"}, WallpaperLayer::Automatic, false},
      {{"--layer=bottom"}, WallpaperLayer::Automatic, false},
      {{"--layer", "bottom", "--layer", "background"}, WallpaperLayer::Background, false},
      {{"--layer", "bottom", "--layer", "overlay"}, WallpaperLayer::Bottom, false},
      // The value is taken whatever it looks like, as --smoke-dir's is.
      {{"--layer", "--no-audio"}, WallpaperLayer::Automatic, false},
      {{"--no-audio", "--layer", "bottom", "extra"}, WallpaperLayer::Bottom, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage = {"quillmere-dedad"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const RunOptions options = parseRunOptions(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.layer, c.layer);
    EXPECT_EQ(options.noAudio, c.noAudio);
    EXPECT_FALSE(options.smokeMode());
  }
}

// Each row is judged by isValidUtf8 on its own bytes; the empty string counts as valid.
TEST(RunOptions, Utf8CheckRefusesMalformedSequences) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},               // é
      {"\xf0\x9f\x8c\x88", true},       // four bytes
      {"\xc3", false},                  // cut short
      {"\x80", false},                  // continuation without a lead
      {"\xc0\xaf", false},              // overlong '/'
      {"\xed\xa0\x80", false},          // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", false},      // past U+10FFFF
      {"\xe6\x97\xa5\xe6\x97", false},  // second character cut short
  };
  for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace qd
