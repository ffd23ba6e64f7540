/*
 * Pairs each row of the program table with its embedded WGSL text and the shared fragment entry
 * name into one array built on first use. program() indexes that array by the enum, and
 * moduleSource() searches the embedded modules one by one.
 */
#include "shaders/programs.h"

#include <array>
#include <utility>

#include "shaders/embedded_texts.h"

namespace qd::shaders {
namespace {

template <std::size_t... I>
std::array<ProgramText, kProgramCount> buildPrograms(std::index_sequence<I...>) {
  return {{ProgramText{kProgramTable[I].id, kProgramTable[I].name, kProgramTable[I].label,
                       kProgramTable[I].vertexEntry, kFragmentEntry, embedded::programText(I)}...}};
}

const std::array<ProgramText, kProgramCount>& programArray() {
  // A function-local static, so the array is built once, on the first call, and C++ makes that
  // first initialisation thread-safe.
  static const std::array<ProgramText, kProgramCount> table =
      buildPrograms(std::make_index_sequence<kProgramCount>{});
  return table;
}

}  // namespace

const ProgramText& program(Program id) {
  return programArray()[static_cast<std::size_t>(id)];
}

std::span<const ProgramText, kProgramCount> programs() {
  return programArray();
}

std::optional<std::string_view> moduleSource(std::string_view path) {
  for (const embedded::ModuleSource& module : embedded::moduleSources()) {
    if (module.path == path) return module.text;
  }
  return std::nullopt;
}

}  // namespace qd::shaders
