#pragma once
// Camera and framing: a perspective camera orbiting the origin by a few degrees with the pointer, a
// layout rectangle chosen by the screen's shape, a camera distance found by search so the prism
// fits that rectangle from every parallax pose, the clip-space offset that centres it there, and
// the wall half extent that keeps the wall's edge out of view from every pose. Single precision.

#include <array>
#include <cstdint>

namespace qd::dezaz {

using Vec3f = std::array<float, 3>;
using Mat4f = std::array<float, 16>;  // column-major: element (row r, column c) at [4 c + r]

inline constexpr float kInitialCameraDistance = 1.25f;
inline constexpr int kFramingRingPoints = 48;
inline constexpr float kFramingRingRadius = 0.405f;
inline constexpr float kLightPlaneZ = 0.165f;

struct CameraFrame {
  Mat4f viewProjection{};
  Vec3f eye{};
  Vec3f forward{};
  Vec3f right{};
  Vec3f up{};
};

// Right-handed, clip depth 0..1, 48 degree vertical field of view, near 0.05, far 4 d. Parallax in
// -1..1 tilts the camera by up to 3.5 degrees each way.
CameraFrame cameraFrame(float aspect, float parallaxX, float parallaxY, float distance);

struct NdcBounds {
  float minX = -1.0f;
  float minY = -1.0f;
  float maxX = 1.0f;
  float maxY = 1.0f;
};

// NDC bounding box of the framing ring seen from the nine extreme parallax poses; (-1, -1, 1, 1)
// when any bound is not finite. Cost: 432 projections.
NdcBounds ringBounds(float aspect, float distance);

// The area of the screen the prism is framed into, in points (also used by the pointer hover).
struct LayoutRect {
  double width = 0.0;
  double height = 0.0;
  double centreX = 0.0;  // fraction of the screen width
  double centreY = 0.0;  // fraction of the screen height, from the top
};
LayoutRect layoutRectFor(double widthPoints, double heightPoints);

// Applies a clip-space shift (x += ox w, y += oy w) after the matrix.
Mat4f shiftClip(const Mat4f& matrix, float offsetX, float offsetY);

// Render thread only; created with the renderer.
class Framing {
 public:
  // Once per frame; recomputes the distance and offset when the pixel size changed or the scale
  // moved by more than 0.001. Returns true when the inputs changed (the cache took new values), so
  // whatever depends on the surface's shape must be redone. Cost: ~19,000 projections on a change,
  // a comparison otherwise.
  bool update(std::uint32_t widthPixels, std::uint32_t heightPixels, float scale);

  float cameraDistance() const { return cameraDistance_; }
  float offsetX() const { return offsetX_; }
  float offsetY() const { return offsetY_; }
  // Pixel aspect of the cached surface (1 before the first real size).
  float aspect() const;

  // Every frame: the scene's view-projection with the offset applied.
  Mat4f sceneViewProjection(float parallaxX, float parallaxY) const;

  // Fractions of the layout rectangle after clamping to the screen: left, right, top, bottom; only
  // meaningful after a computed framing.
  std::array<float, 4> rectFractions() const { return rectFractions_; }
  NdcBounds finalBounds() const { return finalBounds_; }

 private:
  std::uint32_t cachedWidth_ = 0;
  std::uint32_t cachedHeight_ = 0;
  float cachedScale_ = 0.0f;
  float cameraDistance_ = kInitialCameraDistance;
  float offsetX_ = 0.0f;
  float offsetY_ = 0.0f;
  std::array<float, 4> rectFractions_{};
  NdcBounds finalBounds_{};
};

// Half size (x, y) of the wall plane that no parallax pose sees past; infinite when some corner ray
// never reaches the wall. Every frame: 9 cameras, 36 rays.
std::array<float, 2> wallHalfExtent(float aspect, float distance, float offsetX, float offsetY);

}  // namespace qd::dezaz
