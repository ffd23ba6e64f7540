#pragma once
// Optics of the scene: the 128 spectral samples, the dispersion law, the colour each wavelength is
// drawn with, the beam's cross-section profile and the 2-D ray tracer through the prism's ideal
// triangular cross-section.
//
// Scene frame (shared by the whole scene model and the shaders): right-handed, scene units. The
// prism's cross-section lies in the xy-plane around the origin, apex towards +y; the solid spans z
// from 0.015 (back) to 0.315 (front); the wall is z = 0; the light is a flat sheet at z = 0.165;
// the camera looks at the origin from +z. Angles are radians unless a name says degrees;
// wavelengths are nanometres.
//
// Everything here is pure double-precision computation: no allocation, no I/O. Cost: a few hundred
// flops per call; the light mesh calls tracePath 6272 times per rebuild.

#include <array>
#include <cstdint>

namespace qd::dezaz {

inline constexpr int kSpectralSamples = 128;
inline constexpr double kFirstWavelengthNm = 400.0;
inline constexpr double kLastWavelengthNm = 700.0;
inline constexpr int kBeamSlices = 24;
inline constexpr int kBeamBoundaries = kBeamSlices + 1;
// Shared with the glass shaders: a ray may be totally reflected this often before it must leave.
inline constexpr int kMaxInternalBounces = 3;
inline constexpr int kMaxInternalSegments = kMaxInternalBounces + 1;
inline constexpr int kMaxPathFaces = kMaxInternalBounces + 2;

// Cauchy coefficients, stored as single-precision literals and widened: the tables and the shader
// both derive from these exact values (A = 1.2000000476837158, B = 0.10000000149011612 um^2).
inline constexpr double kCauchyA = static_cast<double>(1.2f);
inline constexpr double kCauchyB = static_cast<double>(0.1f);

struct Rgb {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
};

// Wavelength of sample i (0..127): 400 + 300 i / 127 rounded to f32 (both ends exact).
double sampleWavelength(int sampleIndex);

// n(lambda) = A + B / lambda^2 with lambda in micrometres; deliberately far more dispersive than
// real glass so the fan opens wide.
double refractiveIndexAt(double wavelengthNm);

// Linear RGB beam colour: CIE 1931 matching functions (piecewise-Gaussian fit), desaturated into
// the sRGB gamut, peak-normalised, then shaped by a D65 luminance envelope and per-channel gains.
// Wavelengths outside 400..700 nm take the colour of the nearest end. Channels may exceed 1.
Rgb wavelengthToBeamRgb(double wavelengthNm);

struct SpectralSample {
  double wavelength = 0.0;
  double refractiveIndex = 0.0;
  Rgb colour;
};
using SpectralSamples = std::array<SpectralSample, kSpectralSamples>;

// Built once by the owner of the scene tables; read-only afterwards.
SpectralSamples buildSpectralSamples();

// The light shader's constant table: (r, g, b, wavelength) of every sample rounded to f32.
using SpectralLutRow = std::array<float, 4>;
std::array<SpectralLutRow, kSpectralSamples> buildSpectralLut();

// Profile across the beam: coordinate -1 (one edge) to +1 (the other), cut into 24 slices.
struct BeamProfile {
  std::array<double, kBeamSlices> sliceCentres{};    // -23/24 .. +23/24
  std::array<double, kBeamBoundaries> boundaries{};  // -1 .. +1 in steps of 1/12
  std::array<double, kBeamSlices> sliceWeights{};    // Gaussian-ish, normalised to sum 1

  static BeamProfile build();
};

// Hermite step on [edge0, edge1].
double smoothstepRange(double edge0, double edge1, double x);

// One side face of the ideal prism cross-section.
struct DezazFace {
  double startX = 0.0;
  double startY = 0.0;
  double edgeX = 0.0;
  double edgeY = 0.0;
  double normalX = 0.0;  // outward unit normal
  double normalY = 0.0;
  std::uint64_t index = 0;  // 0 = AB (left), 1 = BC (bottom), 2 = CA (right)
};
using FaceTable = std::array<DezazFace, 3>;

struct FaceHit {
  bool hit = false;
  double normalX = 0.0;
  double normalY = 0.0;
  double t = 0.0;
  std::uint64_t faceIndex = 0;
  double pointX = 0.0;
  double pointY = 0.0;
};

struct DezazPath {
  bool valid = false;  // when false every other field is meaningless
  double exitX = 0.0;
  double exitY = 0.0;
  double exitDirX = 0.0;
  double exitDirY = 0.0;
  double entryX = 0.0;
  double entryY = 0.0;
  // Successive inner face hits; the first faceCount - 1 are meaningful, the last of them is the
  // exit point, the rest are 0.
  std::array<std::array<double, 2>, kMaxInternalSegments> hits{};
  std::uint64_t reflections = 0;
  double totalTransmittance = 0.0;
  double entryTransmittance = 0.0;
  std::array<std::uint8_t, kMaxPathFaces> faces{};
  std::uint8_t faceCount = 0;
};

// Two paths take the same route when they meet the same faces in the same order.
bool sameRoute(const DezazPath& a, const DezazPath& b);

// Nearest face a ray from outside enters; hit = false when it misses or would leave instead.
FaceHit traceEntry(double originX, double originY, double dirX, double dirY,
                   const FaceTable& faces);

// Refraction into the glass at `entry`, up to kMaxInternalBounces total reflections, refraction
// out. `dirX, dirY` is the ray's unit direction in air, n the refractive index.
DezazPath tracePath(const FaceTable& faces, const FaceHit& entry, double dirX, double dirY,
                    double n);

}  // namespace qd::dezaz
