#pragma once
// A whole file as text, for tests that read what a program wrote (logs, reports). A file that
// cannot be read gives an empty string, which the callers' checks then fail on.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qd::test {

inline std::string readTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qd::test
