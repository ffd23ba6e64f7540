/*
 * Turns the layout rectangle that dezaz gives for a display into two hover points, each a fraction
 * of the display's width and height.
 */
#include "lib/hover_points.h"

#include "dezaz/camera.h"

namespace qd {

HoverPoints hoverPoints(float widthPoints, float heightPoints) {
  const dezaz::LayoutRect rect = dezaz::layoutRectFor(widthPoints, heightPoints);
  const float w = widthPoints;
  const float h = heightPoints;
  const float rw = float(rect.width);
  const float rh = float(rect.height);
  // centreX is a fraction of the width, so left is the rectangle's left edge as a fraction of it;
  // the top edge puts the rectangle's centre at 0.565 of the height.
  const float left = (float(rect.centreX) * w - rw / 2.0f) / w;
  const float top = (0.565f * h - rh / 2.0f) / h;
  return {{left + 0.34f * rw / w, top + 0.56f * rh / h},
          {left + 0.66f * rw / w, top + 0.44f * rh / h}};
}

}  // namespace qd
