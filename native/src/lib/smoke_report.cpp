#include "lib/smoke_report.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

namespace qd {
namespace {

using Json = nlohmann::json;  // objects keep their keys sorted in ascending byte order

// The report holds the scale as the f32 the renderer wrote; widened through its own shortest
// text it reads 1.1, not 1.100000023841858.
double widenShortest(float value) {
  if (!std::isfinite(value)) return double(value);
  char text[32];
  const auto printed = std::to_chars(text, text + sizeof text, value);
  double widened = 0;
  std::from_chars(text, printed.ptr, widened);
  return widened;
}

Json rectJson(const DisplayRect& rect) {
  return {{"height", rect.height}, {"width", rect.width}, {"x", rect.x}, {"y", rect.y}};
}

// nlohmann's own dump writes 1e-07 and 1e+16; the report wants the shortest form, so the tree is
// walked here with nlohmann's layout rules otherwise unchanged.
void write(const Json& value, int depth, std::string& out) {
  const bool object = value.is_object();
  if (object || value.is_array()) {
    if (value.empty()) {
      out += object ? "{}" : "[]";
      return;
    }
    out += object ? "{\n" : "[\n";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      out.append(size_t(depth + 1) * 2, ' ');
      if (object) out += Json(it.key()).dump() + ": ";
      write(*it, depth + 1, out);
    }
    out += '\n';
    out.append(size_t(depth) * 2, ' ');
    out += object ? '}' : ']';
  } else if (value.is_number_float()) {
    out += formatReportNumber(value.get<double>());
  } else {
    out += value.dump();
  }
}

}  // namespace

std::string formatReportNumber(double value) {
  if (!std::isfinite(value)) return "null";
  // Shortest round-trip digits in scientific form, "d[.ddd]e±XX", re-laid out as a decimal
  // where that is short: whole numbers below 1e16 with ".0", fractions down to 1e-5 in full.
  char text[40];
  const auto printed =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  const std::string_view scientific(text, size_t(printed.ptr - text));
  const size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  int exponent = 0;
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'),
                  scientific.data() + scientific.size(), exponent);
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  const int length = int(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point >= length && point <= 16) {
    out += digits;
    out.append(size_t(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(size_t(-point), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exponent);
  }
  return out;
}

std::string formatSmokeReport(const SmokeReport& report) {
  const Json json = {
      {"afterResume", report.afterResume},
      {"animationCallbacksHz", report.animationCallbacksHz},
      {"beforeResume", report.beforeResume},
      {"bounds", rectJson(report.bounds)},
      {"cadenceFrames", report.cadenceFrames},
      {"desktopLevel", report.desktopLevel},
      {"displayBounds", rectJson(report.displayBounds)},
      {"duringTransition", report.duringTransition},
      {"pixelSize", Json::array({report.pixelWidth, report.pixelHeight})},
      {"scale", widenShortest(report.scale)},
  };
  std::string out;
  write(json, 0, out);
  return out;
}

}  // namespace qd
