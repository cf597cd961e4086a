// A drawn editor as an image, and the searches the drawing tests make in it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "editor/EditorView.h"
#include "editor/Layout.h"
#include "editor/Look.h"
#include "editor/Text.h"

namespace twtest {

// Rows lie one after another with no padding, so pixel (x, y) is at y * width + x. at() checks no
// bounds; callers must stay inside the image.
struct Image {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int32_t x, int32_t y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
  // Points into pixels, so the image has to outlive the canvas and keep its size while it is in
  // use.
  tw::editor::Canvas canvas() { return {pixels.data(), width, height, width}; }
};

inline Image blankImage(int32_t w, int32_t h, uint32_t fill) {
  Image image;
  image.width = w, image.height = h;
  image.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), fill);
  return image;
}

inline Image paintView(tw::editor::EditorView& view) {
  Image image = blankImage(view.width(), view.height(), 0);
  tw::editor::Canvas c = image.canvas();
  view.paint(c);
  return image;
}

// With no match count is 0 and each max is -1, so test count before reading the rest.
struct PixelStats {
  int32_t count = 0;
  double meanX = 0.0, meanY = 0.0;
  int32_t minX = 0, maxX = -1, minY = 0, maxY = -1;
};

// The pixels of exactly this colour inside box.
inline PixelStats pixelsOf(const Image& image, const tw::editor::Box& box, uint32_t colour) {
  PixelStats s;
  double sx = 0.0, sy = 0.0;
  // Edges are truncated to whole pixels and the right and bottom ones are excluded: 10.7 to 20.2
  // covers 10 to 19. The box must lie inside the image.
  for (int32_t y = static_cast<int32_t>(box.y0); y < static_cast<int32_t>(box.y1); ++y) {
    for (int32_t x = static_cast<int32_t>(box.x0); x < static_cast<int32_t>(box.x1); ++x) {
      if (image.at(x, y) != colour) continue;
      if (s.count == 0) s.minX = s.maxX = x, s.minY = s.maxY = y;
      s.minX = std::min(s.minX, x), s.maxX = std::max(s.maxX, x);
      s.minY = std::min(s.minY, y), s.maxY = std::max(s.maxY, y);
      // The half puts the mean at pixel centres: a lone pixel at x = 10 gives 10.5, comparable
      // with layout coordinates.
      sx += x + 0.5, sy += y + 0.5;
      ++s.count;
    }
  }
  if (s.count > 0) s.meanX = sx / s.count, s.meanY = sy / s.count;
  return s;
}

// text as the editor's renderer draws it alone on background, cropped to
// the pixels it changed.
inline Image textAlone(const char* text, float size, uint32_t colour, uint32_t background) {
  tw::editor::TextRenderer renderer;
  const int32_t w = renderer.width(text, size) + 16, h = static_cast<int32_t>(size * 2.0f) + 8;
  Image image = blankImage(w, h, background);
  tw::editor::Canvas c = image.canvas();
  tw::editor::Painter painter(c);
  renderer.draw(painter, 8.0f, static_cast<float>(h) * 0.7f, text, size, colour);
  // Starting inverted lets the first changed pixel set all four bounds. At least one pixel must
  // differ from background, or the crop size below turns negative.
  int32_t x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (image.at(x, y) == background) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  Image crop = blankImage(x1 - x0 + 1, y1 - y0 + 1, 0);
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x)
      crop.pixels[static_cast<size_t>((y - y0) * crop.width + (x - x0))] = image.at(x, y);
  return crop;
}

// Where patch occurs in image, pixel for pixel (its top-left corner).
struct Place {
  int32_t x, y;
};
// Returns the topmost match, leftmost within its row. Background pixels inside the patch count
// too, and a patch larger than the image finds nothing.
inline std::optional<Place> find(const Image& image, const Image& patch) {
  for (int32_t y = 0; y + patch.height <= image.height; ++y) {
    for (int32_t x = 0; x + patch.width <= image.width; ++x) {
      bool same = true;
      for (int32_t py = 0; py < patch.height && same; ++py) {
        for (int32_t px = 0; px < patch.width; ++px) {
          if (image.at(x + px, y + py) != patch.at(px, py)) {
            same = false;
            break;
          }
        }
      }
      if (same) return Place{x, y};
    }
  }
  return std::nullopt;
}

}  // namespace twtest
