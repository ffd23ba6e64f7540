#pragma once
// A whole file as text, for tests that read what a program wrote (logs, reports), or as bytes
// (PNG files, frames). A file that cannot be read gives an empty answer, which the callers' checks
// then fail on.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace qd::test {

inline std::string readTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file's last `limit` characters at most: the end of a server's log, for a failure message.
inline std::string readTextFileTail(const std::filesystem::path& path, std::size_t limit) {
  const std::string all = readTextFile(path);
  return all.size() > limit ? all.substr(all.size() - limit) : all;
}

inline std::vector<uint8_t> readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qd::test
