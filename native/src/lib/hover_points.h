#pragma once
// Where the pointer rests to the left and to the right of the prism: two fixed points of the
// layout rectangle the scene is framed into, normalised to the display (x right, y down).

#include <array>

namespace qd {

struct HoverPoints {
  std::array<float, 2> left;
  std::array<float, 2> right;
};

// For a display of widthPoints x heightPoints, in single precision.
HoverPoints hoverPoints(float widthPoints, float heightPoints);

}  // namespace qd
