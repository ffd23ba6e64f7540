#include "dezaz/optics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qd::dezaz {
namespace {

// One lobe of the piecewise-Gaussian fit to the CIE 1931 matching functions (Wyman, Sloan and
// Shirley): a Gaussian with different widths on either side of its centre.
struct Lobe {
  double weight;
  double centre;
  double inverseWidthBelow;
  double inverseWidthAbove;
};

double lobeSum(const Lobe* lobes, int count, double lambda) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    const Lobe& lobe = lobes[i];
    const double t = (lambda - lobe.centre) *
                     (lambda < lobe.centre ? lobe.inverseWidthBelow : lobe.inverseWidthAbove);
    sum += lobe.weight * std::exp(-0.5 * t * t);
  }
  return sum;
}

constexpr Lobe kXBar[] = {{1.056, 599.8, 0.0264, 0.0323},
                          {0.362, 442.0, 0.0624, 0.0374},
                          {-0.065, 501.1, 0.0490, 0.0382}};
constexpr Lobe kYBar[] = {{0.821, 568.8, 0.0213, 0.0247}, {0.286, 530.9, 0.0613, 0.0322}};
constexpr Lobe kZBar[] = {{1.217, 437.0, 0.0845, 0.0278}, {0.681, 459.0, 0.0385, 0.0725}};

// CIE standard illuminant D65, relative spectral power, 400..700 nm in 10 nm steps.
constexpr std::array<double, 31> kD65 = {
    82.7549, 91.486,  93.4318, 86.6823, 104.865, 117.008, 117.812, 114.861,
    115.923, 108.811, 109.354, 107.802, 104.79,  107.689, 104.405, 104.046,
    100.0,   96.3342, 95.788,  88.6856, 90.0062, 89.5991, 87.6987, 83.2886,
    83.6992, 80.0268, 80.2146, 82.2778, 78.2842, 69.7213, 71.6091};

// Peak of ybar * D65 / 100 over 400..700 nm, so the envelope input stays at or below about 1.
constexpr double kLuminancePeak = 1.0347;
constexpr double kEnvelopeSharpness = 4.5;
// 1 - exp(-4.5): makes the envelope reach 1 at the peak.
constexpr double kEnvelopeNorm = 0.9888910034617577;
// Tuned per-channel gains that balance the fan's red and blue ends against its green middle.
constexpr double kRedGain = 1.1868;
constexpr double kBlueGain = 2.2495;

double d65At(double lambda) {
  const double u = std::clamp((lambda - 400.0) / 10.0, 0.0, 30.0);
  const int k = std::min(static_cast<int>(std::floor(u)), 29);
  const double fraction = u - k;
  return kD65[k] + (kD65[k + 1] - kD65[k]) * fraction;
}

constexpr double kFaceHitEpsilon = 0.0001;

struct RayHit {
  bool hit = false;
  double t = 0.0;
  int face = 0;
};

// Nearest face crossing at t > epsilon; table order breaks ties (a later face needs a strictly
// smaller t). The epsilon stops a ray that starts on a face from hitting that face again.
RayHit nearestFace(const FaceTable& faces, double ox, double oy, double dx, double dy) {
  RayHit best;
  double bestT = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i) {
    const DezazFace& face = faces[i];
    const double den = dx * face.edgeY - dy * face.edgeX;
    if (den == 0.0) continue;
    const double qx = face.startX - ox;
    const double qy = face.startY - oy;
    const double t = (face.edgeY * qx - face.edgeX * qy) / den;
    const double s = (dy * qx - dx * qy) / den;
    if (t > kFaceHitEpsilon && t < bestT && s >= 0.0 && s <= 1.0) {
      bestT = t;
      best = {true, t, i};
    }
  }
  return best;
}

}  // namespace

double sampleWavelength(int sampleIndex) {
  // Stored at single precision, the same value the light shader's table carries in its fourth
  // column, so that CPU and GPU colours are evaluated at the very same wavelength.
  const double exact = kFirstWavelengthNm + (kLastWavelengthNm - kFirstWavelengthNm) * sampleIndex /
                                                (kSpectralSamples - 1);
  return static_cast<double>(static_cast<float>(exact));
}

double refractiveIndexAt(double wavelengthNm) {
  const double micrometres = wavelengthNm * 0.001;
  return kCauchyA + kCauchyB / (micrometres * micrometres);
}

Rgb wavelengthToBeamRgb(double wavelengthNm) {
  const double lambda = std::clamp(wavelengthNm, kFirstWavelengthNm, kLastWavelengthNm);
  const double x = lobeSum(kXBar, 3, lambda);
  const double y = lobeSum(kYBar, 2, lambda);
  const double z = lobeSum(kZBar, 2, lambda);

  double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  double b = 0.0557 * x - 0.2040 * y + 1.0570 * z;

  // Into gamut by adding white, then peak-normalise; the epsilon guards a black input.
  const double m = std::min({r, g, b, 0.0});
  r -= m;
  g -= m;
  b -= m;
  const double peak = std::max({r, g, b, std::numeric_limits<double>::epsilon()});
  r /= peak;
  g /= peak;
  b /= peak;

  const double v = y * d65At(lambda) / 100.0 / kLuminancePeak;
  const double envelope = (1.0 - std::exp(-kEnvelopeSharpness * v)) / kEnvelopeNorm;
  return {r * envelope * kRedGain, g * envelope, b * envelope * kBlueGain};
}

SpectralSamples buildSpectralSamples() {
  SpectralSamples samples;
  for (int i = 0; i < kSpectralSamples; ++i) {
    const double lambda = sampleWavelength(i);
    samples[i] = {lambda, refractiveIndexAt(lambda), wavelengthToBeamRgb(lambda)};
  }
  return samples;
}

std::array<SpectralLutRow, kSpectralSamples> buildSpectralLut() {
  std::array<SpectralLutRow, kSpectralSamples> rows{};
  for (int i = 0; i < kSpectralSamples; ++i) {
    const double lambda = sampleWavelength(i);
    const Rgb c = wavelengthToBeamRgb(lambda);
    rows[i] = {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
               static_cast<float>(lambda)};
  }
  return rows;
}

double smoothstepRange(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

BeamProfile BeamProfile::build() {
  BeamProfile profile;
  for (int k = 0; k < kBeamBoundaries; ++k) profile.boundaries[k] = -1.0 + k / 12.0;
  double sum = 0.0;
  for (int j = 0; j < kBeamSlices; ++j) {
    const double c = -1.0 + (2.0 * j + 1.0) / kBeamSlices;
    profile.sliceCentres[j] = c;
    // Same exponent and edge step as the light shader's radial falloff, so the slice energy
    // matches what the shader draws across the beam.
    const double w = std::exp(-16.0 * c * c) * (1.0 - smoothstepRange(0.55, 1.0, std::abs(c)));
    profile.sliceWeights[j] = w;
    sum += w;
  }
  const double divisor = sum == 0.0 ? 1.0 : sum;
  for (double& w : profile.sliceWeights) w /= divisor;
  return profile;
}

bool sameRoute(const DezazPath& a, const DezazPath& b) {
  if (a.faceCount != b.faceCount) return false;
  for (int i = 0; i < a.faceCount; ++i) {
    if (a.faces[i] != b.faces[i]) return false;
  }
  return true;
}

FaceHit traceEntry(double originX, double originY, double dirX, double dirY,
                   const FaceTable& faces) {
  FaceHit result;
  const RayHit nearest = nearestFace(faces, originX, originY, dirX, dirY);
  if (!nearest.hit) return result;
  const DezazFace& face = faces[nearest.face];
  // A ray meeting the face from inside (or grazing it) does not enter.
  if (dirX * face.normalX + dirY * face.normalY >= 0.0) return result;
  result.hit = true;
  result.normalX = face.normalX;
  result.normalY = face.normalY;
  result.t = nearest.t;
  result.faceIndex = face.index;
  result.pointX = originX + nearest.t * dirX;
  result.pointY = originY + nearest.t * dirY;
  return result;
}

DezazPath tracePath(const FaceTable& faces, const FaceHit& entry, double dirX, double dirY,
                    double n) {
  DezazPath path;
  const double eta = 1.0 / n;

  // Air to glass.
  const double c = dirX * entry.normalX + dirY * entry.normalY;
  const double k = eta * eta * (1.0 - c * c);
  if (k > 1.0) return path;
  const double refractScale = -eta * c - std::sqrt(1.0 - k);
  double ux = eta * dirX + refractScale * entry.normalX;
  double uy = eta * dirY + refractScale * entry.normalY;

  // Unpolarised Fresnel transmittance on the way in.
  double entryTransmittance = 0.0;
  {
    const double cosI = std::clamp(-c, 0.0, 1.0);
    const double sin2T = eta * eta * (1.0 - cosI * cosI);
    if (sin2T < 1.0) {
      const double cosT = std::sqrt(1.0 - sin2T);
      const double rp = (cosT - n * cosI) / (n * cosI + cosT);
      const double rs = (cosI - n * cosT) / (cosI + n * cosT);
      entryTransmittance = 1.0 - (rp * rp + rs * rs) / 2.0;
    }
  }

  path.entryX = entry.pointX;
  path.entryY = entry.pointY;
  path.faces[0] = static_cast<std::uint8_t>(entry.faceIndex);
  int faceCount = 1;
  int reflections = 0;
  double px = entry.pointX;
  double py = entry.pointY;

  for (;;) {
    const RayHit hit = nearestFace(faces, px, py, ux, uy);
    if (!hit.hit) return path;
    px += hit.t * ux;
    py += hit.t * uy;
    const DezazFace& face = faces[hit.face];
    path.hits[faceCount - 1] = {px, py};
    path.faces[faceCount] = static_cast<std::uint8_t>(face.index);
    ++faceCount;

    const double dot = ux * face.normalX + uy * face.normalY;
    const double cosine = -dot;
    const double sin2T = n * n * (1.0 - cosine * cosine);
    if (sin2T > 1.0) {
      if (reflections == kMaxInternalBounces) return path;
      ++reflections;
      ux -= 2.0 * dot * face.normalX;
      uy -= 2.0 * dot * face.normalY;
      continue;
    }

    // Glass to air.
    const double exitScale = n * cosine + std::sqrt(1.0 - sin2T);
    double ex = n * ux + exitScale * face.normalX;
    double ey = n * uy + exitScale * face.normalY;
    const double length = std::hypot(ex, ey);
    ex /= length;
    ey /= length;

    double exitTransmittance = 0.0;
    const double cosI = std::clamp(-cosine, 0.0, 1.0);
    const double s = n * n * (1.0 - cosI * cosI);
    if (s < 1.0) {
      const double cosT = std::sqrt(1.0 - s);
      const double rs = (n * cosI - cosT) / (n * cosI + cosT);
      const double rp = (n * cosT - cosI) / (cosI + n * cosT);
      exitTransmittance = 1.0 - (rs * rs + rp * rp) / 2.0;
    }

    path.valid = true;
    path.exitX = px;
    path.exitY = py;
    path.exitDirX = ex;
    path.exitDirY = ey;
    path.reflections = static_cast<std::uint64_t>(faceCount - 2);
    path.entryTransmittance = entryTransmittance;
    path.totalTransmittance = entryTransmittance * exitTransmittance;
    path.faceCount = static_cast<std::uint8_t>(faceCount);
    return path;
  }
}

}  // namespace qd::dezaz
