// Where the editor's parts sit, in canvas pixels at a content scale.
#pragma once

#include <cstdint>

namespace tw::editor {

struct Box {
  float x0, y0, x1, y1;
  bool contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
};

struct Knob {
  float cx, cy, radius;  // the value arc's middle line
  Box hit;               // where a press grabs it (the knob, its name and its text)
  float nameY, valueY;   // baselines of its name above and its display text below
};

struct Layout {
  float scale;
  Box header;
  Box controlsPanel;
  Knob knobs[2];          // by tw::ParamIndex
  Box inMeter, outMeter;  // the bars; the scale is below the lower one
  Box mapPanel, mapPlot;
  Box responsePanel, responsePlot;
  Box tracePanel, tracePlot;
};

// The layout of the whole editor at this scale.
Layout layoutFor(double scale);

}  // namespace tw::editor
