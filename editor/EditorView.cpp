#include "editor/EditorView.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tw::editor {

EditorView::EditorView(EditHandler& handlerIn) : handler(handlerIn) {}

void EditorView::setScale(double s) {
  if (!std::isfinite(s)) return;
  scaleFactor = std::clamp(s, 0.5, 4.0);
}

int32_t EditorView::width() const {
  return static_cast<int32_t>(std::lround(kBaseWidth * scaleFactor));
}
int32_t EditorView::height() const {
  return static_cast<int32_t>(std::lround(kBaseHeight * scaleFactor));
}

void EditorView::update(const EditorState& s) {
  state = s;
  steps.push(s.live);
}

void EditorView::paint(Canvas& canvas) {
  const int32_t w = std::min(canvas.width, width()), h = std::min(canvas.height, height());
  for (int32_t y = 0; y < h; ++y)
    std::fill_n(canvas.pixels + static_cast<std::ptrdiff_t>(y) * canvas.stride, w, 0xff1e1f22u);
}

void EditorView::mouseDown(int32_t, int32_t, uint32_t) {}
void EditorView::mouseMove(int32_t, int32_t, uint32_t) {}
void EditorView::mouseUp(int32_t, int32_t, uint32_t) {}
void EditorView::doubleClick(int32_t, int32_t, uint32_t) {}
void EditorView::wheel(int32_t, int32_t, double, uint32_t) {}

int32_t inlineHeightFor(int32_t w) { return std::max<int32_t>(1, w / 3); }

void paintInline(Canvas& canvas, const EditorState&, const StepHistory&) {
  for (int32_t y = 0; y < canvas.height; ++y)
    std::fill_n(canvas.pixels + static_cast<std::ptrdiff_t>(y) * canvas.stride, canvas.width,
                0xff1e1f22u);
}

}  // namespace tw::editor
