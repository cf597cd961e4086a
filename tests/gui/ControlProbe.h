// Where on the editor a parameter's control is, found the way a user finds
// it: by pressing and dragging on an editor of our own (drawn nowhere) until
// an edit of that parameter starts. The tests then send the same pointer
// input to the editor a plug-in opened, so they follow the layout wherever
// the drawing puts the controls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "editor/EditorView.h"

namespace twtest::gui {

struct Spot {
  bool found = false;
  int x = 0;
  int y = 0;
};

// A point at scale 1 where a press and an upward drag edit param.
inline Spot findControl(int32_t param) {
  struct Recorder final : tw::editor::EditHandler {
    std::vector<int32_t> begun;
    void beginEdit(int32_t p) override { begun.push_back(p); }
    void performEdit(int32_t, float) override {}
    void endEdit(int32_t) override {}
  } recorder;
  tw::editor::EditorView view(recorder);
  tw::editor::EditorState state{};
  state.sens = 0.5f;
  state.outVol = 0.5f;
  state.sampleRate = 48000.0;
  view.update(state);
  for (int y = 8; y < view.height(); y += 8) {
    for (int x = 8; x < view.width(); x += 8) {
      recorder.begun.clear();
      view.mouseDown(x, y, 0);
      view.mouseMove(x, y - 10, 0);
      view.mouseUp(x, y - 10, 0);
      if (recorder.begun.size() == 1 && recorder.begun[0] == param) return {true, x, y};
    }
  }
  return {};
}

// How many different colours pixels hold: a drawn editor (text, curves,
// meters) has many, an empty window one.
inline size_t distinctColours(const std::vector<uint32_t>& pixels) {
  std::vector<uint32_t> sorted(pixels);
  std::sort(sorted.begin(), sorted.end());
  return static_cast<size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
}

}  // namespace twtest::gui
