#pragma once
// Writing a whole output file so that a reader never finds half of it: the bytes go to a
// temporary name beside the target and are renamed over it only once all of them are written. A
// full disk or a failed write removes the temporary file and leaves any earlier file untouched.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qd {

// Returns false with the reason (strerror text) in *error when given. The temporary name is
// `path` + ".part", in the same folder, so the rename never crosses file systems.
bool writeFileWhole(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string* error = nullptr);

}  // namespace qd
