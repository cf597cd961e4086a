// Text in the editor's one typeface (DejaVu Sans, built into the library):
// glyphs rasterised once per size and kept, laid out left to right on a
// whole-pixel pen position, so the same text at the same size draws the
// same pixels wherever it is placed on a flat background.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "editor/Painter.h"

namespace tw::editor {

enum class Align { Left, Centre, Right };

class TextRenderer {
 public:
  TextRenderer();
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // The advance width of text at this pixel size (the em height in pixels).
  int32_t width(const char* text, float size);
  // The distance from the baseline up to the top of capitals and digits.
  int32_t capHeight(float size);

  // Draws text with its baseline at y; x is its left end, middle or right
  // end as align says. Both are rounded to whole pixels first.
  void draw(Painter& painter, float x, float y, const char* text, float size, Colour colour,
            Align align = Align::Left);

 private:
  struct Glyph {
    int32_t width = 0, height = 0, left = 0, top = 0;  // bitmap and its offset from the pen
    int32_t advance = 0;                               // whole pixels
    std::vector<uint8_t> coverage;
  };
  const Glyph& glyph(uint32_t codepoint, float size);
  int32_t kerning(uint32_t a, uint32_t b, float size);

  struct Font;
  std::unique_ptr<Font> font;
  std::map<std::pair<int32_t, uint32_t>, Glyph> glyphs;  // by (size in 1/64 px, codepoint)
};

}  // namespace tw::editor
