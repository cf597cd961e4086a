#include "editor/Layout.h"

#include "core/Parameters.h"

namespace tw::editor {

// One knob for each parameter the host sets.
static_assert(kNumParams == 2, "the layout has two knobs");

namespace {
Box scaled(float x0, float y0, float x1, float y1, float s) {
  return {x0 * s, y0 * s, x1 * s, y1 * s};
}
}  // namespace

// At scale 1 (760 x 420): a header row; the controls and meters on the
// left, the level map in the middle, the response on the right; the step
// trace across the bottom.
Layout layoutFor(double scale) {
  const auto s = static_cast<float>(scale);
  Layout l{};
  l.scale = s;
  l.header = scaled(0, 0, 760, 36, s);
  l.controlsPanel = scaled(10, 48, 198, 308, s);
  const float knobX[2] = {54.0f, 146.0f};
  for (int i = 0; i < kNumParams; ++i) {
    Knob& k = l.knobs[i];
    k.cx = knobX[i] * s, k.cy = 112.0f * s, k.radius = 27.0f * s;
    k.hit = scaled(knobX[i] - 44.0f, 58.0f, knobX[i] + 44.0f, 170.0f, s);
    k.nameY = 72.0f * s, k.valueY = 164.0f * s;
  }
  l.inMeter = scaled(44, 206, 186, 216, s);
  l.outMeter = scaled(44, 232, 186, 242, s);
  l.mapPanel = scaled(208, 48, 474, 308, s);
  l.mapPlot = scaled(240, 74, 464, 280, s);
  l.responsePanel = scaled(484, 48, 750, 308, s);
  l.responsePlot = scaled(516, 74, 740, 280, s);
  l.tracePanel = scaled(10, 318, 750, 412, s);
  l.tracePlot = scaled(40, 340, 740, 394, s);
  return l;
}

}  // namespace tw::editor
