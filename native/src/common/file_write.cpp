/*
 * Writes a byte span to a sibling ".part" file, then renames it over the target once every byte is
 * written and the close succeeds; each failure unlinks the temporary file and reports the strerror
 * text of the errno saved before that cleanup.
 */
#include "common/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qd {

bool writeFileWhole(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string* error) {
  const std::string partial = path + ".part";
  const auto fail = [&](int code) {
    if (error) *error = std::strerror(code);
    return false;
  };
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-length write with bytes still left is reported as ENOSPC so the loop cannot spin;
    // short writes just advance done.
    if (n <= 0) {
      const int code = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(partial.c_str());
      return fail(code);
    }
    done += std::size_t(n);
  }
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(partial.c_str());
    return fail(code);
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(partial.c_str());
    return fail(code);
  }
  return true;
}

}  // namespace qd
