// Anti-aliased drawing into a Canvas: rectangles, lines and polylines,
// discs, ring arcs and vertical spans. Coordinates are canvas pixels as
// floats (pixel (x, y) covers x..x+1, y..y+1); colours are 0xAARRGGBB with
// straight alpha, composited "over" onto the canvas's premultiplied pixels.
// Everything is clipped to the clip rectangle, at most the canvas.
#pragma once

#include <cstdint>
#include <vector>

#include "editor/EditorView.h"

namespace tw::editor {

using Colour = uint32_t;

constexpr Colour withAlpha(Colour c, uint32_t alpha) { return (c & 0x00ffffffu) | (alpha << 24); }

struct IntRect {
  int32_t x0, y0, x1, y1;  // x0 <= x < x1, y0 <= y < y1
};

class Painter {
 public:
  explicit Painter(Canvas& canvas);

  void setClip(IntRect clip);  // intersected with the canvas
  void resetClip();
  IntRect clip() const { return clipRect; }

  // Composites colour at coverage 0..1 onto one pixel (clipped).
  void blend(int32_t x, int32_t y, Colour colour, float coverage);

  // The area x0..x1, y0..y1, partly covered pixels at the edges blended by
  // the share they are covered.
  void fillRect(float x0, float y0, float x1, float y1, Colour colour);
  // A one-pixel frame inside the integer rectangle.
  void frameRect(IntRect r, Colour colour);
  // A straight line of this width with round ends.
  void line(float x0, float y0, float x1, float y1, float width, Colour colour);
  // Joined segments through n points; each pixel is covered once, so a
  // translucent colour shows no darker joints.
  void polyline(const float* xs, const float* ys, int32_t n, float width, Colour colour);
  void fillCircle(float cx, float cy, float radius, Colour colour);
  // The ring between radius - thickness / 2 and radius + thickness / 2 from
  // angle a0 to a1 (radians, 0 pointing up, growing clockwise, a0 < a1).
  void arc(float cx, float cy, float radius, float thickness, float a0, float a1, Colour colour);

 private:
  Canvas& canvas;
  IntRect clipRect;
  std::vector<float> mask;  // polyline coverage, reused
};

}  // namespace tw::editor
