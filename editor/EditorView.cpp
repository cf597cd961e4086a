/*
 * Draws the editor into a canvas the caller supplies and turns pointer events into parameter edits
 * on an EditHandler. update() takes in a snapshot, feeding the step history and the meters, and
 * paint() later draws its panels from that stored state. A drag runs through mouseDown, mouseMove
 * and mouseUp, which put its changes between beginEdit and endEdit, while the wheel and the double
 * click send a complete gesture through edit(). Painting and hit testing both start from
 * layoutFor(scaleFactor), so they agree on where a knob is. Response curves and their peaks are
 * computed on first use and cached by kernel step. paintInline() is a separate small picture,
 * drawn from a state and a history its caller passes in.
 */
#include "editor/EditorView.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/ParameterText.h"
#include "core/Parameters.h"
#include "dsp/LevelMap.h"
#include "editor/Layout.h"
#include "editor/Look.h"
#include "editor/Painter.h"
#include "editor/Text.h"
#include "kernels/KernelBank.h"

namespace tw::editor {

using namespace look;

namespace {

// mouseMove multiplies this by the scale, so a full sweep takes 200 canvas pixels at scale 1 and
// 400 at scale 2.
constexpr double kDragRange = 200.0;    // logical pixels of vertical drag for the whole range
constexpr double kFineFactor = 0.1;     // Shift
constexpr double kWheelStep = 0.01;     // a notch
constexpr double kMeterFallDb = 0.75;   // a refresh: about 22 dB a second at 30 refreshes
constexpr int32_t kHoldRefreshes = 60;  // about two seconds
constexpr int32_t kRecentColumns = 30;  // about a second of the step trace

// Zero, negative and NaN gains all fail the comparison and give -200, which is below the meters'
// floor and below the -100 limit under which the held peak prints as "-oo". A gain of 1 gives 0
// dB, 0.5 about -6.02 dB.
double linearToDb(double gain) { return gain > 0.0 ? 20.0 * std::log10(gain) : -200.0; }

// Does not limit t: a value outside 0..1 lands outside a..b, so callers clamp where that matters.
float lerp(float a, float b, double t) { return a + static_cast<float>(t) * (b - a); }
// A NaN fails both comparisons and comes back unchanged, so input that may be NaN has to be caught
// before this call, as wheel() does.
double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The step axis of the level map and the trace: 0 at the bottom, 127 at the top.
float stepY(const Box& plot, double step) {
  // y1 comes first because y grows downwards and step 0 belongs at the bottom. Step 64 of 0..127
  // sits 64/127, about 0.504, of the way up.
  return lerp(plot.y1, plot.y0, clampd(step, 0.0, kNumKernelSteps - 1) / (kNumKernelSteps - 1));
}
// Levels outside the map's range are pinned to its edges, so the marker stays in the plot even in
// silence.
float levelX(const Box& plot, double db) {
  return lerp(plot.x0, plot.x1,
              (clampd(db, kMapFloorDb, kMapTopDb) - kMapFloorDb) / (kMapTopDb - kMapFloorDb));
}
// With the scale at -60..+12 dB, 0 dB falls at 60/72, five sixths of the bar's width.
float meterX(const Box& bar, double db) {
  return lerp(
      bar.x0, bar.x1,
      (clampd(db, kMeterFloorDb, kMeterTopDb) - kMeterFloorDb) / (kMeterTopDb - kMeterFloorDb));
}
double nyquistOf(double rate) { return rate / 2.0; }
// A logarithmic axis: equal frequency ratios take equal distances, and the geometric mean of the
// lowest frequency and top lies in the middle. Both f and top must be positive, and top must
// differ from kResponseLowestHz or the divisor is zero. Unlike the other axes this one does not
// clamp.
float frequencyX(const Box& plot, double f, double top) {
  return lerp(plot.x0, plot.x1,
              std::log(f / kResponseLowestHz) / std::log(top / kResponseLowestHz));
}
// Gains below the floor are drawn along the bottom edge, so a deep notch in a response cannot
// leave the plot.
float gainY(const Box& plot, double db) {
  return lerp(plot.y1, plot.y0,
              (clampd(db, kResponseFloorDb, kResponseTopDb) - kResponseFloorDb) /
                  (kResponseTopDb - kResponseFloorDb));
}

// Rounds outwards, so that a clip made from a box keeps the pixels the box covers only in part:
// 10.3..20.2 becomes 10..21.
IntRect pixelsOf(const Box& b) {
  return {static_cast<int32_t>(std::floor(b.x0)), static_cast<int32_t>(std::floor(b.y0)),
          static_cast<int32_t>(std::ceil(b.x1)), static_cast<int32_t>(std::ceil(b.y1))};
}

void panel(Painter& p, const Box& b) {
  p.fillRect(b.x0, b.y0, b.x1, b.y1, kPanel);
  p.frameRect(pixelsOf(b), kGrid);
}

// Grid lines on whole pixels, so that they stay one crisp pixel wide.
void hGrid(Painter& p, const Box& plot, float y, Colour c) {
  const float py = std::floor(y);
  p.fillRect(plot.x0, py, plot.x1, py + 1.0f, c);
}
void vGrid(Painter& p, const Box& plot, float x, Colour c) {
  const float px = std::floor(x);
  p.fillRect(px, plot.y0, px + 1.0f, plot.y1, c);
}

// The display text a host shows for a parameter, with its unit where the
// text is in decibels ("-0.91515 dB", "-oo dB").
void displayText(int32_t param, float value, char* out, std::size_t size) {
  // One character longer than the longest text and zeroed, which leaves room for the terminating
  // null.
  char number[kMaxParamTextLength + 1] = {};
  formatParameterDisplay(param, value, number);
  if (kParameters[static_cast<std::size_t>(param)].display == ParamDisplay::Decibels) {
    std::snprintf(out, size, "%s %s", number, kParameters[static_cast<std::size_t>(param)].label);
  } else {
    std::snprintf(out, size, "%s", number);
  }
}

// The unit is chosen before rounding: 1234 gives "1.23 kHz", 440 gives "440 Hz", and 999.7 still
// counts as hertz and prints "1000 Hz".
void frequencyText(double f, char* out, std::size_t size) {
  if (f >= 1000.0) {
    std::snprintf(out, size, "%.2f kHz", f / 1000.0);
  } else {
    std::snprintf(out, size, "%.0f Hz", f);
  }
}

}  // namespace

// The peak cache gets one slot for each kernel step here and keeps that size; gainsOf sizes the
// curve cache itself. The state is filled with defaults so that a paint before the first update
// has usable values.
EditorView::EditorView(EditHandler& handlerIn)
    : handler(handlerIn),
      text(std::make_unique<TextRenderer>()),
      peaks(kNumKernelSteps),
      peakKnown(kNumKernelSteps, false) {
  state.sens = kParameters[kParamSens].defaultValue;
  state.outVol = kParameters[kParamOutVol].defaultValue;
  state.sampleRate = 48000.0;
  state.live = LiveSnapshot{};
  state.live.envelopeDb = -120.0f;  // silence, before the first call
}

// unique_ptr needs the complete TextRenderer type where it destroys one, so the destructor is
// defined here rather than in the class.
EditorView::~EditorView() = default;

// A NaN or infinite scale is ignored and the previous one stays. Others are limited to 0.5..4,
// which keeps the size and the layout derived from the scale in a workable range.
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

// Once a drag has changed its parameter, the dragged value takes precedence over the state, so an
// update that arrives during the drag cannot make the knob jump back. Any parameter other than
// kParamSens reads as the output volume, so a third parameter would need its own case here and in
// the places that write the state.
float EditorView::value(int32_t param) const {
  if (dragBegun && param == dragParam) return static_cast<float>(dragValue);
  return param == kParamSens ? state.sens : state.outVol;
}

// Each call pushes one entry into the history and moves the meters by one refresh. The fall rate
// and hold time are counted in calls, so their speed in seconds depends on how often the caller
// runs this.
void EditorView::update(const EditorState& s) {
  state = s;
  // The negated comparison also catches NaN, and isfinite catches infinity. The painting code
  // divides by the rate's range and takes its logarithm, so it relies on a positive, finite rate.
  if (!(state.sampleRate > 0.0) || !std::isfinite(state.sampleRate)) state.sampleRate = 48000.0;
  steps.push(s.live);
  const double inDb = linearToDb(s.live.inputPeak), outDb = linearToDb(s.live.outputPeak);
  // The meters rise at once and fall by at most 0.75 dB a call: after a peak of -6 dB, a signal at
  // -20 dB shows as -6.75, then -7.5.
  inShownDb = std::max(inDb, inShownDb - kMeterFallDb);
  outShownDb = std::max(outDb, outShownDb - kMeterFallDb);
  // A peak that equals or exceeds the held one restarts the hold. Lower peaks count it down from
  // 60 to 0, and the next update after that takes the current level, even if it is lower.
  if (outDb >= outHeldDb || outHoldLeft <= 0) {
    outHeldDb = outDb;
    outHoldLeft = kHoldRefreshes;
  } else {
    --outHoldLeft;
  }
}

// Computes a step's peak when it is first asked for; a new sample rate clears every flag, because
// a peak's frequency depends on the rate. The step is used as an index unchecked, so it must lie
// in 0..kNumKernelSteps-1. The reference points into the cache and its contents may change after a
// rate change.
const ResponsePeak& EditorView::peakOf(int32_t step) {
  if (peaksRate != state.sampleRate) {
    std::fill(peakKnown.begin(), peakKnown.end(), false);
    peaksRate = state.sampleRate;
  }
  const auto i = static_cast<std::size_t>(step);
  if (!peakKnown[i]) {
    peaks[i] = responsePeak(builtKernelTaps(step), kFirLength, state.sampleRate);
    peakKnown[i] = true;
  }
  return peaks[i];
}

// The cached points belong to pixel columns, so a change of rate or of column count discards every
// curve. That also ends the life of references returned earlier. columns must be at least 2, since
// the spacing divides by columns - 1.
const std::vector<float>& EditorView::gainsOf(int32_t step, int32_t columns) {
  if (gainsRate != state.sampleRate || gainsColumns != columns) {
    gains.assign(kNumKernelSteps, {});
    gainsRate = state.sampleRate, gainsColumns = columns;
  }
  std::vector<float>& g = gains[static_cast<std::size_t>(step)];
  // An empty vector marks a curve not computed yet.
  if (g.empty()) {
    const double top = nyquistOf(state.sampleRate);
    const float* taps = builtKernelTaps(step);
    for (int32_t i = 0; i < columns; ++i) {
      const double t = std::min(1.0, i / static_cast<double>(columns - 1));
      // The inverse of frequencyX: t grows evenly and f geometrically, so point i holds the gain
      // at the frequency which that axis places at fraction t of the width. At t = 0.5, f is the
      // square root of lowest times top.
      const double f = kResponseLowestHz * std::pow(top / kResponseLowestHz, t);
      g.push_back(static_cast<float>(magnitudeDb(taps, kFirLength, f, state.sampleRate)));
    }
  }
  return g;
}

// Draws no further than the smaller of the canvas and the editor's size. The stride is passed on
// unchanged, because rows are still as far apart in memory as in the caller's canvas. The
// background goes first, as each panel is painted over it.
void EditorView::paint(Canvas& canvas) {
  Canvas view{canvas.pixels, std::min(canvas.width, width()), std::min(canvas.height, height()),
              canvas.stride};
  if (view.width <= 0 || view.height <= 0) return;
  Painter p(view);
  const Layout l = layoutFor(scaleFactor);
  const float s = l.scale;
  p.fillRect(0.0f, 0.0f, static_cast<float>(view.width), static_cast<float>(view.height),
             kBackground);

  // The header: the name, the step in use and the session's rate.
  text->draw(p, 16.0f * s, 24.0f * s, "Tarnwhistle", kTitleSize * s, kText);
  char line[64];
  // %g drops trailing zeros: 44100 prints "44.1 kHz" and 48000 "48 kHz".
  std::snprintf(line, sizeof line, "%g kHz", state.sampleRate / 1000.0);
  text->draw(p, l.header.x1 - 16.0f * s, 24.0f * s, line, kLabelSize * s, kDimText, Align::Right);
  // The rule is a whole number of pixels thick and at least one: 1 at scales 0.5 and 1.5, 2 at
  // scale 2.
  p.fillRect(0.0f, std::floor(l.header.y1), static_cast<float>(view.width),
             std::floor(l.header.y1) + std::max(1.0f, std::floor(s)), kGrid);

  paintControls(p, l);
  paintLevelMap(p, l);
  paintResponse(p, l);
  paintTrace(p, l);
}

void EditorView::paintControls(Painter& p, const Layout& l) {
  const float s = l.scale;
  panel(p, l.controlsPanel);
  for (int32_t param = 0; param < kNumParams; ++param) {
    const Knob& k = l.knobs[param];
    // The clamp keeps the arc and pointer within the track; the text below the knob is made from
    // the unclamped value.
    const float v = std::clamp(value(param), 0.0f, 1.0f);
    // True from the press on, before the value has changed, so the text lights up as soon as the
    // knob is grabbed.
    const bool active = param == dragParam;
    text->draw(p, k.cx, k.nameY, kParameters[static_cast<std::size_t>(param)].name, kLabelSize * s,
               kDimText, Align::Centre);
    p.fillCircle(k.cx, k.cy, k.radius - 6.0f * s, kKnobBody);
    p.arc(k.cx, k.cy, k.radius, 5.0f * s, kKnobStart, kKnobEnd, kTrack);
    // Angles are in radians from straight up, growing clockwise, hence sin for x and minus cos for
    // y in the pointer below.
    const float angle = kKnobStart + v * (kKnobEnd - kKnobStart);
    p.arc(k.cx, k.cy, k.radius, 5.0f * s, kKnobStart, angle, kAccent);
    const float reach = k.radius - 10.0f * s;
    p.line(k.cx + 4.0f * s * std::sin(angle), k.cy - 4.0f * s * std::cos(angle),
           k.cx + reach * std::sin(angle), k.cy - reach * std::cos(angle), 2.5f * s, kText);
    char shown[32];
    displayText(param, value(param), shown, sizeof shown);
    text->draw(p, k.cx, k.valueY, shown, kValueSize * s, active ? kAccent : kText, Align::Centre);
  }

  // The peak meters: -60..+12 dBFS, a mark at 0 dB, the output red above it
  // with its peak held for about two seconds.
  const struct {
    const char* name;
    const Box* bar;
    double shown;
  } meters[2] = {{"IN", &l.inMeter, inShownDb}, {"OUT", &l.outMeter, outShownDb}};
  for (const auto& m : meters) {
    const Box& b = *m.bar;
    text->draw(p, l.controlsPanel.x0 + 8.0f * s, b.y1, m.name, kTickSize * s, kDimText);
    p.fillRect(b.x0, b.y0, b.x1, b.y1, kBackground);
    const float zero = meterX(b, 0.0);
    const float end = meterX(b, m.shown);
    if (m.shown > kMeterFloorDb) {
      // The bar is split at 0 dB: at +3 dB it runs in kReference to 60/72 of the width and in
      // kClip from there to 63/72. Both meters take this path, so the input turns red above 0 dB
      // too.
      p.fillRect(b.x0, b.y0, std::min(end, zero), b.y1, kReference);
      if (end > zero) p.fillRect(zero, b.y0, end, b.y1, kClip);
    }
    p.fillRect(std::floor(zero), b.y0 - 2.0f * s, std::floor(zero) + std::max(1.0f, s),
               b.y1 + 2.0f * s, kText);
  }
  if (outHeldDb > kMeterFloorDb) {
    const float x = meterX(l.outMeter, outHeldDb);
    p.fillRect(x - std::max(1.0f, s), l.outMeter.y0, x + std::max(1.0f, s), l.outMeter.y1,
               outHeldDb > 0.0 ? kClip : kText);
  }
  // The scale below the output bar.
  const float tickTop = l.outMeter.y1 + 3.0f * s;
  // The ticks are whole numbers, which a double adds exactly, so the loop reaches the top value
  // and the equality tests for the labels hold.
  for (double db = kMeterFloorDb; db <= kMeterTopDb; db += 6.0) {
    const float x = std::floor(meterX(l.outMeter, db));
    const bool labelled = db == -48.0 || db == -24.0 || db == -12.0 || db == 0.0 || db == 12.0;
    p.fillRect(x, tickTop, x + std::max(1.0f, std::floor(s)),
               tickTop + (labelled ? 4.0f : 2.0f) * s, kDimText);
    if (labelled) {
      char label[8];
      std::snprintf(label, sizeof label, db > 0.0 ? "+%.0f" : "%.0f", db);
      text->draw(p, x, tickTop + 15.0f * s, label, kTickSize * s, kDimText, Align::Centre);
    }
  }
  // The output's held peak as a number: what a user checks for clipping.
  char held[32];
  // Silence arrives as -200 dB from linearToDb; anything at or below -100 dB is shown as minus
  // infinity.
  if (outHeldDb > -100.0) {
    std::snprintf(held, sizeof held, "%+.1f dBFS", outHeldDb);
  } else {
    std::snprintf(held, sizeof held, "-oo dBFS");
  }
  text->draw(p, l.controlsPanel.x0 + 8.0f * s, tickTop + 38.0f * s, "Output peak", kTickSize * s,
             kDimText);
  text->draw(p, l.outMeter.x1, tickTop + 38.0f * s, held, kLabelSize * s,
             outHeldDb > 0.0 ? kClip : kText, Align::Right);
  text->draw(p, l.controlsPanel.x0 + 8.0f * s, l.inMeter.y0 - 8.0f * s, "Peak, dBFS", kTickSize * s,
             kDimText);
}

// The curve, the trail and the marker all go through stepAtLevelDb with state.sens, so past points
// move onto the new curve when Sens changes. This is the stored Sens, not value(), so during a
// drag the map follows what update() brings.
void EditorView::paintLevelMap(Painter& p, const Layout& l) {
  const float s = l.scale;
  const Box& plot = l.mapPlot;
  panel(p, l.mapPanel);
  text->draw(p, l.mapPanel.x0 + 10.0f * s, l.mapPanel.y0 + 17.0f * s, "Level map", kLabelSize * s,
             kText);
  p.fillRect(plot.x0, plot.y0, plot.x1, plot.y1, kBackground);
  // The loop runs to 128 so that its last line, limited to 127, marks the top: lines at 0, 16, ...
  // 112, 127 and labels at 0, 32, 64, 96, 127.
  for (int32_t step = 0; step <= 128; step += 16) {
    const float y = stepY(plot, std::min(step, 127));
    hGrid(p, plot, y, kGrid);
    if (step % 32 == 0) {
      char label[8];
      std::snprintf(label, sizeof label, "%d", std::min(step, 127));
      text->draw(p, plot.x0 - 5.0f * s, y + 4.0f * s, label, kTickSize * s, kDimText, Align::Right);
    }
  }
  for (double db = kMapFloorDb; db <= kMapTopDb; db += 6.0) {
    const float x = levelX(plot, db);
    vGrid(p, plot, x, kGrid);
    if (static_cast<int>(db) % 12 == 0) {
      char label[8];
      std::snprintf(label, sizeof label, "%.0f", db);
      text->draw(p, x, plot.y1 + 14.0f * s, label, kTickSize * s, kDimText, Align::Centre);
    }
  }
  text->draw(p, plot.x1, plot.y1 + 26.0f * s, "envelope, dBFS", kTickSize * s, kDimText,
             Align::Right);

  // The curve for this Sens, one point a pixel column.
  const int32_t columns = static_cast<int32_t>(std::ceil(plot.width())) + 1;
  std::vector<float> xs, ys;
  xs.reserve(static_cast<std::size_t>(columns)), ys.reserve(static_cast<std::size_t>(columns));
  for (int32_t i = 0; i < columns; ++i) {
    // The plot's width need not be whole, so the last column can overshoot: a width of 200.5 gives
    // 202 columns, and 201 / 200.5 is cut to 1.
    const double t = std::min(1.0, i / static_cast<double>(plot.width()));
    const double db = kMapFloorDb + t * (kMapTopDb - kMapFloorDb);
    xs.push_back(lerp(plot.x0, plot.x1, t));
    ys.push_back(stepY(plot, stepAtLevelDb(db, state.sens)));
  }
  // The clip is set on a copy, so p can still draw labels outside the plot.
  Painter clipped = p;
  clipped.setClip(pixelsOf(plot));
  clipped.polyline(xs.data(), ys.data(), static_cast<int32_t>(xs.size()), 1.6f * s, kReference);

  // The trail of the last half second, fading, then the marker: the
  // envelope of the last call and the step it picks at this Sens.
  const int32_t trail = std::min<int32_t>(steps.size(), 15);
  for (int32_t i = 0; i < trail; ++i) {
    const StepHistory::Column c = steps.at(steps.size() - trail + i);
    // Opacity rises towards the newest dot: with 15 dots it runs from 30 + 120 * 1 / 16 = 37 to 30
    // + 120 * 15 / 16 = 142, in integer division.
    const auto alpha = static_cast<uint32_t>(30 + 120 * (i + 1) / (trail + 1));
    clipped.fillCircle(levelX(plot, c.envelopeDb),
                       stepY(plot, stepAtLevelDb(c.envelopeDb, state.sens)), 2.5f * s,
                       withAlpha(kAccent, alpha));
  }
  const double env = state.live.envelopeDb;
  const int32_t step = stepAtLevelDb(env, state.sens);
  const float mx = levelX(plot, env), my = stepY(plot, step);
  // The larger disc in the background colour leaves a ring that sets the marker off from the curve
  // and trail.
  clipped.fillCircle(mx, my, 6.0f * s, kBackground);
  clipped.fillCircle(mx, my, 4.5f * s, kAccent);
  char readout[48];
  // With a floor of -60 this limit is -120 dB, the envelope the constructor starts from.
  if (env <= kMapFloorDb - 60.0) {
    std::snprintf(readout, sizeof readout, "silence  step %d", step);
  } else {
    std::snprintf(readout, sizeof readout, "%.1f dBFS  step %d", env, step);
  }
  text->draw(p, l.mapPanel.x1 - 10.0f * s, l.mapPanel.y0 + 17.0f * s, readout, kLabelSize * s,
             kAccent, Align::Right);
}

// Draws from back to front: grid and labels, the extreme steps of the last second, then the
// current step's fill, curve and peak, so that the current response stays on top.
void EditorView::paintResponse(Painter& p, const Layout& l) {
  const float s = l.scale;
  const Box& plot = l.responsePlot;
  const double rate = state.sampleRate, top = nyquistOf(rate);
  panel(p, l.responsePanel);
  p.fillRect(plot.x0, plot.y0, plot.x1, plot.y1, kBackground);
  for (double db = kResponseFloorDb; db <= kResponseTopDb; db += 6.0) {
    const float y = gainY(plot, db);
    hGrid(p, plot, y, db == 0.0 ? kFrame : kGrid);
    if (static_cast<int>(db) % 12 == 0) {
      char label[8];
      std::snprintf(label, sizeof label, db > 0.0 ? "+%.0f" : "%.0f", db);
      text->draw(p, plot.x0 - 5.0f * s, y + 4.0f * s, label, kTickSize * s, kDimText, Align::Right);
    }
  }
  // Every tick gets its grid line; labels go where they fit, the decades
  // (and the lowest tick) first, then 2 and 5 times them.
  const std::vector<FrequencyTick> ticks = frequencyTicks(kResponseLowestHz, top);
  std::vector<std::pair<float, float>> taken;  // label extents placed so far
  // Each pass places the labels of one rank, so when space is short the less important ones give
  // way.
  for (int pass = 0; pass < 3; ++pass) {
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      const FrequencyTick& t = ticks[i];
      // The leading digit of the frequency: 200 gives 200 / 100 = 2. The small addition keeps a
      // power of ten whose logarithm comes out a hair too low, such as 2.9999999999 for 1000, from
      // being read as 10 times the decade below.
      const double mantissa =
          t.frequency / std::pow(10.0, std::floor(std::log10(t.frequency) + 1e-9));
      const int rank =
          i == 0 || std::lround(mantissa) == 1 ? 0 : (std::lround(mantissa) == 2 ? 1 : 2);
      if (rank != pass) continue;
      const float x = frequencyX(plot, t.frequency, top);
      vGrid(p, plot, x, kGrid);
      // Half the label's width plus a margin of 3 logical pixels, so neighbouring labels keep at
      // least 6 between them.
      const float half = text->width(t.label, kTickSize * s) * 0.5f + 3.0f * s;
      const bool fits = std::none_of(taken.begin(), taken.end(), [&](const auto& e) {
        return x - half < e.second && x + half > e.first;
      });
      if (!fits) continue;
      taken.emplace_back(x - half, x + half);
      text->draw(p, x, plot.y1 + 14.0f * s, t.label, kTickSize * s, kDimText, Align::Centre);
    }
  }
  text->draw(p, plot.x1, plot.y1 + 26.0f * s, "Hz; gain in dB", kTickSize * s, kDimText,
             Align::Right);

  Painter clipped = p;
  clipped.setClip(pixelsOf(plot));
  const int32_t columns = static_cast<int32_t>(std::ceil(plot.width())) + 1;
  // Spaces the points evenly in x, which matches the geometric frequencies of gainsOf only while
  // both use the same column count. The vectors are cleared first because the same pair serves
  // several curves.
  auto curve = [&](int32_t step, std::vector<float>& xs, std::vector<float>& ys) {
    xs.clear(), ys.clear();
    const std::vector<float>& g = gainsOf(step, columns);
    for (int32_t i = 0; i < columns; ++i) {
      xs.push_back(lerp(plot.x0, plot.x1, i / static_cast<double>(columns - 1)));
      ys.push_back(gainY(plot, g[static_cast<std::size_t>(i)]));
    }
  };
  std::vector<float> xs, ys;
  // The lowest and highest step of the last second, faint behind.
  if (steps.size() > 0) {
    // Starting values outside the valid range, so the first column replaces them. The range check
    // below also keeps an invalid step from the history out of gainsOf, which would index with it.
    int32_t low = kNumKernelSteps, high = -1;
    for (int32_t i = std::max(0, steps.size() - kRecentColumns); i < steps.size(); ++i) {
      low = std::min(low, steps.at(i).stepLow), high = std::max(high, steps.at(i).stepHigh);
    }
    for (int32_t step : {low, high}) {
      if (step < 0 || step >= kNumKernelSteps) continue;
      curve(step, xs, ys);
      clipped.polyline(xs.data(), ys.data(), static_cast<int32_t>(xs.size()), 1.2f * s,
                       withAlpha(kReference, 150));
    }
  }
  // Clamped because the step indexes both the curve cache and the peak cache.
  const int32_t step = std::clamp(stepAtLevelDb(state.live.envelopeDb, state.sens), 0, 127);
  curve(step, xs, ys);
  // A faint fill under the current curve, then the curve.
  for (std::size_t i = 0; i + 1 < xs.size(); ++i)
    clipped.fillRect(xs[i], ys[i], xs[i + 1], plot.y1, withAlpha(kAccent, 28));
  clipped.polyline(xs.data(), ys.data(), static_cast<int32_t>(xs.size()), 2.0f * s, kAccent);
  const ResponsePeak& peak = peakOf(step);
  clipped.fillCircle(frequencyX(plot, peak.frequency, top), gainY(plot, peak.gainDb), 3.5f * s,
                     kAccent);
  char readout[64], hz[24];
  frequencyText(peak.frequency, hz, sizeof hz);
  std::snprintf(readout, sizeof readout, "step %d: %s, %+.1f dB", step, hz, peak.gainDb);
  text->draw(p, l.responsePanel.x0 + 10.0f * s, l.responsePanel.y0 + 17.0f * s, "Response",
             kLabelSize * s, kText);
  text->draw(p, l.responsePanel.x1 - 10.0f * s, l.responsePanel.y0 + 17.0f * s, readout,
             kLabelSize * s, kAccent, Align::Right);
}

// Draws a bar from the lowest to the highest step of each history column, with the envelope as a
// line over the same time axis. The time labels are fixed text and hold when StepHistory::kColumns
// updates take five seconds, for instance 150 at 30 a second.
void EditorView::paintTrace(Painter& p, const Layout& l) {
  const float s = l.scale;
  const Box& plot = l.tracePlot;
  panel(p, l.tracePanel);
  text->draw(p, l.tracePanel.x0 + 10.0f * s, l.tracePanel.y0 + 16.0f * s, "Step, last 5 s",
             kLabelSize * s, kText);
  text->draw(p, l.tracePanel.x1 - 10.0f * s, l.tracePanel.y0 + 16.0f * s, "envelope -60..0 dBFS",
             kTickSize * s, kReference, Align::Right);
  p.fillRect(plot.x0, plot.y0, plot.x1, plot.y1, kBackground);
  for (int32_t step : {0, 64, 127}) {
    const float y = stepY(plot, step);
    hGrid(p, plot, y, kGrid);
    char label[8];
    std::snprintf(label, sizeof label, "%d", step);
    text->draw(p, plot.x0 - 5.0f * s, y + 4.0f * s, label, kTickSize * s, kDimText, Align::Right);
  }
  for (int32_t second = 1; second < 5; ++second)
    vGrid(p, plot, lerp(plot.x0, plot.x1, second / 5.0), kGrid);

  // Newest on the right: column i of the n held sits in slot kColumns - n + i.
  const float slot = plot.width() / StepHistory::kColumns;
  const int32_t n = steps.size();
  std::vector<float> xs, ys;
  for (int32_t i = 0; i < n; ++i) {
    const StepHistory::Column c = steps.at(i);
    const float x0 = plot.x0 + (StepHistory::kColumns - n + i) * slot;
    const int32_t lo = std::clamp(std::min(c.stepLow, c.stepHigh), 0, 127);
    const int32_t hi = std::clamp(std::max(c.stepLow, c.stepHigh), 0, 127);
    // At least 2 pixels tall, so a steady step still shows.
    float yTop = stepY(plot, hi), yBottom = stepY(plot, lo);
    // y grows downwards, so yBottom is the larger. A steady step gives zero height and is widened
    // evenly about its middle; at step 0 or 127 the bar therefore reaches slightly past the plot's
    // edge.
    if (yBottom - yTop < 2.0f * s) {
      const float middle = (yTop + yBottom) * 0.5f;
      yTop = middle - 1.0f * s, yBottom = middle + 1.0f * s;
    }
    p.fillRect(x0, yTop, x0 + slot, yBottom, kAccent);
    xs.push_back(x0 + slot * 0.5f);
    ys.push_back(lerp(
        plot.y1, plot.y0,
        (clampd(c.envelopeDb, kMapFloorDb, kMapTopDb) - kMapFloorDb) / (kMapTopDb - kMapFloorDb)));
  }
  // Before the first update there are no points to pass to polyline.
  if (!xs.empty()) {
    Painter clipped = p;
    clipped.setClip(pixelsOf(plot));
    clipped.polyline(xs.data(), ys.data(), static_cast<int32_t>(xs.size()), 1.2f * s,
                     withAlpha(kReference, 200));
  }
  const char* times[] = {"-5 s", "-4 s", "-3 s", "-2 s", "-1 s", "now"};
  for (int32_t i = 0; i <= 5; ++i) {
    text->draw(p, lerp(plot.x0, plot.x1, i / 5.0), plot.y1 + 14.0f * s, times[i], kTickSize * s,
               kDimText, i == 0 ? Align::Left : (i == 5 ? Align::Right : Align::Centre));
  }
}

// Pointer input. A press on a control grabs it; the gesture begins with the
// first move that changes the value, so a click alone sends nothing.
int32_t EditorView::paramAt(int32_t x, int32_t y) const {
  // Laid out afresh from the current scale, so the hit areas match what paint draws. The added 0.5
  // tests the pixel's centre; a point on no knob gives -1.
  const Layout l = layoutFor(scaleFactor);
  for (int32_t param = 0; param < kNumParams; ++param) {
    if (l.knobs[param].hit.contains(x + 0.5f, y + 0.5f)) return param;
  }
  return -1;
}

// Only records the grab: dragParam names the knob, or is -1 beside them all, and dragValue starts
// from the stored value. Nothing is sent to the handler yet.
void EditorView::mouseDown(int32_t x, int32_t y, uint32_t) {
  if (dragParam >= 0) return;  // a second button while dragging
  dragParam = paramAt(x, y);
  dragLastY = y;
  dragBegun = false;
  if (dragParam >= 0) dragValue = value(dragParam);
}

// Moves the value by the distance since the last event, so pressing or releasing Shift midway
// changes the speed without a jump. At scale 1, ten pixels up add 0.05, or 0.005 with Shift.
void EditorView::mouseMove(int32_t, int32_t y, uint32_t modifiers) {
  if (dragParam < 0) return;
  const double perPixel =
      ((modifiers & kModShift) != 0 ? kFineFactor : 1.0) / (kDragRange * scaleFactor);
  const double next = clampd(dragValue + (dragLastY - y) * perPixel, 0.0, 1.0);
  // Updated even when the value is stuck at 0 or 1, so turning back takes effect at once, however
  // far the pointer went past the end.
  dragLastY = y;
  // A change too small to show in float is kept in the double and not sent, so slow movements
  // still add up.
  if (static_cast<float>(next) == static_cast<float>(dragValue) && dragBegun) {
    dragValue = next;
    return;
  }
  // A purely sideways move, or a push beyond 0 or 1, leaves the value as it was and opens no
  // gesture.
  if (static_cast<float>(next) == value(dragParam) && !dragBegun) return;
  if (!dragBegun) {
    handler.beginEdit(dragParam);
    dragBegun = true;
  }
  // Set before the call, so if the handler asks for a repaint within it, value() already gives the
  // new value.
  dragValue = next;
  handler.performEdit(dragParam, static_cast<float>(dragValue));
}

// Ends the gesture only if one was begun, which pairs each beginEdit with one endEdit. The value
// goes into the state first, because value() returns to the state once dragBegun is cleared and
// the knob would otherwise fall back until the next update.
void EditorView::mouseUp(int32_t, int32_t, uint32_t) {
  if (dragParam >= 0 && dragBegun) {
    // The host's value is the dragged one from here on.
    (dragParam == kParamSens ? state.sens : state.outVol) = static_cast<float>(dragValue);
    handler.endEdit(dragParam);
  }
  dragParam = -1;
  dragBegun = false;
}

// Sends a whole gesture at once and then stores the value, so the next wheel notch builds on it
// without waiting for an update. Callers must pass a valid parameter, never paramAt's -1.
void EditorView::edit(int32_t param, double v) {
  const float next = static_cast<float>(clampd(v, 0.0, 1.0));
  handler.beginEdit(param);
  handler.performEdit(param, next);
  handler.endEdit(param);
  (param == kParamSens ? state.sens : state.outVol) = next;
}

void EditorView::doubleClick(int32_t x, int32_t y, uint32_t) {
  if (dragBegun) return;
  const int32_t param = paramAt(x, y);
  if (param >= 0) edit(param, kParameters[static_cast<std::size_t>(param)].defaultValue);
}

// Two notches from 0.50 give 0.52, or 0.502 with Shift; fractions of a notch count in proportion.
// Ignored during a running drag, whose gesture is still open. Non-finite notches are refused
// because clampd would let a NaN through.
void EditorView::wheel(int32_t x, int32_t y, double notches, uint32_t modifiers) {
  if (dragBegun || !std::isfinite(notches) || notches == 0.0) return;
  const int32_t param = paramAt(x, y);
  if (param < 0) return;
  const double stepSize = kWheelStep * ((modifiers & kModShift) != 0 ? kFineFactor : 1.0);
  edit(param, value(param) + notches * stepSize);
}

// A third of the width, rounded up, and at least 1: 99 gives 33, 100 gives 34, 0 gives 1.
int32_t inlineHeightFor(int32_t w) { return std::max<int32_t>(1, (w + 2) / 3); }

// A compact form of the trace, without text and measured directly in canvas pixels, since no
// editor scale applies. The plot takes the left part and a marker for the current step the strip
// at the right edge.
void paintInline(Canvas& canvas, const EditorState& state, const StepHistory& history) {
  if (canvas.width <= 0 || canvas.height <= 0) return;
  Painter p(canvas);
  const auto w = static_cast<float>(canvas.width), h = static_cast<float>(canvas.height);
  p.fillRect(0.0f, 0.0f, w, h, kBackground);
  // A fortieth of the width but at least 2 pixels: 200 wide gives 5, 60 wide gives 2.
  const float edge = std::max(2.0f, std::round(w / 40.0f));  // the current step's bar
  const Box plot{1.0f, 1.0f, w - edge - 2.0f, h - 1.0f};
  hGrid(p, plot, stepY(plot, 64), kGrid);
  const int32_t n = history.size();
  const float slot = plot.width() / StepHistory::kColumns;
  bool clipped = false;
  for (int32_t i = 0; i < n; ++i) {
    const StepHistory::Column c = history.at(i);
    const float x0 = plot.x0 + (StepHistory::kColumns - n + i) * slot;
    const int32_t lo = std::clamp(std::min(c.stepLow, c.stepHigh), 0, 127);
    const int32_t hi = std::clamp(std::max(c.stepLow, c.stepHigh), 0, 127);
    float yTop = stepY(plot, hi), yBottom = stepY(plot, lo);
    if (yBottom - yTop < 2.0f) {
      const float middle = (yTop + yBottom) * 0.5f;
      yTop = middle - 1.0f, yBottom = middle + 1.0f;
    }
    p.fillRect(x0, yBottom, x0 + slot, plot.y1, withAlpha(kAccent, 40));
    p.fillRect(x0, yTop, x0 + slot, yBottom, kAccent);
    // Peaks are linear here, so 1.0 is 0 dBFS. Only the newest 30 columns count, so the red frame
    // goes out about a second after the last peak above it; with fewer columns held, all of them
    // count.
    if (i >= n - kRecentColumns && c.outputPeak > 1.0f) clipped = true;
  }
  const int32_t step = std::clamp(stepAtLevelDb(state.live.envelopeDb, state.sens), 0, 127);
  const float y = stepY(plot, step);
  p.fillRect(w - edge, y - 1.5f, w, y + 1.5f, kAccent);
  // The live peak is tested as well, so the frame does not depend on the history already holding
  // it. It is drawn last to lie over the bars.
  if (clipped || state.live.outputPeak > 1.0f) {
    p.frameRect({0, 0, canvas.width, canvas.height}, kClip);
  }
}

}  // namespace tw::editor
