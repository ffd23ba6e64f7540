#pragma once
// The analytic studio the glass reflects, evaluated on the CPU in double precision: the
// reference the studio program and the environment bake are both checked against. Written out
// independently of the WGSL so that a slip in either shows as a mismatch.

#include <algorithm>
#include <array>
#include <cmath>

namespace qd::test::studio {

using Vec3 = std::array<double, 3>;
using Rgb = std::array<double, 3>;

inline constexpr double kPi = 3.141592653589793;

inline double dot(const Vec3& a, const Vec3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Vec3 normalized(const Vec3& v) {
  const double length = std::sqrt(dot(v, v));
  return {v[0] / length, v[1] / length, v[2] / length};
}
inline double smoothstep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}
inline double srgbToLinear(double value) {
  return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

struct Panel {
  Vec3 direction;
  double halfWidth;
  double halfHeight;
  double feather;
  Rgb colour;
  double intensity;
};

inline constexpr Vec3 kKeyPanelDirection = {0.612, 0.354, 0.707};
// The back-left wall panel, the floor fill and the bright key.
inline constexpr std::array<Panel, 3> kPanels = {{
    {{-0.82, 0.08, 0.57}, 1.35, 1.1, 0.22, {0.82, 0.84, 0.88}, 0.011},
    {{0.0, -0.707, 0.707}, 0.38, 0.62, 0.18, {1.0, 0.97, 0.91}, 0.22},
    {kKeyPanelDirection, 0.5, 0.16, 0.035, {0.76, 0.88, 1.0}, 20.0},
}};

// A soft-edged rectangle seen along its direction; zero behind it.
inline double panelMask(const Vec3& direction, const Panel& panel) {
  const Vec3 forward = normalized(panel.direction);
  const Vec3 helper = std::abs(forward[1]) > 0.92 ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
  const Vec3 right = normalized(cross(helper, forward));
  const Vec3 up = cross(forward, right);
  const double facing = dot(direction, forward);
  if (facing <= 0.01) return 0.0;
  const double localX = std::abs(dot(direction, right)) / facing;
  const double localY = std::abs(dot(direction, up)) / facing;
  return (1.0 - smoothstep(panel.halfWidth, panel.halfWidth + panel.feather, localX)) *
         (1.0 - smoothstep(panel.halfHeight, panel.halfHeight + panel.feather, localY));
}

// The stored radiance toward a direction (any length): room, wall and horizon glow plus the
// panels, compressed, gamma encoded and read back as sRGB.
inline Rgb radiance(const Vec3& directionInput) {
  const Vec3 d = normalized(directionInput);
  const double floorBlend = 1.0 - smoothstep(-0.22, -0.02, d[1]);
  const double wallBlend = (1.0 - smoothstep(-0.08, 0.08, d[2])) * smoothstep(-0.28, -0.08, d[1]);
  const double horizon = std::exp(-std::abs(d[1] + 0.1) * 22.0) * 0.0012;
  constexpr Rgb kCeiling = {0.00025, 0.0003, 0.0004};
  constexpr Rgb kFloor = {0.006, 0.007, 0.009};
  constexpr double kWall = 0.00002;
  constexpr Rgb kHorizonTint = {1.0, 0.96, 0.9};
  Rgb out{};
  for (int c = 0; c < 3; ++c) {
    const double room = kCeiling[c] + (kFloor[c] - kCeiling[c]) * floorBlend;
    double colour = room + (kWall - room) * wallBlend + horizon * kHorizonTint[c];
    for (const Panel& panel : kPanels) {
      colour += panel.colour[c] * panelMask(d, panel) * panel.intensity;
    }
    const double compressed = colour / (1.0 + colour);
    out[c] = srgbToLinear(std::pow(std::max(compressed, 0.0), 1.0 / 2.2));
  }
  return out;
}

// The equirectangular mapping: v = 0 is the zenith, u runs once around the vertical axis.
inline Vec3 directionFromEquirect(double u, double v) {
  const double phi = (u - 0.5) * 2.0 * kPi;
  const double theta = v * kPi;
  return {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
}
inline std::array<double, 2> equirectUv(const Vec3& direction) {
  const Vec3 d = normalized(direction);
  return {std::atan2(d[2], d[0]) / (2.0 * kPi) + 0.5, std::acos(std::clamp(d[1], -1.0, 1.0)) / kPi};
}

}  // namespace qd::test::studio
