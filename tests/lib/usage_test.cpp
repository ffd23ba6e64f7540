// `--help` and `--version` are answered only when they are the whole argument list; every other
// list is left to the program untouched.

#include "lib/usage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qd {
namespace {

struct Answer {
  std::optional<int> status;
  std::string printed;
};

Answer ask(std::vector<const char*> args) {
  args.insert(args.begin(), "quillmere-dedad");
  std::FILE* out = std::tmpfile();
  Answer answer;
  answer.status = answerInfoRequest(int(args.size()), args.data(), out);
  std::rewind(out);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) answer.printed.append(buffer, n);
  std::fclose(out);
  return answer;
}

TEST(Usage, VersionPrintsTheNameAndVersionLine) {
  const auto answer = ask({"--version"});
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.printed, "quillmere-dedad 1.0.1\n");
}

TEST(Usage, HelpPrintsEveryRunModeAndCommand) {
  const auto answer = ask({"--help"});
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.printed, usageText());
  for (const char* word : {"--no-audio", "--smoke-dir DIR", "report.json", "render", "analyse",
                           "--version", "quillmere-dedad(1)"})
    EXPECT_NE(answer.printed.find(word), std::string::npos) << word;
}

TEST(Usage, EveryOtherArgumentListBelongsToTheProgram) {
  const std::vector<std::vector<const char*>> cases = {
      {},
      {"--no-audio"},
      {"--smoke-dir", "--help"},
      {"--help", "--no-audio"},
      {"--version", "--version"},
      {"render", "--help"},
      {"--help=1"},
      {"--HELP"},
      {"-h"},
      {"--versio"},
  };
  for (const auto& args : cases) {
    const auto answer = ask(args);
    EXPECT_FALSE(answer.status.has_value()) << (args.empty() ? "(none)" : args[0]);
    EXPECT_TRUE(answer.printed.empty());
  }
}

}  // namespace
}  // namespace qd
