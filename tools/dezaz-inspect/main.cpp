// dezaz-inspect: the scene model's numbers as JSON on stdout.
//
//   dezaz-inspect spectrum
//   dezaz-inspect mesh
//   dezaz-inspect framing W H SCALE
//   dezaz-inspect beam ROT INC POS WIDTH
//   dezaz-inspect lightmesh ROT INC POS WIDTH ASPECT HALFX HALFY
//   dezaz-inspect motion SCRIPT.json
//
// Bad or missing arguments print the usage to stderr and exit 2.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "dezaz/camera.h"
#include "dezaz/dezaz_mesh.h"
#include "dezaz/light_mesh.h"
#include "dezaz/motion.h"
#include "dezaz/optics.h"

namespace {

using nlohmann::json;
using namespace qd::dezaz;
using qd::AudioSample;
using qd::PointerPosition;

// Printed after the error message on every usage error; its opening words are what the test looks
// for.
constexpr const char* kUsage =
    "usage: dezaz-inspect spectrum | mesh | framing W H SCALE | beam ROT INC POS WIDTH |\n"
    "       lightmesh ROT INC POS WIDTH ASPECT HALFX HALFY | motion SCRIPT.json\n";

// Thrown for any bad input. main catches it, prints the message and the usage, and exits 2.
struct UsageError {
  std::string message;
};

// Parses the whole text as a number. Non-finite values ("nan", "inf") only where allowed.
double parseNumber(const char* text, const char* name, bool allowNonFinite) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // strtod must consume the whole text. "" leaves end at text and "0.5x" leaves it at the x, so
  // both are rejected. strtod itself accepts "nan" and "inf", which the next check sorts out.
  if (end == text || *end != '\0') {
    throw UsageError{std::string(name) + " is not a number: '" + text + "'"};
  }
  if (!std::isfinite(value) && !allowNonFinite) {
    throw UsageError{std::string(name) + " must be a finite number: '" + text + "'"};
  }
  return value;
}

std::uint32_t parsePixels(const char* text, const char* name) {
  const double value = parseNumber(text, name, false);
  // The value must be whole and within uint32_t, so the cast below is exact: "1800" passes, "-5"
  // and "1800.5" do not, and 4294967295 is the largest accepted.
  if (value < 0.0 || value > 4294967295.0 || value != std::floor(value)) {
    throw UsageError{std::string(name) + " must be a whole number of pixels: '" + text + "'"};
  }
  return static_cast<std::uint32_t>(value);
}

// A wall half extent is positive, or +inf when some pose never sees the wall (no light box then).
float parseHalfExtent(const char* text, const char* name) {
  const double value = parseNumber(text, name, true);
  // NaN fails both comparisons, so it needs its own test. -inf falls to value <= 0, which leaves
  // +inf as the only non-finite value that gets through.
  if (std::isnan(value) || value <= 0.0) {
    throw UsageError{std::string(name) + " must be above 0 (or inf): '" + text + "'"};
  }
  return static_cast<float>(value);
}

json rgbJson(const Rgb& c) {
  return json::array({c.r, c.g, c.b});
}

// One row per spectral sample, pairing the sample's wavelength, refractive index and colour with
// its four-float row of the lookup table.
json spectrumCommand() {
  const SpectralSamples samples = buildSpectralSamples();
  const auto lut = buildSpectralLut();
  json rows = json::array();
  for (int i = 0; i < kSpectralSamples; ++i) {
    rows.push_back({{"index", i},
                    {"wavelength", samples[i].wavelength},
                    {"refractiveIndex", samples[i].refractiveIndex},
                    {"colour", rgbJson(samples[i].colour)},
                    {"f32Row", json::array({lut[i][0], lut[i][1], lut[i][2], lut[i][3]})}});
  }
  return {{"samples", rows}};
}

json meshCommand() {
  auto mesh = std::make_unique<DezazMesh>();
  buildDezazMesh(*mesh);
  json outline = json::array();
  // Each outline point as x, y, normal x, normal y.
  for (const OutlinePoint& p : buildOutline()) {
    outline.push_back({p.position.x, p.position.y, p.normal.x, p.normal.y});
  }
  json rings = json::array();
  for (const RingShape& ring : buildRingShapes()) rings.push_back(ring.z);
  json faces = json::array();
  for (const DezazFace& face : buildFaceTable()) {
    faces.push_back({{"index", face.index},
                     {"start", {face.startX, face.startY}},
                     {"edge", {face.edgeX, face.edgeY}},
                     {"normal", {face.normalX, face.normalY}}});
  }
  json planes = json::array();
  for (const Plane& plane : buildBoundingPlanes()) {
    planes.push_back({plane[0], plane[1], plane[2], plane[3]});
  }
  // Counts only; the vertex and index data themselves are not printed.
  return {{"vertexCount", mesh->vertices.size()},
          {"indexCount", mesh->indices.size()},
          {"outline", outline},
          {"ringZ", rings},
          {"faces", faces},
          {"planes", planes}};
}

// args points at W H SCALE. SCALE must be finite but is otherwise unchecked.
json framingCommand(char** args) {
  const std::uint32_t width = parsePixels(args[0], "W");
  const std::uint32_t height = parsePixels(args[1], "H");
  const float scale = static_cast<float>(parseNumber(args[2], "SCALE", false));
  Framing framing;
  const bool changed = framing.update(width, height, scale);
  // Scales below 1 count as 1 for the layout rectangle. 2880 × 1800 at scale 2 gives 1440 × 900,
  // and at scale 0.5 it stays 2880 × 1800.
  const double pointScale = std::max(scale, 1.0f);
  const LayoutRect rect = layoutRectFor(width / pointScale, height / pointScale);
  const auto fractions = framing.rectFractions();
  const NdcBounds bounds = framing.finalBounds();
  // Computed from the framing's aspect, camera distance and offsets, not from the arguments
  // directly.
  const auto wall = wallHalfExtent(framing.aspect(), framing.cameraDistance(), framing.offsetX(),
                                   framing.offsetY());
  const Mat4f viewProjection = framing.sceneViewProjection(0.0f, 0.0f);
  return {{"changed", changed},
          {"layoutRect",
           {{"width", rect.width},
            {"height", rect.height},
            {"centreX", rect.centreX},
            {"centreY", rect.centreY},
            {"fractions", {fractions[0], fractions[1], fractions[2], fractions[3]}}}},
          {"cameraDistance", framing.cameraDistance()},
          {"framingOffset", {framing.offsetX(), framing.offsetY()}},
          {"ringBounds", {bounds.minX, bounds.minY, bounds.maxX, bounds.maxY}},
          {"wallHalfExtent", {wall[0], wall[1]}},
          {"viewProjection", viewProjection}};
}

BeamParams parseBeam(char** args) {
  BeamParams params;
  // ROT, INC and POS must be finite; only WIDTH may be NaN or infinite.
  params.rotation = static_cast<float>(parseNumber(args[0], "ROT", false));
  params.incidenceDeg = static_cast<float>(parseNumber(args[1], "INC", false));
  params.position = static_cast<float>(parseNumber(args[2], "POS", false));
  // A non-finite width has a defined meaning (the rest width).
  params.width = static_cast<float>(parseNumber(args[3], "WIDTH", true));
  return params;
}

json beamJson(const EntryBeam& beam) {
  return {{"start", {beam.startX, beam.startY}},
          {"direction", {beam.dirX, beam.dirY}},
          {"halfWidth", beam.halfWidth}};
}

json lightmeshCommand(char** args) {
  const BeamParams params = parseBeam(args);
  // Any finite aspect is defined (the light box floors it at 0.001).
  const double aspect = parseNumber(args[4], "ASPECT", false);
  const std::array<float, 2> wall{parseHalfExtent(args[5], "HALFX"),
                                  parseHalfExtent(args[6], "HALFY")};
  auto mesh = std::make_unique<LightMesh>();
  mesh->rebuild(params, aspect, wall);
  const auto vertices = mesh->vertices();

  // A run of consecutive quads in the vertex array. The white, internal and outgoing quads follow
  // one another, which the firstQuad values below encode.
  struct Section {
    const char* name;
    int firstQuad;
    int quads;
    bool listFirstVertices;
  };
  const Section sections[] = {
      {"white", 0, kLightWhiteQuads, true},
      {"internal", kLightWhiteQuads, kLightInternalQuads, false},
      {"outgoing", kLightWhiteQuads + kLightInternalQuads, kLightOutgoingQuads, true}};
  json result = {{"beam", beamJson(computeEntryBeam(params))}};
  for (const Section& section : sections) {
    int nonEmpty = 0;
    double sum = 0.0;
    double maximum = 0.0;
    json firsts = json::array();
    for (int q = 0; q < section.quads; ++q) {
      // Each vertex is three floats with the intensity third, and a quad spans kVerticesPerQuad
      // vertices. Quad q of a section therefore starts 3 × kVerticesPerQuad × (firstQuad + q)
      // floats in.
      const float* v = vertices.data() + 3 * kVerticesPerQuad * (section.firstQuad + q);
      // A negative intensity on the quad's first vertex marks it as empty, and an empty quad adds
      // to none of the totals.
      if (v[2] < 0.0f) continue;
      ++nonEmpty;
      for (int corner = 0; corner < kVerticesPerQuad; ++corner) {
        sum += v[3 * corner + 2];
        maximum = std::max(maximum, static_cast<double>(v[3 * corner + 2]));
      }
      // Only the first vertex of each non-empty quad is listed, with the quad's index within its
      // section.
      if (section.listFirstVertices)
        firsts.push_back({{"quad", q}, {"vertex", {v[0], v[1], v[2]}}});
    }
    json entry = {{"nonEmptyQuads", nonEmpty}, {"intensitySum", sum}, {"intensityMax", maximum}};
    if (section.listFirstVertices) entry["firstVertices"] = firsts;
    result[section.name] = entry;
  }
  int valid = 0;
  // Counted over all kSpectralSamples samples, so the count is 128 when every sample is valid.
  for (int l = 0; l < kSpectralSamples; ++l) valid += mesh->sampleValid(l) ? 1 : 0;
  result["validSamples"] = valid;
  return result;
}

// A script is {"steps": [...]} or a bare array of steps; each step:
//   {"time": s, "sample": [6 numbers], "sampleTime": s, "pointer": [x, y] | null,
//    "surface": [widthPixels, heightPixels, scale]}
json motionCommand(const char* path) {
  std::ifstream file(path);
  if (!file) throw UsageError{std::string("cannot read script '") + path + "'"};
  json script;
  try {
    script = json::parse(file);
  } catch (const json::exception& e) {
    throw UsageError{std::string("script is not valid JSON: ") + e.what()};
  }
  // An object without steps yields null, and a bare value that is not an array fails the same way;
  // both fail on the next check.
  const json& steps = script.is_object() ? script.value("steps", json()) : script;
  if (!steps.is_array()) throw UsageError{"script must be an array of steps or {\"steps\": [...]}"};

  MotionState state;
  json outputs = json::array();
  int index = 0;
  for (const json& step : steps) {
    try {
      const double time = step.at("time").get<double>();
      AudioSample sample;
      // Without a sample, sampleTime is -inf and a default AudioSample is passed.
      double sampleTime = -std::numeric_limits<double>::infinity();
      if (step.contains("sample") && !step.at("sample").is_null()) {
        const json& s = step.at("sample");
        if (!s.is_array() || s.size() != 6) throw UsageError{"sample must have six numbers"};
        sample = AudioSample::fromFloats({s[0].get<float>(), s[1].get<float>(), s[2].get<float>(),
                                          s[3].get<float>(), s[4].get<float>(), s[5].get<float>()});
        // sampleTime is required whenever a sample is given; at() throws if it is missing.
        sampleTime = step.at("sampleTime").get<double>();
      }
      std::optional<PointerPosition> pointer;
      if (step.contains("pointer") && !step.at("pointer").is_null()) {
        const json& p = step.at("pointer");
        if (!p.is_array() || p.size() != 2) throw UsageError{"pointer must be [x, y] or null"};
        pointer = PointerPosition{p[0].get<float>(), p[1].get<float>()};
      }
      // surface has no default, so a step without it throws here, as the test's one-step script
      // does.
      const json& s = step.at("surface");
      if (!s.is_array() || s.size() != 3) throw UsageError{"surface must be [w, h, scale]"};
      const SurfaceSize surface{s[0].get<std::uint32_t>(), s[1].get<std::uint32_t>(),
                                s[2].get<float>()};
      // state carries over from step to step, so steps are applied in file order and each output
      // depends on every earlier step.
      const MotionOutputs out = updateMotion(state, time, sample, sampleTime, pointer, surface);
      // musicActive and hovering are read from state after the update, not from out.
      outputs.push_back({{"step", index},
                         {"time", time},
                         {"beamRotation", out.beamRotation},
                         {"incidenceDeg", out.incidenceDeg},
                         {"entryPosition", out.entryPosition},
                         {"beamWidth", out.beamWidth},
                         {"lightOpacity", out.lightOpacity},
                         {"beamWidthReveal", out.beamWidthReveal},
                         {"revealProgress", out.revealProgress},
                         {"revealGlow", out.revealGlow},
                         {"lightEdgeFalloff", out.lightEdgeFalloff},
                         {"rainbowFalloffRate", out.rainbowFalloffRate},
                         {"rainbowFalloffPower", kRainbowFalloffPower},
                         {"audioDrive", out.audioDrive},
                         {"parallaxX", out.parallaxX},
                         {"parallaxY", out.parallaxY},
                         {"pointerProximity", out.pointerProximity},
                         {"beamVisible", out.beamVisible},
                         {"musicActive", state.musicActive},
                         {"hovering", state.hovering}});
    } catch (const json::exception& e) {
      // Missing keys and wrong types from nlohmann become usage errors. Both kinds gain the step's
      // index, so "step 3: ..." names the bad step and the tool exits 2.
      throw UsageError{"step " + std::to_string(index) + ": " + e.what()};
    } catch (const UsageError& e) {
      throw UsageError{"step " + std::to_string(index) + ": " + e.message};
    }
    ++index;
  }
  return {{"steps", outputs}};
}

json run(int argc, char** argv) {
  if (argc < 2) throw UsageError{"missing subcommand"};
  const std::string_view command = argv[1];
  // extra counts the arguments after the subcommand, and argv + 2 hands each command its own
  // arguments from index 0.
  const int extra = argc - 2;
  // The count must match exactly: "framing 2880 1800" fails with "framing takes 3 argument(s)".
  auto expect = [&](int count) {
    if (extra != count) {
      throw UsageError{std::string(command) + " takes " + std::to_string(count) + " argument(s)"};
    }
  };
  if (command == "spectrum") {
    expect(0);
    return spectrumCommand();
  }
  if (command == "mesh") {
    expect(0);
    return meshCommand();
  }
  if (command == "framing") {
    expect(3);
    return framingCommand(argv + 2);
  }
  if (command == "beam") {
    expect(4);
    return beamJson(computeEntryBeam(parseBeam(argv + 2)));
  }
  if (command == "lightmesh") {
    expect(7);
    return lightmeshCommand(argv + 2);
  }
  if (command == "motion") {
    expect(1);
    return motionCommand(argv[2]);
  }
  throw UsageError{"unknown subcommand '" + std::string(command) + "'"};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Output is written only after run has returned, indented by two spaces, so a usage error
    // leaves stdout empty.
    std::cout << run(argc, argv).dump(2) << '\n';
    return 0;
  } catch (const UsageError& e) {
    std::cerr << "dezaz-inspect: " << e.message << '\n' << kUsage;
    return 2;
  }
}
