#pragma once
// A tmpfs mounted for one test process only: the process moves into a mount namespace of its own
// first, so the mount is invisible to the rest of the machine and vanishes with the process even
// when the test crashes. Children started afterwards (from the same thread) see it. Needs root
// (CAP_SYS_ADMIN); a test skips, saying why, where that is missing.

#include <string>

namespace qd::test {

class PrivateTmpfs {
 public:
  PrivateTmpfs() = default;
  ~PrivateTmpfs();  // unmounts, so the folder's owner can remove the folder
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

  // Mounts a tmpfs at `dir` (an existing folder) with mount(8)-style `options`, for example
  // "size=64k" or "ro". False with the reason in *why when the namespace or the mount is refused.
  bool mount(const std::string& dir, const std::string& options, std::string* why);

 private:
  std::string dir_;
};

}  // namespace qd::test
