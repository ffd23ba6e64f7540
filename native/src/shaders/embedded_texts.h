// The assembled program texts and the module sources, generated at build time by the assembler
// tool from the WGSL files and compiled into qd_shader_texts.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qd::shaders::embedded {

struct ModuleSource {
  // Below the shader root, without the .wgsl extension.
  std::string_view path;
  // As written, with the generated spectral rows filled in.
  std::string_view text;
};

// Indexed like kProgramTable.
std::string_view programText(std::size_t index);
std::span<const ModuleSource> moduleSources();

}  // namespace qd::shaders::embedded
