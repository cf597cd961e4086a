// Writes the editor's pictures for the documentation:
//   tw_editor_pictures FOLDER
// FOLDER/editor.png (a loud passage), editor-quiet.png, editor-onset.png,
// editor-inline.png (the LV2 inline display at mixer-strip sizes).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "editor/EditorView.h"
#include "tests/editor/EditorScenes.h"

namespace {

// Satisfies the handler EditorView takes; the pictures are only painted, so edits have nowhere to
// go.
struct NoEdits : tw::editor::EditHandler {
  void beginEdit(int32_t) override {}
  void performEdit(int32_t, float) override {}
  void endEdit(int32_t) override {}
};

// Expects w * h pixels with no gap between rows, since the row stride passed on is w * 4 bytes. A
// failed write is reported and returned, not fatal.
bool writePng(const std::string& path, const std::vector<uint32_t>& pixels, int w, int h) {
  std::vector<unsigned char> rgba(pixels.size() * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t p = pixels[i];
    // Pixels hold alpha in the top byte, then red, green and blue, while PNG wants R, G, B, A:
    // 0xff101114 becomes 10 11 14 ff. Shifting values keeps this independent of byte order.
    rgba[i * 4 + 0] = static_cast<unsigned char>(p >> 16);
    rgba[i * 4 + 1] = static_cast<unsigned char>(p >> 8);
    rgba[i * 4 + 2] = static_cast<unsigned char>(p);
    rgba[i * 4 + 3] = static_cast<unsigned char>(p >> 24);
  }
  if (stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) == 0) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    return false;
  }
  std::printf("wrote %s (%dx%d)\n", path.c_str(), w, h);
  return true;
}

// A speech-like course: syllables of about a fifth of a second.
double syllables(int32_t i, double base, double depth) {
  // Counts 30 refreshes to a second. With base -7 and depth 12 the result stays between -22.6 and
  // -3.4 dB.
  const double t = i / 30.0;
  return base - depth * (0.5 + 0.5 * std::cos(t * 2.0 * 3.14159265 * 2.7)) -
         0.3 * depth * std::sin(t * 7.3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  NoEdits edits;
  bool ok = true;
  const struct {
    const char* name;
    twtest::Scene scene;
  } shots[] = {
      {"editor.png", {0.375f, 0.9f, 48000.0, [](int32_t i) { return syllables(i, -7.0, 12.0); }}},
      {"editor-quiet.png",
       {0.5f, 0.9f, 44100.0, [](int32_t i) { return syllables(i, -34.0, 8.0); }}},
      {"editor-onset.png",
       {0.25f, 0.7f, 96000.0,
        [](int32_t i) {
          // Jumps at refresh 80 from about -52 to -3 dB, then settles towards -13: about -9.3 at
          // refresh 105.
          return i < 80 ? -52.0 + 2.0 * std::sin(i * 0.4)
                        : -3.0 - 10.0 * (1.0 - std::exp(-(i - 80) / 25.0));
        }}},
  };
  tw::editor::EditorState last{};
  for (const auto& shot : shots) {
    // A new view for each shot keeps one scene's history out of the next picture.
    tw::editor::EditorView view(edits);
    last = twtest::play(view, shot.scene);
    std::vector<uint32_t> pixels(static_cast<size_t>(view.width()) * view.height());
    tw::editor::Canvas canvas{pixels.data(), view.width(), view.height(), view.width()};
    view.paint(canvas);
    // The write stands before ok, so an earlier failure does not short-circuit the remaining
    // pictures.
    ok = writePng(folder + "/" + shot.name, pixels, view.width(), view.height()) && ok;
    // Done inside the loop because the history belongs to this shot's view, which ends with the
    // iteration.
    if (std::string(shot.name) == "editor-onset.png") {
      // The inline display at three mixer-strip widths, side by side.
      const int widths[] = {80, 140, 200};
      int total = 0, tallest = 0;
      for (int w : widths)
        total += w + 8, tallest = std::max(tallest, tw::editor::inlineHeightFor(w));
      tallest += 8;
      std::vector<uint32_t> strip(static_cast<size_t>(total) * tallest, 0xff101114u);
      int x = 4;
      for (int w : widths) {
        // Starts four rows down at column x, with the whole strip's width as stride. The displays
        // begin at columns 4, 92 and 240 of 444, leaving a margin of 4 at the right.
        tw::editor::Canvas c{strip.data() + 4 * total + x, w, tw::editor::inlineHeightFor(w),
                             total};
        tw::editor::paintInline(c, last, view.history());
        x += w + 8;
      }
      ok = writePng(folder + "/editor-inline.png", strip, total, tallest) && ok;
    }
  }
  return ok ? 0 : 1;
}
