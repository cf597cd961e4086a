/*
 * Draws shapes by giving each pixel a coverage from 0 to 1 and handing it to blend, which drops
 * pixels outside the clip rectangle and composites the rest. Lines, discs and arcs take coverage
 * from the distance between the pixel's centre and the shape, rectangles from the overlapped area.
 * The one write that bypasses blend is the solid run in fillRect, so that method limits its own
 * bounds to the clip. Frames are built from rectangles, and lines are polylines of two points.
 */
#include "editor/Painter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tw::editor {

namespace {

constexpr float kPi = 3.14159265358979f;

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The distance of (px, py) from the segment a..b.
float segmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  const float len2 = dx * dx + dy * dy;
  // t is the foot of the perpendicular as a fraction of the segment, clamped so that points beyond
  // an end measure to that end; this is what rounds the line ends. A segment of zero length takes
  // t = 0 and measures to the point itself.
  float t = len2 > 0.0f ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0f;
  t = clamp01(t);
  const float ex = px - (ax + t * dx), ey = py - (ay + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

}  // namespace

// Holds a reference to the canvas, which must outlive the painter.
Painter::Painter(Canvas& c) : canvas(c) { resetClip(); }

void Painter::resetClip() { clipRect = {0, 0, canvas.width, canvas.height}; }

// Replaces the previous clip instead of narrowing it. A rectangle entirely off the canvas leaves
// an empty clip, and nothing is drawn.
void Painter::setClip(IntRect r) {
  clipRect = {std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, canvas.width),
              std::min(r.y1, canvas.height)};
}

void Painter::blend(int32_t x, int32_t y, Colour colour, float coverage) {
  if (x < clipRect.x0 || x >= clipRect.x1 || y < clipRect.y0 || y >= clipRect.y1) return;
  const uint32_t a =
      static_cast<uint32_t>(std::lround(static_cast<float>(colour >> 24) * clamp01(coverage)));
  if (a == 0) return;
  uint32_t& d = canvas.pixels[static_cast<std::ptrdiff_t>(y) * canvas.stride + x];
  if (a == 255) {
    d = colour | 0xff000000u;
    return;
  }
  // The colour is straight and the canvas premultiplied, so only the source is multiplied by a.
  // With a = 128, a 255 channel over 0 gives (255 * 128 + 127) / 255 = 128. The weights a and inv
  // sum to 255, so a result never exceeds 255 and cannot spill into the next channel.
  const uint32_t inv = 255 - a;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t s = (colour >> shift) & 0xffu, t = (d >> shift) & 0xffu;
    out |= ((s * a + t * inv + 127) / 255) << shift;
  }
  // An opaque pixel stays opaque: a = 128 over 255 gives 128 + 127 = 255.
  const uint32_t da = d >> 24;
  out |= (a + (da * inv + 127) / 255) << 24;
  d = out;
}

void Painter::fillRect(float x0, float y0, float x1, float y1, Colour colour) {
  // Written as negated comparisons so that NaN coordinates are rejected along with empty
  // rectangles.
  if (!(x1 > x0) || !(y1 > y0)) return;
  const int32_t ix0 = std::max(static_cast<int32_t>(std::floor(x0)), clipRect.x0);
  const int32_t iy0 = std::max(static_cast<int32_t>(std::floor(y0)), clipRect.y0);
  const int32_t ix1 = std::min(static_cast<int32_t>(std::ceil(x1)), clipRect.x1);
  const int32_t iy1 = std::min(static_cast<int32_t>(std::ceil(y1)), clipRect.y1);
  // The pixels covered whole: x0 <= x and x + 1 <= x1.
  const int32_t fx0 = std::max(static_cast<int32_t>(std::ceil(x0)), ix0);
  const int32_t fx1 = std::min(static_cast<int32_t>(std::floor(x1)), ix1);
  // Only an opaque colour may overwrite pixels directly; a translucent one has to be mixed with
  // what is there.
  const bool opaque = (colour >> 24) == 255;
  for (int32_t y = iy0; y < iy1; ++y) {
    // The share of this row that is covered: with y0 = 2.25, row 2 gets 0.75.
    const float cy = std::min(y1, y + 1.0f) - std::max(y0, static_cast<float>(y));
    // Whole rows split into a partial left pixel, a solid run and a partial right pixel. For x
    // from 1.5 to 4, pixel 1 is blended at 0.5 and pixels 2 and 3 are filled.
    if (cy >= 1.0f && opaque && fx0 < fx1) {
      for (int32_t x = ix0; x < fx0; ++x)
        blend(x, y, colour, std::min(x1, x + 1.0f) - std::max(x0, static_cast<float>(x)));
      std::fill_n(canvas.pixels + static_cast<std::ptrdiff_t>(y) * canvas.stride + fx0, fx1 - fx0,
                  colour);
      for (int32_t x = std::max(fx1, fx0); x < ix1; ++x)
        blend(x, y, colour, std::min(x1, x + 1.0f) - std::max(x0, static_cast<float>(x)));
      continue;
    }
    for (int32_t x = ix0; x < ix1; ++x) {
      const float cx = std::min(x1, x + 1.0f) - std::max(x0, static_cast<float>(x));
      blend(x, y, colour, cx * cy);
    }
  }
}

void Painter::frameRect(IntRect r, Colour colour) {
  const auto fx0 = static_cast<float>(r.x0), fy0 = static_cast<float>(r.y0);
  const auto fx1 = static_cast<float>(r.x1), fy1 = static_cast<float>(r.y1);
  fillRect(fx0, fy0, fx1, fy0 + 1.0f, colour);
  fillRect(fx0, fy1 - 1.0f, fx1, fy1, colour);
  // The sides leave out the top and bottom rows, so a translucent colour is not blended twice at
  // the corners.
  fillRect(fx0, fy0 + 1.0f, fx0 + 1.0f, fy1 - 1.0f, colour);
  fillRect(fx1 - 1.0f, fy0 + 1.0f, fx1, fy1 - 1.0f, colour);
}

void Painter::line(float x0, float y0, float x1, float y1, float width, Colour colour) {
  const float xs[2] = {x0, x1}, ys[2] = {y0, y1};
  polyline(xs, ys, 2, width, colour);
}

void Painter::polyline(const float* xs, const float* ys, int32_t n, float width, Colour colour) {
  if (n < 1) return;
  // Coverage reaches zero within half a pixel outside the edge, or one pixel from the middle of a
  // thin line, so this margin includes every touched pixel.
  const float half = width * 0.5f, reach = half + 1.0f;
  float minX = xs[0], maxX = xs[0], minY = ys[0], maxY = ys[0];
  for (int32_t i = 1; i < n; ++i) {
    minX = std::min(minX, xs[i]), maxX = std::max(maxX, xs[i]);
    minY = std::min(minY, ys[i]), maxY = std::max(maxY, ys[i]);
  }
  const int32_t bx0 = std::max(static_cast<int32_t>(std::floor(minX - reach)), clipRect.x0);
  const int32_t by0 = std::max(static_cast<int32_t>(std::floor(minY - reach)), clipRect.y0);
  const int32_t bx1 = std::min(static_cast<int32_t>(std::ceil(maxX + reach)) + 1, clipRect.x1);
  const int32_t by1 = std::min(static_cast<int32_t>(std::ceil(maxY + reach)) + 1, clipRect.y1);
  if (bx0 >= bx1 || by0 >= by1) return;
  const int32_t bw = bx1 - bx0, bh = by1 - by0;
  // Coverage is gathered for the whole polyline before anything is drawn. The mask covers only the
  // clipped bounding box, and its storage is kept between calls.
  mask.assign(static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh), 0.0f);
  // A single point still gets one pass, as a segment with equal ends, and comes out as a dot.
  for (int32_t i = 0; i < std::max<int32_t>(n - 1, 1); ++i) {
    const float ax = xs[i], ay = ys[i];
    const float ex = n > 1 ? xs[i + 1] : ax, ey = n > 1 ? ys[i + 1] : ay;
    const int32_t sx0 = std::max(static_cast<int32_t>(std::floor(std::min(ax, ex) - reach)), bx0);
    const int32_t sy0 = std::max(static_cast<int32_t>(std::floor(std::min(ay, ey) - reach)), by0);
    const int32_t sx1 = std::min(static_cast<int32_t>(std::ceil(std::max(ax, ex) + reach)), bx1);
    const int32_t sy1 = std::min(static_cast<int32_t>(std::ceil(std::max(ay, ey) + reach)), by1);
    for (int32_t y = sy0; y < sy1; ++y) {
      for (int32_t x = sx0; x < sx1; ++x) {
        const float d = segmentDistance(x + 0.5f, y + 0.5f, ax, ay, ex, ey);
        // Thin lines keep their weight: a width below one pixel shows as a
        // fainter one-pixel line.
        const float cover = width < 1.0f ? clamp01(1.0f - d) * width : clamp01(half + 0.5f - d);
        float& m = mask[static_cast<std::size_t>(y - by0) * static_cast<std::size_t>(bw) +
                        static_cast<std::size_t>(x - bx0)];
        // The maximum, not the sum: where two segments meet, a pixel covered 0.6 by one and 0.8 by
        // the other gets 0.8.
        m = std::max(m, cover);
      }
    }
  }
  for (int32_t y = by0; y < by1; ++y) {
    for (int32_t x = bx0; x < bx1; ++x) {
      const float m = mask[static_cast<std::size_t>(y - by0) * static_cast<std::size_t>(bw) +
                           static_cast<std::size_t>(x - bx0)];
      if (m > 0.0f) blend(x, y, colour, m);
    }
  }
}

void Painter::fillCircle(float cx, float cy, float radius, Colour colour) {
  // These bounds are not cut to the clip; blend discards the pixels outside it.
  const int32_t x0 = static_cast<int32_t>(std::floor(cx - radius - 1.0f));
  const int32_t y0 = static_cast<int32_t>(std::floor(cy - radius - 1.0f));
  const int32_t x1 = static_cast<int32_t>(std::ceil(cx + radius + 1.0f));
  const int32_t y1 = static_cast<int32_t>(std::ceil(cy + radius + 1.0f));
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
      // A pixel whose centre lies exactly on the radius gets half coverage, giving an edge one
      // pixel wide.
      blend(x, y, colour, clamp01(radius + 0.5f - std::sqrt(dx * dx + dy * dy)));
    }
  }
}

void Painter::arc(float cx, float cy, float radius, float thickness, float a0, float a1,
                  Colour colour) {
  if (!(a1 > a0)) return;
  const float inner = radius - thickness * 0.5f, outer = radius + thickness * 0.5f;
  const int32_t x0 = static_cast<int32_t>(std::floor(cx - outer - 1.0f));
  const int32_t y0 = static_cast<int32_t>(std::floor(cy - outer - 1.0f));
  const int32_t x1 = static_cast<int32_t>(std::ceil(cx + outer + 1.0f));
  const int32_t y1 = static_cast<int32_t>(std::ceil(cy + outer + 1.0f));
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
      const float d = std::sqrt(dx * dx + dy * dy);
      // The distance to the nearer rim of the ring, positive inside it, with half coverage on the
      // rim itself.
      const float radial = clamp01(std::min(d - inner, outer - d) + 0.5f);
      if (radial <= 0.0f) continue;
      // Swapping the arguments and negating dy puts zero at the top, since y grows downwards.
      float angle = std::atan2(dx, -dy);  // 0 up, clockwise positive, -pi..pi
      // Bring the angle into the turn around the span's middle, so that the
      // span needs no wrap.
      const float middle = (a0 + a1) * 0.5f;
      while (angle < middle - kPi) angle += 2.0f * kPi;
      while (angle > middle + kPi) angle -= 2.0f * kPi;
      // Multiplying by d turns radians into arc length, so the ends are softened over one pixel at
      // any radius. An example of the turn above: for a span of 3 to 4, an angle of -3 becomes
      // about 3.28 and falls inside.
      const float along = std::min(angle - a0, a1 - angle) * d;  // pixels inside the ends
      blend(x, y, colour, radial * clamp01(along + 0.5f));
    }
  }
}

}  // namespace tw::editor
