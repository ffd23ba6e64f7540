// The fifteen WGSL programs as the executable holds them. All data here is static and built
// into the binary: looking a program up costs nothing and allocates nothing.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "shaders/program_table.h"

namespace qd::shaders {

struct ProgramText {
  Program id;
  std::string_view name;
  // Label the shader module is created under.
  std::string_view label;
  std::string_view vertexEntry;
  std::string_view fragmentEntry;
  // One self-contained WGSL text.
  std::string_view text;
};

const ProgramText& program(Program id);
std::span<const ProgramText, kProgramCount> programs();

// A module's source as written (with the generated spectral rows filled in), by its path below
// the shader root without extension, e.g. "color/index". For tests that evaluate helpers.
std::optional<std::string_view> moduleSource(std::string_view path);

}  // namespace qd::shaders
