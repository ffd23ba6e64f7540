/*
 * Mounts a tmpfs visible only to this process. The first successful mount moves the process into a
 * new mount namespace and makes its root private, later mounts reuse that namespace, and each
 * object lazily detaches the one mount it made.
 */
#include "support/private_mount.h"

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qd::test {

PrivateTmpfs::~PrivateTmpfs() {
  // dir_ is set only after a successful mount; MNT_DETACH unmounts even while files inside are
  // still open.
  if (!dir_.empty()) umount2(dir_.c_str(), MNT_DETACH);
}

bool PrivateTmpfs::mount(const std::string& dir, const std::string& options, std::string* why) {
  // Static, so the namespace step runs once and later calls skip it.
  static bool unshared = false;
  if (!unshared) {
    if (unshare(CLONE_NEWNS) != 0) {
      *why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
      return false;
    }
    // Without this, mounts below a shared root would still propagate to the machine's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      *why = std::string("making / private: ") + std::strerror(errno);
      return false;
    }
    unshared = true;
  }
  unsigned long flags = MS_NOSUID | MS_NODEV;
  std::string data;
  // "ro" is a mount flag, not a tmpfs option.
  for (size_t start = 0; start <= options.size();) {
    const size_t end = std::min(options.find(',', start), options.size());
    const std::string option = options.substr(start, end - start);
    if (option == "ro") {
      flags |= MS_RDONLY;
    } else if (!option.empty()) {
      data += (data.empty() ? "" : ",") + option;
    }
    start = end + 1;
  }
  if (::mount("tmpfs", dir.c_str(), "tmpfs", flags, data.c_str()) != 0) {
    *why = "mount -t tmpfs " + dir + ": " + std::strerror(errno);
    return false;
  }
  dir_ = dir;
  return true;
}

}  // namespace qd::test
