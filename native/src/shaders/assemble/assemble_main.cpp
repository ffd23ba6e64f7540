// Build tool: assembles every program of the program table from its WGSL modules into one text,
// keeps only the declarations its entry points reach, fills in the spectral table from the scene
// model's beam-colour function, and writes a C++ source that embeds the texts.
//
// Usage: qd_wgsl_assemble <shader root> <output .cpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dezaz/optics.h"
#include "shaders/program_table.h"
#include "shaders/wgsl_prune.h"

namespace {

constexpr std::string_view kSpectralModule = "pipelines/shared/spectral/spectral";
constexpr std::string_view kSpectralRowsMarker = "// @SPECTRAL_LUT_ROWS@";
constexpr std::string_view kRawDelimiter = "wgsl";

bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// Every f32 is exact in f64, so 17 significant digits spell the f32 exactly and the WGSL
// compiler's rounding to f32 cannot move it.
std::string exactFloatLiteral(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", static_cast<double>(value));
  std::string literal = buffer;
  if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
  return literal;
}

std::string spectralRows() {
  const auto lut = qd::dezaz::buildSpectralLut();
  std::string rows;
  for (std::size_t i = 0; i < lut.size(); ++i) {
    rows += "  vec4f(";
    for (std::size_t c = 0; c < 4; ++c) {
      if (c > 0) rows += ", ";
      rows += exactFloatLiteral(lut[i][c]);
    }
    rows += "),\n";
  }
  if (!rows.empty()) rows.pop_back();
  return rows;
}

bool fillSpectralRows(std::string& text) {
  const std::size_t marker = text.find(kSpectralRowsMarker);
  if (marker == std::string::npos) return false;
  text.replace(marker, kSpectralRowsMarker.size(), spectralRows());
  return true;
}

std::string rawLiteral(std::string_view text) {
  std::string literal = "R\"";
  literal += kRawDelimiter;
  literal += "(";
  literal += text;
  literal += ")";
  literal += kRawDelimiter;
  literal += "\"";
  return literal;
}

bool fitsRawLiteral(std::string_view text) {
  return text.find(")" + std::string(kRawDelimiter) + "\"") == std::string_view::npos;
}

bool declares(std::string_view text, std::string_view name) {
  std::vector<qd::shaders::WgslDeclaration> declarations;
  if (!qd::shaders::splitWgslDeclarations(text, declarations, nullptr)) return false;
  for (const auto& declaration : declarations) {
    if (declaration.name == name) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qd_wgsl_assemble <shader root> <output .cpp>\n";
    return 2;
  }
  const std::string root = argv[1];
  const std::string outputPath = argv[2];

  std::vector<std::string> modulePaths;
  std::set<std::string> seen;
  const auto addModule = [&](std::string_view path) {
    if (seen.insert(std::string(path)).second) modulePaths.emplace_back(path);
  };
  addModule(qd::shaders::kFullscreenModule);
  for (const auto& recipe : qd::shaders::kProgramTable) {
    for (std::size_t m = 0; m < recipe.moduleCount; ++m) addModule(recipe.modules[m]);
  }

  std::vector<std::string> moduleTexts;
  for (const std::string& path : modulePaths) {
    std::string text;
    if (!readFile(root + "/" + path + ".wgsl", text)) {
      std::cerr << "qd_wgsl_assemble: cannot read " << root << "/" << path << ".wgsl\n";
      return 1;
    }
    if (path == kSpectralModule && !fillSpectralRows(text)) {
      std::cerr << "qd_wgsl_assemble: " << path << " lacks " << kSpectralRowsMarker << "\n";
      return 1;
    }
    std::vector<qd::shaders::WgslDeclaration> declarations;
    std::string error;
    if (!qd::shaders::splitWgslDeclarations(text, declarations, &error)) {
      std::cerr << "qd_wgsl_assemble: " << path << ".wgsl " << error << "\n";
      return 1;
    }
    if (!fitsRawLiteral(text)) {
      std::cerr << "qd_wgsl_assemble: " << path << ".wgsl contains the raw-string delimiter\n";
      return 1;
    }
    moduleTexts.push_back(std::move(text));
  }
  const auto moduleText = [&](std::string_view path) -> const std::string& {
    for (std::size_t i = 0; i < modulePaths.size(); ++i) {
      if (modulePaths[i] == path) return moduleTexts[i];
    }
    return moduleTexts.front();  // every path was added above
  };

  std::vector<std::string> programTexts;
  for (const auto& recipe : qd::shaders::kProgramTable) {
    std::string combined;
    if (recipe.fullscreen()) combined += moduleText(qd::shaders::kFullscreenModule);
    for (std::size_t m = 0; m < recipe.moduleCount; ++m) {
      combined += "\n";
      combined += moduleText(recipe.modules[m]);
    }
    const qd::shaders::PruneResult pruned = qd::shaders::pruneUnreachableWgsl(combined);
    if (!pruned.ok) {
      std::cerr << "qd_wgsl_assemble: " << recipe.label << ": " << pruned.error << "\n";
      return 1;
    }
    for (std::string_view entry : {recipe.vertexEntry, qd::shaders::kFragmentEntry}) {
      if (!declares(pruned.text, entry)) {
        std::cerr << "qd_wgsl_assemble: " << recipe.label << " has no entry point " << entry
                  << "\n";
        return 1;
      }
    }
    std::string text = "// " + std::string(recipe.label) + "\n";
    text += pruned.text;
    programTexts.push_back(std::move(text));
  }

  std::string out;
  out += "// Generated by qd_wgsl_assemble from the WGSL sources; do not edit.\n";
  out += "#include <array>\n\n#include \"shaders/embedded_texts.h\"\n";
  out += "#include \"shaders/program_table.h\"\n\n";
  out += "namespace qd::shaders::embedded {\nnamespace {\n\n";
  out += "constexpr std::array<std::string_view, kProgramCount> kProgramTexts = {\n";
  for (const std::string& text : programTexts) out += rawLiteral(text) + ",\n";
  out += "};\n\n";
  out += "constexpr std::array<ModuleSource, " + std::to_string(modulePaths.size()) +
         "> kModuleSources = {{\n";
  for (std::size_t i = 0; i < modulePaths.size(); ++i) {
    out += "{\"" + modulePaths[i] + "\", " + rawLiteral(moduleTexts[i]) + "},\n";
  }
  out += "}};\n\n}  // namespace\n\n";
  out += "std::string_view programText(std::size_t index) { return kProgramTexts.at(index); }\n";
  out += "std::span<const ModuleSource> moduleSources() { return kModuleSources; }\n\n";
  out += "}  // namespace qd::shaders::embedded\n";

  std::string previous;
  if (readFile(outputPath, previous) && previous == out) return 0;
  std::ofstream file(outputPath, std::ios::binary | std::ios::trunc);
  file << out;
  if (!file) {
    std::cerr << "qd_wgsl_assemble: cannot write " << outputPath << "\n";
    return 1;
  }
  return 0;
}
