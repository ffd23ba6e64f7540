/*
 * Tests the JSON text that formatSmokeReport writes and the number formatting behind it. Keys are
 * sorted at every level, each member sits on its own line with two-space indents, and the closing
 * brace ends the text with no newline. pixelWidth and pixelHeight become one "pixelSize" array.
 * Doubles that are whole numbers keep ".0", integers do not, and non-finite values print as null.
 */
#include "lib/smoke_report.h"

#include <gtest/gtest.h>

#include <limits>

namespace qd {
namespace {

TEST(SmokeReport, ExactTextWithSortedKeysOneMemberPerLineAndNoTrailingNewline) {
  SmokeReport report;
  report.afterResume = 41;
  report.animationCallbacksHz = 0.1;
  report.beforeResume = 30;
  // A NaN height shows that non-finite fields inside a rectangle become null, while 1e-7 keeps
  // exponent form.
  report.bounds = {0, 1e-7, 1440, std::numeric_limits<double>::quiet_NaN()};
  report.cadenceFrames = 72;
  report.desktopLevel = -2;
  report.displayBounds = {0, 0, 1440.5, 900};
  report.duringTransition = 30;
  report.pixelWidth = 2880;
  report.pixelHeight = 1800;
  // The float scale must print as "2.0" like the double fields.
  report.scale = 2.0f;
  EXPECT_EQ(formatSmokeReport(report),
            "{\n"
            "  \"afterResume\": 41,\n"
            "  \"animationCallbacksHz\": 0.1,\n"
            "  \"beforeResume\": 30,\n"
            "  \"bounds\": {\n"
            "    \"height\": null,\n"
            "    \"width\": 1440.0,\n"
            "    \"x\": 0.0,\n"
            "    \"y\": 1e-7\n"
            "  },\n"
            "  \"cadenceFrames\": 72,\n"
            "  \"desktopLevel\": -2,\n"
            "  \"displayBounds\": {\n"
            "    \"height\": 900.0,\n"
            "    \"width\": 1440.5,\n"
            "    \"x\": 0.0,\n"
            "    \"y\": 0.0\n"
            "  },\n"
            "  \"duringTransition\": 30,\n"
            "  \"pixelSize\": [\n"
            "    2880,\n"
            "    1800\n"
            "  ],\n"
            "  \"scale\": 2.0\n"
            "}");
}

// 1.1f widened to double carries extra digits; the formatter must print the shortest form of the
// float itself, "1.1". Infinity still becomes null.
TEST(SmokeReport, ScaleKeepsTheShortestFormOfItsSinglePrecisionValue) {
  SmokeReport report;
  report.scale = 1.1f;
  const std::string text = formatSmokeReport(report);
  EXPECT_NE(text.find("\"scale\": 1.1\n}"), std::string::npos) << text;
  report.scale = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(formatSmokeReport(report).ends_with("\"scale\": null\n}"));
}

// The rows set where fixed notation gives way to exponents: 0.00001 stays fixed but 1e-7 and
// 1.5e-6 do not, and 1e15 stays fixed while 1e16 does not. Exponents carry no "+" sign and no
// leading zeros.
TEST(SmokeReport, NumbersAreTheShortestTextThatReadsBack) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},
      {0.1, "0.1"},
      {1e-7, "1e-7"},
      {-0.0, "-0.0"},
      {59.94005994005994, "59.94005994005994"},
      {0.00001, "0.00001"},
      {1.5e-6, "1.5e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {-1.25e21, "-1.25e21"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatReportNumber(c.value), c.text);
    // Every non-null text must parse back with stod to exactly the same double.
    if (std::string(c.text) != "null") {
      EXPECT_EQ(std::stod(c.text), c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace qd
