// The editor's picture and its pointer handling, with no platform's or
// plug-in format's types: it draws into a Canvas (an ARGB32 image) and sends
// edits to an EditHandler. Each platform's window glue blits the canvas and
// forwards pointer events; the LV2 inline display and the tests draw
// through the same code. Everything here runs on the host's main thread
// (the tests: any one thread).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/LiveValues.h"
#include "kernels/KernelResponse.h"

namespace tw::editor {

// 32-bit pixels 0xAARRGGBB (native-endian uint32, premultiplied alpha; alpha
// 255 where opaque): what a 24/32-bit TrueColor XImage, a 32-bit top-down DIB
// section and an ARGB32 inline-display surface all take. The canvas does
// not own the pixels.
struct Canvas {
  uint32_t* pixels;
  int32_t width;
  int32_t height;
  int32_t stride;  // pixels a row
};

struct EditorState {
  float sens;         // 0..1, the core's parameter values
  float outVol;       // linear 0..1
  double sampleRate;  // the session's rate
  LiveSnapshot live;  // from EffectCore::live() or, in the LV2 UI, from the meter ports
};

// How edits reach the host as automation.
class EditHandler {
 public:
  virtual ~EditHandler() = default;
  virtual void beginEdit(int32_t param) = 0;                 // param: tw::ParamIndex
  virtual void performEdit(int32_t param, float value) = 0;  // value in the core's units (0..1)
  virtual void endEdit(int32_t param) = 0;
};

enum Modifiers : uint32_t { kModShift = 1, kModControl = 2 };

// The kernel steps of the last few seconds, one column per refresh: the
// lowest and highest step used since the previous column, and the envelope.
// A fixed ring; pushing never allocates after construction.
class StepHistory {
 public:
  static constexpr int32_t kColumns = 150;  // 5 s at 30 refreshes a second

  struct Column {
    int32_t stepLow;
    int32_t stepHigh;
    float envelopeDb;
    float outputPeak;  // linear
  };

  StepHistory();
  // Adds a column for live, unless it is the same published call as the
  // last one (live.sequence unchanged) or no call was published yet.
  void push(const LiveSnapshot& live);
  void clear();
  // Columns held, at most kColumns.
  int32_t size() const { return count; }
  // Column i, 0 the oldest held, size() - 1 the newest.
  Column at(int32_t i) const;

 private:
  std::vector<Column> ring;
  int32_t next = 0;
  int32_t count = 0;
  uint32_t lastSequence = 0;
};

class TextRenderer;
class Painter;
struct Layout;

class EditorView {
 public:
  static constexpr int32_t kBaseWidth = 760, kBaseHeight = 420;  // at scale 1

  explicit EditorView(EditHandler& handler);
  ~EditorView();
  EditorView(const EditorView&) = delete;
  EditorView& operator=(const EditorView&) = delete;

  // Content scale from the host (1 = 100 %); size follows. Values outside
  // 0.5..4 are clamped to it.
  void setScale(double scale);
  double scale() const { return scaleFactor; }
  int32_t width() const;  // in pixels at the current scale
  int32_t height() const;

  // ~30 times a second: takes the values and adds a column to the step trace.
  void update(const EditorState& state);
  // The whole editor at the current scale, into the canvas's top-left
  // width() x height() pixels (less where the canvas is smaller).
  void paint(Canvas& canvas);

  // Pointer input in canvas pixels.
  void mouseDown(int32_t x, int32_t y, uint32_t modifiers);
  void mouseMove(int32_t x, int32_t y, uint32_t modifiers);  // drag while a button is down
  void mouseUp(int32_t x, int32_t y, uint32_t modifiers);
  void doubleClick(int32_t x, int32_t y, uint32_t modifiers);  // resets to the default
  void wheel(int32_t x, int32_t y, double notches, uint32_t modifiers);

  const StepHistory& history() const { return steps; }
  // The value a control shows: the host's, or the one being dragged.
  float value(int32_t param) const;

 private:
  void edit(int32_t param, double value);  // a whole gesture
  int32_t paramAt(int32_t x, int32_t y) const;
  void paintControls(Painter& p, const Layout& l);
  void paintLevelMap(Painter& p, const Layout& l);
  void paintResponse(Painter& p, const Layout& l);
  void paintTrace(Painter& p, const Layout& l);
  const ResponsePeak& peakOf(int32_t step);

  EditHandler& handler;
  double scaleFactor = 1.0;
  EditorState state{};
  StepHistory steps;
  std::unique_ptr<TextRenderer> text;
  // The meters: what the bars show (falling back slowly) and the output's
  // held peak, in dBFS.
  double inShownDb = -200.0, outShownDb = -200.0, outHeldDb = -200.0;
  int32_t outHoldLeft = 0;  // refreshes the held peak stays
  // The current drag: the control, where the pointer was, the value it set.
  int32_t dragParam = -1;
  int32_t dragLastY = 0;
  double dragValue = 0.0;
  bool dragBegun = false;
  // Response curves by step (dB a pixel column), for the rate and the
  // number of columns they were computed for.
  const std::vector<float>& gainsOf(int32_t step, int32_t columns);
  double gainsRate = 0.0;
  int32_t gainsColumns = 0;
  std::vector<std::vector<float>> gains;
  // Response peaks by step, for the sample rate they were found at.
  double peaksRate = 0.0;
  std::vector<ResponsePeak> peaks;
  std::vector<bool> peakKnown;
};

// The height an inline display of this width asks for (about a third of it).
int32_t inlineHeightFor(int32_t width);

// The small live picture for an LV2 inline display, any size: the step
// history (lowest..highest per column, newest right), the current step at
// the right edge, a red edge when the output clipped recently.
void paintInline(Canvas& canvas, const EditorState& state, const StepHistory& history);

}  // namespace tw::editor
