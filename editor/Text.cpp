/*
 * Turns UTF-8 text into blended pixels. Both width and draw decode one codepoint at a time, add
 * the kerning with the previous one, then the glyph's advance. Glyphs come from a cache that
 * rasterises each on first use. The two loops must move the pen identically, because draw relies
 * on width to place centred and right-aligned text.
 */
#include "editor/Text.h"

#include <cmath>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wcast-qual"
#endif
#include <stb/stb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace tw::editor {

// The bytes of DejaVuSans.ttf, generated into the build from the system's
// font package.
extern const unsigned char kEmbeddedFont[];
extern const unsigned long kEmbeddedFont_size;

struct TextRenderer::Font {
  stbtt_fontinfo info{};
  int ascent = 0, descent = 0, lineGap = 0;
};

namespace {

// One UTF-8 sequence from text, advancing it; malformed bytes read as '?'.
uint32_t nextCodepoint(const char*& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  uint32_t c = s[0];
  int extra = 0;
  if (c < 0x80) {
    extra = 0;
  } else if ((c & 0xe0) == 0xc0) {
    c &= 0x1f, extra = 1;
  } else if ((c & 0xf0) == 0xe0) {
    c &= 0x0f, extra = 2;
  } else if ((c & 0xf8) == 0xf0) {
    c &= 0x07, extra = 3;
  } else {
    ++text;
    return '?';
  }
  // A terminating zero fails the continuation test, so a sequence cut short never reads past the
  // end of the string. The offending byte is left unread and starts the next codepoint. For
  // example, C3 A9 gives (3 << 6) | 0x29 = 0xE9.
  for (int i = 1; i <= extra; ++i) {
    if ((s[i] & 0xc0) != 0x80) {
      text += i;
      return '?';
    }
    c = (c << 6) | (s[i] & 0x3f);
  }
  text += extra + 1;
  return c;
}

// An integer key, so nearly equal sizes share a glyph: 10.5 becomes 672.
int32_t sizeKey(float size) { return static_cast<int32_t>(std::lround(size * 64.0f)); }

}  // namespace

TextRenderer::TextRenderer() : font(std::make_unique<Font>()) {
  // stb_truetype keeps a pointer to the font bytes and does not copy them, so they must stay in
  // place as long as the renderer.
  stbtt_InitFont(&font->info, kEmbeddedFont, stbtt_GetFontOffsetForIndex(kEmbeddedFont, 0));
  stbtt_GetFontVMetrics(&font->info, &font->ascent, &font->descent, &font->lineGap);
}

// Defined here because unique_ptr needs the complete Font type to delete it.
TextRenderer::~TextRenderer() = default;

// The returned reference survives later insertions, since std::map does not move its elements.
const TextRenderer::Glyph& TextRenderer::glyph(uint32_t codepoint, float size) {
  const auto key = std::make_pair(sizeKey(size), codepoint);
  auto found = glyphs.find(key);
  if (found != glyphs.end()) return found->second;
  Glyph g;
  const float scale = stbtt_ScaleForMappingEmToPixels(&font->info, size);
  const int index = stbtt_FindGlyphIndex(&font->info, static_cast<int>(codepoint));
  int advance = 0, bearing = 0;
  stbtt_GetGlyphHMetrics(&font->info, index, &advance, &bearing);
  // Rounded per glyph, which keeps the pen on whole pixels.
  g.advance = static_cast<int32_t>(std::lround(advance * scale));
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphBitmapBox(&font->info, index, scale, scale, &x0, &y0, &x1, &y1);
  g.width = x1 - x0, g.height = y1 - y0, g.left = x0, g.top = y0;
  // A space has an empty box; it is cached with its advance and no bitmap.
  if (g.width > 0 && g.height > 0) {
    g.coverage.assign(static_cast<size_t>(g.width) * static_cast<size_t>(g.height), 0);
    stbtt_MakeGlyphBitmap(&font->info, g.coverage.data(), g.width, g.height, g.width, scale, scale,
                          index);
  }
  return glyphs.emplace(key, std::move(g)).first->second;
}

int32_t TextRenderer::kerning(uint32_t a, uint32_t b, float size) {
  const float scale = stbtt_ScaleForMappingEmToPixels(&font->info, size);
  return static_cast<int32_t>(std::lround(
      stbtt_GetCodepointKernAdvance(&font->info, static_cast<int>(a), static_cast<int>(b)) *
      scale));
}

int32_t TextRenderer::width(const char* text, float size) {
  int32_t pen = 0;
  uint32_t previous = 0;
  while (*text != '\0') {
    const uint32_t c = nextCodepoint(text);
    if (previous != 0) pen += kerning(previous, c, size);
    pen += glyph(c, size).advance;
    previous = c;
  }
  return pen;
}

// Glyph offsets grow downwards from the baseline, so the top of H is negative and is negated here.
int32_t TextRenderer::capHeight(float size) { return -glyph('H', size).top; }

void TextRenderer::draw(Painter& painter, float x, float y, const char* text, float size,
                        Colour colour, Align align) {
  int32_t pen = static_cast<int32_t>(std::lround(x));
  if (align != Align::Left) {
    const int32_t w = width(text, size);
    // Halving drops the odd pixel: a width of 15 moves the pen back by 7.
    pen -= align == Align::Right ? w : w / 2;
  }
  const int32_t baseline = static_cast<int32_t>(std::lround(y));
  uint32_t previous = 0;
  while (*text != '\0') {
    const uint32_t c = nextCodepoint(text);
    if (previous != 0) pen += kerning(previous, c, size);
    const Glyph& g = glyph(c, size);
    for (int32_t row = 0; row < g.height; ++row) {
      for (int32_t col = 0; col < g.width; ++col) {
        const uint8_t cover = g.coverage[static_cast<size_t>(row * g.width + col)];
        if (cover != 0)
          painter.blend(pen + g.left + col, baseline + g.top + row, colour, cover / 255.0f);
      }
    }
    pen += g.advance;
    previous = c;
  }
}

}  // namespace tw::editor
