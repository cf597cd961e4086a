// The editor's pointer handling: what a simulated drag, wheel turn or
// double-click sends to the host as edits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Parameters.h"
#include "editor/EditorView.h"
#include "editor/Layout.h"
#include "tests/editor/EditorScenes.h"

namespace {

using tw::editor::EditorState;
using tw::editor::EditorView;
using tw::editor::kModShift;

struct Event {
  char kind;  // 'b'egin, 'p'erform, 'e'nd
  int32_t param;
  float value;
};

struct Recorder : tw::editor::EditHandler {
  std::vector<Event> events;
  void beginEdit(int32_t p) override { events.push_back({'b', p, 0.0f}); }
  void performEdit(int32_t p, float v) override { events.push_back({'p', p, v}); }
  void endEdit(int32_t p) override { events.push_back({'e', p, 0.0f}); }
};

// One gesture on one parameter: begin, at least one value, end, in order.
// Returns the values.
std::vector<float> gestureValues(const std::vector<Event>& events, int32_t param) {
  std::vector<float> values;
  EXPECT_GE(events.size(), 3u);
  if (events.size() < 3) return values;
  EXPECT_EQ(events.front().kind, 'b');
  EXPECT_EQ(events.back().kind, 'e');
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].param, param);
    if (i > 0 && i + 1 < events.size()) {
      EXPECT_EQ(events[i].kind, 'p');
      values.push_back(events[i].value);
    }
  }
  return values;
}

struct Editor {
  Recorder host;
  EditorView view{host};
  explicit Editor(float sens = 0.5f, float outVol = 0.9f, double scale = 1.0) {
    view.setScale(scale);
    view.update(EditorState{sens, outVol, 48000.0, twtest::snapshot(-120.0, 0, 0, 0.0, 0.0, 1)});
  }
  // The centre of a knob, in canvas pixels.
  std::pair<int32_t, int32_t> knob(int32_t param) const {
    const tw::editor::Knob& k = tw::editor::layoutFor(view.scale()).knobs[param];
    return {static_cast<int32_t>(k.cx), static_cast<int32_t>(k.cy)};
  }
  // Presses on a knob, moves up by `up` pixels in `moves` equal moves, lets go.
  void drag(int32_t param, int32_t up, int32_t moves, uint32_t modifiers) {
    const auto [x, y] = knob(param);
    view.mouseDown(x, y, modifiers);
    for (int32_t i = 1; i <= moves; ++i) view.mouseMove(x, y - up * i / moves, modifiers);
    view.mouseUp(x, y - up, modifiers);
  }
};

TEST(EditorInput, DragSendsOneGestureWithTheDraggedValues) {
  // 200 pixels of vertical drag cover the whole range, 2000 with Shift;
  // the content scale scales the pixels.
  const struct {
    int32_t param;
    float start;
    int32_t up;
    uint32_t modifiers;
    double scale;
    float expected;
  } cases[] = {
      {tw::kParamSens, 0.5f, 50, 0, 1.0, 0.75f},
      {tw::kParamSens, 0.5f, -40, 0, 1.0, 0.3f},
      {tw::kParamSens, 0.5f, 50, kModShift, 1.0, 0.525f},
      {tw::kParamOutVol, 0.9f, -90, 0, 1.0, 0.45f},
      {tw::kParamOutVol, 0.9f, 100, 0, 1.0, 1.0f},  // stops at the top
      {tw::kParamSens, 0.1f, -300, 0, 1.0, 0.0f},   // and at the bottom
      {tw::kParamSens, 0.5f, 100, 0, 2.0, 0.75f},   // 400 pixels at scale 2
      {tw::kParamOutVol, 0.5f, 40, kModShift, 2.0, 0.51f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "param " << c.param << " from " << c.start << " up " << c.up
                 << (c.modifiers ? " with Shift" : "") << " at scale " << c.scale);
    Editor e(c.param == tw::kParamSens ? c.start : 0.5f,
             c.param == tw::kParamOutVol ? c.start : 0.9f, c.scale);
    e.drag(c.param, c.up, 10, c.modifiers);
    const std::vector<float> values = gestureValues(e.host.events, c.param);
    ASSERT_FALSE(values.empty());
    EXPECT_NEAR(values.back(), c.expected, 1e-5);
    for (size_t i = 1; i < values.size(); ++i) {
      EXPECT_EQ(values[i] > values[i - 1], c.up > 0) << "values move with the pointer";
      EXPECT_NE(values[i], values[i - 1]);
    }
    // The control shows the dragged value.
    EXPECT_NEAR(e.view.value(c.param), c.expected, 1e-5);
  }
}

TEST(EditorInput, DraggedValueHoldsAgainstTheHostsOlderValue) {
  Editor e;
  const auto [x, y] = e.knob(tw::kParamSens);
  e.view.mouseDown(x, y, 0);
  e.view.mouseMove(x, y - 40, 0);
  // The host's refresh still has the value from before the drag.
  e.view.update(EditorState{0.5f, 0.9f, 48000.0, twtest::snapshot(-120.0, 0, 0, 0.0, 0.0, 2)});
  EXPECT_NEAR(e.view.value(tw::kParamSens), 0.7f, 1e-6);
  e.view.mouseUp(x, y - 40, 0);
  // After the gesture the host's values rule again (host automation).
  e.view.update(EditorState{0.125f, 0.9f, 48000.0, twtest::snapshot(-120.0, 0, 0, 0.0, 0.0, 3)});
  EXPECT_EQ(e.view.value(tw::kParamSens), 0.125f);
}

TEST(EditorInput, ClicksAndPressesElsewhereSendNothing) {
  Editor e;
  const auto [x, y] = e.knob(tw::kParamOutVol);
  e.view.mouseDown(x, y, 0);  // a click without moving
  e.view.mouseUp(x, y, 0);
  const tw::editor::Layout l = tw::editor::layoutFor(1.0);
  const int32_t mx = static_cast<int32_t>(l.mapPlot.x0 + 20),
                my = static_cast<int32_t>(l.mapPlot.y0 + 20);
  e.view.mouseDown(mx, my, 0);  // a drag on the level map
  e.view.mouseMove(mx, my - 50, 0);
  e.view.mouseUp(mx, my - 50, 0);
  e.view.doubleClick(mx, my, 0);
  e.view.wheel(mx, my, 3.0, 0);
  e.view.mouseMove(x, y - 50, 0);  // a move without a press
  EXPECT_TRUE(e.host.events.empty());
}

TEST(EditorInput, WheelStepsTheValue) {
  const struct {
    int32_t param;
    float start;
    double notches;
    uint32_t modifiers;
    float expected;
  } cases[] = {
      {tw::kParamOutVol, 0.9f, 1.0, 0, 0.91f},
      {tw::kParamOutVol, 0.9f, -2.0, 0, 0.88f},
      {tw::kParamSens, 0.5f, 1.0, kModShift, 0.501f},
      {tw::kParamSens, 0.995f, 1.0, 0, 1.0f},  // stops at the top
      {tw::kParamSens, 0.5f, 0.5, 0, 0.505f},  // a touchpad's part of a notch
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "param " << c.param << " from " << c.start << ", " << c.notches << " notches");
    Editor e(c.param == tw::kParamSens ? c.start : 0.5f,
             c.param == tw::kParamOutVol ? c.start : 0.9f);
    const auto [x, y] = e.knob(c.param);
    e.view.wheel(x, y, c.notches, c.modifiers);
    const std::vector<float> values = gestureValues(e.host.events, c.param);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_NEAR(values[0], c.expected, 1e-6);
  }
}

TEST(EditorInput, DoubleClickResetsToTheDefault) {
  for (int32_t param : {tw::kParamSens, tw::kParamOutVol}) {
    SCOPED_TRACE(param);
    Editor e(0.2f, 0.3f);
    const auto [x, y] = e.knob(param);
    // A double-click arrives after the press and release of its clicks.
    e.view.mouseDown(x, y, 0);
    e.view.mouseUp(x, y, 0);
    e.view.doubleClick(x, y, 0);
    const std::vector<float> values = gestureValues(e.host.events, param);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], tw::kParameters[static_cast<size_t>(param)].defaultValue);
    EXPECT_EQ(e.view.value(param), values[0]);
  }
}

}  // namespace
