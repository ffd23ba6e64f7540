/*
 * Builds the scene camera: an eye on a sphere of radius distance around the origin, tilted up to
 * 3.5 degrees each way by pointer parallax, looking at the origin with a 48 degree vertical field
 * and 0..1 depth. Framing::update turns a screen size into a layout rectangle, searches for about
 * the smallest camera distance at which the framing ring, seen from nine parallax poses, still
 * fits it, and stores a clip-space shift that centres the ring there. sceneViewProjection reuses
 * those results, and wallHalfExtent sizes a wall at z = 0 that covers the view from the same
 * poses.
 */
#include "dezaz/camera.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qd::dezaz {
namespace {

constexpr float kDegToRad = 0.017453292f;
// Largest camera tilt from the pointer, each way.
constexpr float kParallaxDegrees = 3.5f;
// 1 / tan(24 degrees): 48 degree vertical field of view.
constexpr float kFocalLength = 2.2460368f;
constexpr float kTanHalfFov = 0.4452287f;
constexpr float kNearPlane = 0.05f;

Vec3f cross(const Vec3f& a, const Vec3f& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3f& a, const Vec3f& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3f normalize(const Vec3f& v) {
  const float length = std::sqrt(dot(v, v));
  return {v[0] / length, v[1] / length, v[2] / length};
}

// Column-major product a * b: row r, column c sits at index 4c + r.
Mat4f multiply(const Mat4f& a, const Mat4f& b) {
  Mat4f m{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[4 * k + r] * b[4 * c + k];
      m[4 * c + r] = sum;
    }
  }
  return m;
}

// Built once: points pi/24 apart on a circle of kFramingRingRadius at z = kLightPlaneZ.
const std::array<Vec3f, kFramingRingPoints>& framingRing() {
  static const std::array<Vec3f, kFramingRingPoints> ring = [] {
    std::array<Vec3f, kFramingRingPoints> points{};
    for (int i = 0; i < kFramingRingPoints; ++i) {
      const float angle = static_cast<float>(i) * static_cast<float>(M_PI) / 24.0f;
      points[i] = {kFramingRingRadius * std::cos(angle), kFramingRingRadius * std::sin(angle),
                   kLightPlaneZ};
    }
    return points;
  }();
  return ring;
}

// The two parallax extremes and the centre on each axis: nine poses in all.
constexpr float kPoses[3] = {-1.0f, 0.0f, 1.0f};

}  // namespace

CameraFrame cameraFrame(float aspect, float parallaxX, float parallaxY, float distance) {
  // Clamping keeps yaw and pitch within ±3.5 degrees, so parallaxX 0.5 gives a 1.75 degree yaw;
  // pitch is negated, so a positive parallaxY lowers the eye.
  const float yaw = std::clamp(parallaxX, -1.0f, 1.0f) * kParallaxDegrees * kDegToRad;
  const float pitch = -std::clamp(parallaxY, -1.0f, 1.0f) * kParallaxDegrees * kDegToRad;
  CameraFrame frame;
  frame.eye = {std::cos(pitch) * std::sin(yaw) * distance, std::sin(pitch) * distance,
               std::cos(pitch) * std::cos(yaw) * distance};
  const float eyeLength = std::sqrt(dot(frame.eye, frame.eye));
  frame.forward = {-frame.eye[0] / eyeLength, -frame.eye[1] / eyeLength, -frame.eye[2] / eyeLength};
  // Pitch stays far from 90 degrees, so forward is never parallel to world up. At zero parallax,
  // forward is (0, 0, -1), right (1, 0, 0) and up (0, 1, 0).
  frame.right = normalize(cross(frame.forward, {0.0f, 1.0f, 0.0f}));
  frame.up = cross(frame.right, frame.forward);

  const Vec3f& f = frame.forward;
  const Vec3f& r = frame.right;
  const Vec3f& u = frame.up;
  const Mat4f view = {r[0],
                      u[0],
                      -f[0],
                      0.0f,  //
                      r[1],
                      u[1],
                      -f[1],
                      0.0f,  //
                      r[2],
                      u[2],
                      -f[2],
                      0.0f,  //
                      -dot(r, frame.eye),
                      -dot(u, frame.eye),
                      dot(f, frame.eye),
                      1.0f};
  // depthScale maps view depth -kNearPlane to 0 and -farPlane to 1 after the divide by w = -z.
  const float farPlane = 4.0f * distance;
  const float depthScale = farPlane / (kNearPlane - farPlane);
  const Mat4f projection = {kFocalLength / std::max(aspect, 0.0001f),
                            0.0f,
                            0.0f,
                            0.0f,  //
                            0.0f,
                            kFocalLength,
                            0.0f,
                            0.0f,  //
                            0.0f,
                            0.0f,
                            depthScale,
                            -1.0f,  //
                            0.0f,
                            0.0f,
                            depthScale * kNearPlane,
                            0.0f};
  frame.viewProjection = multiply(projection, view);
  return frame;
}

NdcBounds ringBounds(float aspect, float distance) {
  float minX = std::numeric_limits<float>::infinity();
  float minY = minX;
  float maxX = -minX;
  float maxY = -minX;
  for (float py : kPoses) {
    for (float px : kPoses) {
      const Mat4f m = cameraFrame(aspect, px, py, distance).viewProjection;
      for (const Vec3f& p : framingRing()) {
        const float x = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
        const float y = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
        const float w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
        // Points with w near zero or not finite are skipped so they cannot blow up the bounds.
        if (!std::isfinite(w) || std::abs(w) < 1e-6f) continue;
        const float nx = x / w;
        const float ny = y / w;
        // fmin/fmax ignore a NaN operand.
        minX = std::fmin(minX, nx);
        maxX = std::fmax(maxX, nx);
        minY = std::fmin(minY, ny);
        maxY = std::fmax(maxY, ny);
      }
    }
  }
  if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) ||
      !std::isfinite(maxY)) {
    return {};
  }
  return {minX, minY, maxX, maxY};
}

LayoutRect layoutRectFor(double widthPoints, double heightPoints) {
  const double aspect = widthPoints / std::max(heightPoints, 1.0);
  // Tuned per screen shape: portrait and square screens centre the prism, wider ones move it right
  // of centre; all sit it a little below the middle.
  LayoutRect rect;
  if (aspect <= 1.0) {
    rect = {0.94 * widthPoints, 0.82 * heightPoints, 0.5, 0.565};
  } else if (aspect <= 4.0 / 3.0) {
    rect = {std::min(0.84 * widthPoints, 0.9 * heightPoints), 0.87 * heightPoints, 0.54, 0.565};
  } else {
    // For 1920 x 1080 points: aspect 1.78, width min(1382.4, 972) = 972, height 939.6, centred 59%
    // across and 56.5% down.
    rect = {std::min(0.72 * widthPoints, 0.9 * heightPoints), 0.87 * heightPoints, 0.59, 0.565};
  }
  return rect;
}

// Adding offset times w to clip x and y moves every point by exactly the offset in NDC, whatever
// its depth.
Mat4f shiftClip(const Mat4f& matrix, float offsetX, float offsetY) {
  if (offsetX == 0.0f && offsetY == 0.0f) return matrix;
  Mat4f shifted = matrix;
  for (int c = 0; c < 4; ++c) {
    shifted[4 * c + 0] += offsetX * matrix[4 * c + 3];
    shifted[4 * c + 1] += offsetY * matrix[4 * c + 3];
  }
  return shifted;
}

float Framing::aspect() const {
  if (cachedWidth_ == 0 || cachedHeight_ == 0) return 1.0f;
  return static_cast<float>(cachedWidth_) / static_cast<float>(cachedHeight_);
}

bool Framing::update(std::uint32_t widthPixels, std::uint32_t heightPixels, float scale) {
  // A non-finite scale would poison every size below; treat it as an unscaled surface.
  const float clampedScale = std::isfinite(scale) ? std::max(scale, 1.0f) : 1.0f;
  // False only when size and clamped scale are unchanged, within 0.001 for the scale.
  if (widthPixels == cachedWidth_ && heightPixels == cachedHeight_ &&
      std::abs(clampedScale - cachedScale_) <= 0.001f) {
    return false;
  }
  // Cached before the checks below, so a zero or too small surface returns true but keeps the
  // earlier distance and offsets.
  cachedWidth_ = widthPixels;
  cachedHeight_ = heightPixels;
  cachedScale_ = clampedScale;

  const double width = widthPixels / static_cast<double>(clampedScale);
  const double height = heightPixels / static_cast<double>(clampedScale);
  if (width <= 0.0 || height <= 0.0) return true;
  const LayoutRect rect = layoutRectFor(width, height);
  const double rectLeft = width * rect.centreX - rect.width / 2.0;
  const double rectTop = height * rect.centreY - rect.height / 2.0;
  const double left = std::clamp(rectLeft, 0.0, width);
  const double right = std::clamp(rectLeft + rect.width, 0.0, width);
  const double top = std::clamp(rectTop, 0.0, height);
  const double bottom = std::clamp(rectTop + rect.height, 0.0, height);
  if (right - left < 1.0 || bottom - top < 1.0) return true;

  // For 1920 x 1080 pixels at scale 1, the example rectangle (left 646.8, top 140.4) gives fl
  // 0.3369, fr 0.8431, ft 0.13, fb 1; NDC spans 2, so the targets are 1.0125 by 1.74.
  const float fl = static_cast<float>(left / width);
  const float fr = static_cast<float>(right / width);
  const float ft = static_cast<float>(top / height);
  const float fb = static_cast<float>(bottom / height);
  const float targetWidth = 2.0f * (fr - fl);
  const float targetHeight = 2.0f * (fb - ft);
  const float pixelAspect = static_cast<float>(widthPixels) / static_cast<float>(heightPixels);
  auto fits = [&](float distance, NdcBounds& bounds) {
    bounds = ringBounds(pixelAspect, distance);
    return bounds.maxX - bounds.minX <= targetWidth && bounds.maxY - bounds.minY <= targetHeight;
  };

  NdcBounds bounds;
  // Doubling from 32 finds a distance that fits; if none up to 4096 does, 8192 is the upper end.
  float hi = 8192.0f;
  for (float d = 32.0f; d <= 4096.0f; d *= 2.0f) {
    if (fits(d, bounds)) {
      hi = d;
      break;
    }
  }
  NdcBounds finalBounds = ringBounds(pixelAspect, hi);
  float lo = 0.415f;
  // Each of 36 halvings moves hi only to a distance that fits, so the ring ends near the largest
  // size the rectangle holds.
  for (int step = 0; step < 36; ++step) {
    const float mid = (lo + hi) / 2.0f;
    if (fits(mid, bounds)) {
      hi = mid;
      finalBounds = bounds;
    } else {
      lo = mid;
    }
  }
  cameraDistance_ = hi;
  // fl + fr - 1 is the rectangle's centre in NDC x, 0.18 in the example; NDC y runs upward, so its
  // y centre is 1 - ft - fb, -0.13.
  offsetX_ = fl + fr - 1.0f - (finalBounds.minX + finalBounds.maxX) / 2.0f;
  offsetY_ = 1.0f - ft - fb - (finalBounds.minY + finalBounds.maxY) / 2.0f;
  rectFractions_ = {fl, fr, ft, fb};
  finalBounds_ = finalBounds;
  return true;
}

Mat4f Framing::sceneViewProjection(float parallaxX, float parallaxY) const {
  return shiftClip(cameraFrame(aspect(), parallaxX, parallaxY, cameraDistance_).viewProjection,
                   offsetX_, offsetY_);
}

// Half sizes of a rectangle at z = 0 that every corner ray of the view hits inside, for all nine
// poses.
std::array<float, 2> wallHalfExtent(float aspect, float distance, float offsetX, float offsetY) {
  float largest = 0.0f;
  for (float py : kPoses) {
    for (float px : kPoses) {
      const CameraFrame camera = cameraFrame(aspect, px, py, distance);
      for (float sx : {-1.0f, 1.0f}) {
        for (float sy : {-1.0f, 1.0f}) {
          Vec3f dir;
          for (int i = 0; i < 3; ++i) {
            // Corner rays follow the projection's focal lengths; hits are measured in units of
            // height, x divided by the aspect.
            dir[i] = camera.forward[i] + sx * aspect * kTanHalfFov * camera.right[i] +
                     sy * kTanHalfFov * camera.up[i];
          }
          // A corner ray that never reaches the wall: no finite wall is large enough.
          if (dir[2] >= 0.0f) {
            const float inf = std::numeric_limits<float>::infinity();
            return {inf, inf};
          }
          const float t = -camera.eye[2] / dir[2];
          const float x = camera.eye[0] + t * dir[0];
          const float y = camera.eye[1] + t * dir[1];
          largest = std::max(largest, std::max(std::abs(x) / aspect, std::abs(y)));
        }
      }
    }
  }
  // A 2% margin over the farthest hit, then each axis widened by 1 + |offset| for the clip shift.
  const float h = 1.02f * largest;
  return {aspect * h * (1.0f + std::abs(offsetX)), h * (1.0f + std::abs(offsetY))};
}

}  // namespace qd::dezaz
