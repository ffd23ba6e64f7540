#pragma once
// The light mesh: the deterministic ray bundle the spectral light shader draws additively as a flat
// sheet at z = 0.165. A white beam of 24 slices comes in from the edge of the light box; inside the
// glass each of the 128 samples is its own strip; after the exit face neighbouring wavelengths are
// joined into a fan running out to the box's edge.
//
// The layout is fixed: every quad has its place in one vertex buffer whatever the beam does, and a
// quad with nothing to show carries intensity -1 on all six vertices at (0, 0). The shader decodes
// each vertex's role from its index alone, so only position and intensity are uploaded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "dezaz/dezaz_mesh.h"
#include "dezaz/optics.h"

namespace qd::dezaz {

// The light pipeline's only vertex buffer: location 0 position (scene x, y), location 3 intensity.
struct LightVertex {
  float x;
  float y;
  float intensity;  // -1 marks an empty quad
};
static_assert(sizeof(LightVertex) == 12);
static_assert(offsetof(LightVertex, x) == 0);
static_assert(offsetof(LightVertex, intensity) == 8);

inline constexpr int kVerticesPerQuad = 6;
inline constexpr int kLightWhiteQuads = kBeamSlices;  // 24
inline constexpr int kLightInternalQuads =
    kSpectralSamples * kBeamSlices * kMaxInternalSegments;                        // 12288
inline constexpr int kLightOutgoingQuads = (kSpectralSamples - 1) * kBeamSlices;  // 3048
inline constexpr int kLightQuads = kLightWhiteQuads + kLightInternalQuads + kLightOutgoingQuads;
inline constexpr int kLightVertexCount = kLightQuads * kVerticesPerQuad;  // 92160
inline constexpr int kLightFloatCount = kLightVertexCount * 3;            // 276480
inline constexpr std::size_t kLightVertexBytes = kLightFloatCount * sizeof(float);
inline constexpr int kLightWhiteFirstVertex = 0;
inline constexpr int kLightInternalFirstVertex = kLightWhiteQuads * kVerticesPerQuad;  // 144
inline constexpr int kLightOutgoingFirstVertex =
    kLightInternalFirstVertex + kLightInternalQuads * kVerticesPerQuad;  // 73872
static_assert(kLightVertexCount == 92160 && kLightVertexBytes == 1105920);
static_assert(kLightOutgoingFirstVertex == 73872);

// The quads that draw something, as indices into the vertex buffer: the white beam, then the fan
// (both drawn before the glass's back interface), then the strips inside the glass. An index is a
// vertex's place in the whole mesh, so the shader decodes its role exactly as in a plain draw.
// A wavelength whose 25 boundary rays all take the same route through the glass draws each
// segment as one quad from boundary 0 to boundary 24 instead of 24 slices: the rays stay
// parallel and meet flat faces, so every slice's corners lie on the edges of that one quad and
// the profile across it is the same linear function.
inline constexpr int kLightIndexCapacity = kLightVertexCount;
struct LightDrawRanges {
  uint32_t whiteCount = 0;     // from index 0
  uint32_t outgoingCount = 0;  // after the white run
  uint32_t internalCount = 0;  // after the fan
  uint32_t outgoingFirst() const { return whiteCount; }
  uint32_t internalFirst() const { return whiteCount + outgoingCount; }
  uint32_t total() const { return whiteCount + outgoingCount + internalCount; }
};

// Brightness of the white beam; the internal strips of all samples add up to at most this.
inline constexpr double kWhiteBeamIntensity = 6.0;

// Beam parameters as the motion hands them over (single precision).
struct BeamParams {
  float rotation = 0.0f;       // radians; swings the source around the fixed prism
  float incidenceDeg = 60.0f;  // angle of incidence on face CA
  float position = 0.5f;       // 0..1 along face CA
  float width = 0.038f;        // scene units
};

struct EntryBeam {
  float startX = 0.0f;
  float startY = 0.0f;
  float dirX = 0.0f;  // unit
  float dirY = 0.0f;
  float halfWidth = 0.0f;
};

// Every frame: where the white beam starts (on the circle of radius 0.455 around the prism) and
// where it travels. A non-finite width falls back to the rest width 0.038.
EntryBeam computeEntryBeam(const BeamParams& params);

// Half extents of the light box: the wall half extent, stretched on portrait surfaces.
struct LightBox {
  double halfX = 0.0;
  double halfY = 0.0;
};
LightBox lightBoxFor(double aspect, const std::array<float, 2>& wallHalfExtent);

// Part of a ray inside the box, t from max(entry, 0) to exit; none when it misses or never leaves.
struct BoxSpan {
  bool hit = false;
  double entryX = 0.0, entryY = 0.0;
  double exitX = 0.0, exitY = 0.0;
};
BoxSpan boxSpan(double ox, double oy, double dx, double dy, const LightBox& box);

// Where a ray from inside leaves the box; the origin itself when it finds no edge.
std::array<double, 2> boxBoundaryPoint(double ox, double oy, double dx, double dy,
                                       const LightBox& box);

// Render thread only. Owns every table of a rebuild, allocated once here (about 2.2 MB).
class LightMesh {
 public:
  LightMesh();
  ~LightMesh();
  LightMesh(const LightMesh&) = delete;
  LightMesh& operator=(const LightMesh&) = delete;

  // Every frame: whether the mesh must be rebuilt for these parameters. Never while the beam is
  // invisible; always when the framing changed or nothing is built yet; otherwise only when a
  // parameter moved past its tolerance.
  bool needsRebuild(const BeamParams& params, bool beamVisible, bool framingChanged) const;

  // Traces 6272 paths and rewrites the whole vertex array; then the cache holds `params`. Allocates
  // nothing. The caller uploads vertices() whole afterwards.
  void rebuild(const BeamParams& params, double aspect, const std::array<float, 2>& wallHalfExtent);

  // needsRebuild + rebuild; returns whether it rebuilt (and so whether to upload).
  bool update(const BeamParams& params, bool beamVisible, bool framingChanged, double aspect,
              const std::array<float, 2>& wallHalfExtent);

  // 92160 vertices of (x, y, intensity).
  std::span<const float> vertices() const { return {working_.get(), kLightFloatCount}; }
  // The indices of the last rebuild's visible quads, in the order of LightDrawRanges.
  std::span<const uint32_t> indices() const { return {indices_.get(), ranges_.total()}; }
  const LightDrawRanges& drawRanges() const { return ranges_; }
  bool built() const { return built_; }

  // Results of the last rebuild, for inspection.
  bool sampleValid(int sample) const;
  double outgoingIntensity(int sample, int slice) const;
  const DezazPath& slicePath(int sample, int slice) const;
  const SpectralSamples& spectralSamples() const { return samples_; }
  const BeamProfile& beamProfile() const { return profile_; }

 private:
  struct Tables;

  SpectralSamples samples_;
  BeamProfile profile_;
  FaceTable faces_;
  std::unique_ptr<Tables> tables_;
  std::unique_ptr<float[]> template_;
  std::unique_ptr<float[]> working_;
  std::unique_ptr<uint32_t[]> indices_;
  LightDrawRanges ranges_;
  BeamParams cached_;
  bool built_ = false;
};

}  // namespace qd::dezaz
