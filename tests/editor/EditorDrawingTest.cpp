// The editor drawn headless at fixed states, checked by what a reader takes
// from the picture: where the marker sits, how far a knob's arc reaches,
// where the response peaks, which texts show, what the trace and the
// meters cover. Expected positions come from the axes' ranges and the
// effect's published rules, computed here on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "core/EffectCore.h"
#include "kernels/KernelBank.h"
#include "tests/editor/EditorImage.h"
#include "tests/editor/EditorScenes.h"

namespace {

using tw::editor::Box;
using tw::editor::EditorState;
using tw::editor::EditorView;
using tw::editor::layoutFor;
using namespace tw::editor::look;
using twtest::Image;

// The drawing tests send no pointer input, so the view only needs a handler to be built with, and
// its edits can be dropped.
struct Ignore : tw::editor::EditHandler {
  void beginEdit(int32_t) override {}
  void performEdit(int32_t, float) override {}
  void endEdit(int32_t) override {}
};

// The step the follower picks for a linear envelope: 127 (envelope + sens),
// truncated, at most 127.
int32_t expectedStep(double envelopeDb, float sens) {
  // The envelope is narrowed to float before the sum is taken in double, which can decide the step
  // when the product lies right at a whole number. At -20 dBFS and Sens 0.5 this is 127 * 0.6 =
  // 76.2, so step 76.
  const double x =
      127.0 * (static_cast<float>(std::pow(10.0, envelopeDb / 20.0)) + static_cast<double>(sens));
  // Capped before the cast: 0 dBFS with Sens 0.5 would otherwise give 190.
  return x >= 127.0 ? 127 : static_cast<int32_t>(x);
}

// One peak value fills both of the snapshot's last two arguments; a test that needs the input and
// output peaks to differ overwrites state.live afterwards.
EditorState stateWith(float sens, float outVol, double rate, double envelopeDb,
                      double outputPeak = 0.5) {
  return EditorState{sens, outVol, rate,
                     twtest::snapshotAt(envelopeDb, sens, 1, outputPeak, outputPeak)};
}

struct DrawnEditor {
  Ignore ignore;
  EditorView view{ignore};
  Image image;
  void draw(const EditorState& state, double scale = 1.0) {
    // The scale goes first because paintView takes the image size from the view's current width
    // and height.
    view.setScale(scale);
    view.update(state);
    image = twtest::paintView(view);
  }
};

TEST(EditorDrawing, SizeFollowsTheContentScale) {
  Ignore ignore;
  EditorView view(ignore);
  EXPECT_EQ(view.width(), EditorView::kBaseWidth);
  EXPECT_EQ(view.height(), EditorView::kBaseHeight);
  view.setScale(1.5);
  EXPECT_EQ(view.width(), 1140);
  EXPECT_EQ(view.height(), 630);
  view.setScale(std::nan(""));  // ignored
  EXPECT_EQ(view.width(), 1140);
}

TEST(EditorDrawing, MarkerSitsAtTheEnvelopeOnTheLevelMap) {
  const struct {
    double envelopeDb;
    float sens;
    double scale;
  } cases[] = {{-30.0, 0.5f, 1.0},  {-12.0, 0.25f, 1.0}, {-6.0, 0.1f, 1.0},
               {-48.0, 0.75f, 1.0}, {-3.0, 0.0f, 2.0},   {-20.0, 0.4f, 1.25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.envelopeDb << " dBFS, Sens " << c.sens << ", scale " << c.scale);
    DrawnEditor e;
    e.draw(stateWith(c.sens, 0.9f, 48000.0, c.envelopeDb), c.scale);
    const Box plot = layoutFor(c.scale).mapPlot;
    // The level axis runs from -60 to 0 dBFS, so -30 dBFS lies halfway across.
    const double x = plot.x0 + (c.envelopeDb + 60.0) / 60.0 * plot.width();
    // Step 0 is at the bottom edge and 127 at the top, and canvas y grows downwards, hence the
    // subtraction. At -30 dBFS and Sens 0.5 the step is 67, as 127 * 0.5316 = 67.5.
    const double y = plot.y1 - expectedStep(c.envelopeDb, c.sens) / 127.0 * plot.height();
    const twtest::PixelStats marker = twtest::pixelsOf(e.image, plot, kAccent);
    ASSERT_GT(marker.count, 10);
    EXPECT_NEAR(marker.meanX, x, 1.0);
    EXPECT_NEAR(marker.meanY, y, 1.0);
    // A disc, not a scatter: everything of the marker's colour is near it.
    EXPECT_LE(marker.maxX - marker.minX, 12.0 * c.scale);
    EXPECT_LE(marker.maxY - marker.minY, 12.0 * c.scale);
  }
}

TEST(EditorDrawing, KnobArcReachesTheValue) {
  for (float sens : {0.0f, 0.2f, 0.5f, 0.85f, 1.0f}) {
    for (float outVol : {0.0f, 0.6f, 1.0f}) {
      SCOPED_TRACE(testing::Message() << "Sens " << sens << ", OutVol " << outVol);
      DrawnEditor e;
      e.draw(stateWith(sens, outVol, 48000.0, -40.0));
      const tw::editor::Layout l = layoutFor(1.0);
      const float values[2] = {sens, outVol};
      for (int param = 0; param < 2; ++param) {
        const tw::editor::Knob& k = l.knobs[param];
        // The middle of the ring at a share of the 270-degree sweep.
        auto pixelAt = [&](double share) {
          // Angle 0 points straight up and grows clockwise, as the sine moves x to the right and
          // the cosine is taken off y.
          const double a = kKnobStart + share * (kKnobEnd - kKnobStart);
          return e.image.at(static_cast<int32_t>(std::floor(k.cx + k.radius * std::sin(a))),
                            static_cast<int32_t>(std::floor(k.cy - k.radius * std::cos(a))));
        };
        for (double share = 0.02; share < 1.0; share += 0.04) {
          // At Sens 0.5 this drops only the sample at 0.50, while 0.46 must be kAccent and 0.54
          // kTrack; at 0 and 1 it drops the outermost sample.
          if (std::abs(share - values[param]) < 0.03) continue;  // the arc's end
          EXPECT_EQ(pixelAt(share), share < values[param] ? kAccent : kTrack)
              << "param " << param << " at " << share;
        }
      }
    }
  }
}

// The highest point of the response of the core's kernel for a step, on a
// dense grid and then to a hundredth of a hertz.
struct Peak {
  double frequency, gainDb;
};
constexpr double kPi = 3.14159265358979323846;
Peak peakOfCoreKernel(int32_t step, double rate) {
  static tw::EffectCore core;
  const float* taps = core.kernelTable() + step * tw::kFirLength;
  // Magnitude in dB of the taps' Fourier sum at f hertz; a sum of magnitude 1 gives 0 dB.
  auto gain = [&](double f) {
    std::complex<double> sum = 0.0;
    for (int k = 0; k < tw::kFirLength; ++k)
      sum += static_cast<double>(taps[k]) * std::polar(1.0, -2.0 * kPi * f * k / rate);
    return 20.0 * std::log10(std::abs(sum));
  };
  double best = 10.0, bestGain = gain(best);
  // Growing by a factor spaces the grid evenly on a log axis, about 3,900 points at 48 kHz. It has
  // to land on the right lobe, because the refinement below moves less than 0.4 percent away from
  // it.
  for (double f = 10.0; f < rate / 2.0; f *= 1.002) {
    const double g = gain(f);
    if (g > bestGain) best = f, bestGain = g;
  }
  for (double d = best * 0.002; d > 0.01; d /= 2.0) {
    // Both candidates are computed before the loop starts, so the second is best - d from the old
    // best even if the first was just taken. From 1000 Hz the first round tries 1002 and 998.
    for (double next : {best + d, best - d}) {
      const double g = gain(next);
      if (g > bestGain) best = next, bestGain = g;
    }
  }
  return {best, gain(best)};
}

TEST(EditorDrawing, ResponseCurvePeaksAtTheStepsPeak) {
  const struct {
    int32_t step;
    double rate;
  } cases[] = {{0, 48000.0}, {48, 44100.0}, {96, 48000.0}, {127, 96000.0}, {127, 48000.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << " at " << c.rate << " Hz");
    DrawnEditor e;
    // With silence in, the step is Sens's alone: 127 sens, truncated.
    const float sens = c.step == 127 ? 1.0f : (c.step + 0.5f) / 127.0f;
    // The half added to c.step keeps 127 sens midway between whole numbers: step 48 gives 48.5.
    // The -120 dBFS envelope adds only about 0.0001 to that, so truncation still yields 48. Step
    // 127 uses Sens 1, since 127.5 / 127 would exceed the range.
    e.draw(stateWith(sens, 0.9f, c.rate, -120.0));
    const Peak peak = peakOfCoreKernel(c.step, c.rate);
    const Box plot = layoutFor(1.0).responsePlot;
    // The topmost pixel of the current curve's colour.
    const twtest::PixelStats curve = twtest::pixelsOf(e.image, plot, kAccent);
    ASSERT_GT(curve.count, 100);
    const twtest::PixelStats top = twtest::pixelsOf(
        e.image, Box{plot.x0, static_cast<float>(curve.minY), plot.x1, curve.minY + 1.0f}, kAccent);
    // Inverts the log frequency axis, which runs from 20 Hz to half the sample rate: at 48 kHz the
    // middle of the plot is 20 * sqrt(1200), about 693 Hz.
    const double shownHz =
        20.0 * std::pow(c.rate / 2.0 / 20.0, (top.meanX - plot.x0) / plot.width());
    EXPECT_NEAR(std::log(shownHz / peak.frequency), 0.0, 0.05) << shownHz << " Hz drawn";
    // The gain axis spans -48 to +12 dB, so 0 dB sits at four fifths of the height.
    const double y = plot.y1 - (peak.gainDb + 48.0) / 60.0 * plot.height();
    EXPECT_NEAR(curve.minY, y - 3.5, 2.0);  // the peak's dot is 3.5 pixels in radius
    // The corner text names the step and its peak.
    char text[64];
    // The format has to match the editor's character for character, as the text is compared as
    // pixels: 1234 Hz reads "1.23 kHz" and 440 Hz reads "440 Hz".
    if (peak.frequency >= 1000.0) {
      std::snprintf(text, sizeof text, "step %d: %.2f kHz, %+.1f dB", c.step,
                    peak.frequency / 1000.0, peak.gainDb);
    } else {
      std::snprintf(text, sizeof text, "step %d: %.0f Hz, %+.1f dB", c.step, peak.frequency,
                    peak.gainDb);
    }
    EXPECT_TRUE(twtest::find(e.image, twtest::textAlone(text, kLabelSize, kAccent, kPanel)))
        << text;
  }
}

TEST(EditorDrawing, ShowsTheHostsDisplayTexts) {
  const struct {
    float sens, outVol;
    double rate;
    const char* sensText;
    // The digits are cut, not rounded: a gain of 0.5 is -6.0205999 dB and shows as -6.02059. A
    // gain of 0 has no finite level and shows as -oo.
    const char* outVolText;
    const char* rateText;
  } cases[] = {{0.5f, 0.9f, 48000.0, "0.500000", "-0.91515 dB", "48 kHz"},
               {0.25f, 0.5f, 44100.0, "0.250000", "-6.02059 dB", "44.1 kHz"},
               {1.0f, 0.0f, 96000.0, "1.000000", "-oo dB", "96 kHz"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sensText);
    DrawnEditor e;
    e.draw(stateWith(c.sens, c.outVol, c.rate, -40.0));
    EXPECT_TRUE(twtest::find(e.image, twtest::textAlone(c.sensText, kValueSize, kText, kPanel)));
    EXPECT_TRUE(twtest::find(e.image, twtest::textAlone(c.outVolText, kValueSize, kText, kPanel)));
    EXPECT_TRUE(
        twtest::find(e.image, twtest::textAlone(c.rateText, kLabelSize, kDimText, kBackground)));
  }
  // The search finds only what is drawn.
  DrawnEditor e;
  e.draw(stateWith(0.25f, 0.9f, 48000.0, -40.0));
  EXPECT_FALSE(twtest::find(e.image, twtest::textAlone("0.500000", kValueSize, kText, kPanel)));
}

TEST(EditorDrawing, TraceCoversTheHistorysSteps) {
  const struct {
    int32_t low, high, columns;
  } cases[] = {{20, 90, 150}, {60, 60, 30}, {0, 127, 75}, {100, 110, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << " for " << c.columns);
    Ignore ignore;
    EditorView view(ignore);
    EditorState state = stateWith(0.5f, 0.9f, 48000.0, -40.0);
    for (int32_t i = 0; i < c.columns; ++i) {
      state.live = twtest::snapshot(-40.0, c.low, c.high, 0.01, 0.01, static_cast<uint32_t>(i + 1));
      view.update(state);
      view.update(state);  // the same call again adds no column
    }
    EXPECT_EQ(view.history().size(), c.columns);
    const Image image = twtest::paintView(view);
    const Box plot = layoutFor(1.0).tracePlot;
    const twtest::PixelStats trace = twtest::pixelsOf(image, plot, kAccent);
    ASSERT_GT(trace.count, 0);
    const double top = plot.y1 - c.high / 127.0 * plot.height();
    const double bottom = plot.y1 - c.low / 127.0 * plot.height();
    const double middle = (top + bottom) / 2.0;
    // A range of steps with no height is still drawn two pixels thick: for 60..60 top equals
    // bottom, and the trace must reach one pixel either side of it.
    EXPECT_NEAR(trace.minY, std::min(top, middle - 1.0), 1.0);
    EXPECT_NEAR(trace.maxY + 1, std::max(bottom, middle + 1.0), 1.0);
    // Newest on the right: the held columns fill the right end.
    EXPECT_NEAR(trace.maxX + 1, plot.x1, 1.0);
    // The plot is 150 columns wide: 75 columns reach back to its middle, 150 to its left edge.
    EXPECT_NEAR(trace.minX, plot.x1 - c.columns * plot.width() / 150.0, 1.0);
  }
}

TEST(EditorDrawing, MetersShowThePeaksAndTheOutputsClipping) {
  const struct { double inDb, outDb; } cases[] = {{-12.0, -24.0}, {-30.0, 3.0}, {0.0, -6.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inDb << " in, " << c.outDb << " out");
    DrawnEditor e;
    EditorState state = stateWith(0.5f, 0.9f, 48000.0, -20.0);
    state.live.inputPeak = static_cast<float>(std::pow(10.0, c.inDb / 20.0));
    state.live.outputPeak = static_cast<float>(std::pow(10.0, c.outDb / 20.0));
    e.draw(state);
    const tw::editor::Layout l = layoutFor(1.0);
    // The meter scale runs from -60 to +12 dB, so 0 dB lies at five sixths of the bar.
    auto meterEnd = [](const Box& bar, double db) {
      return bar.x0 + (db + 60.0) / 72.0 * bar.width();
    };
    const twtest::PixelStats in = twtest::pixelsOf(e.image, l.inMeter, kReference);
    ASSERT_GT(in.count, 0);
    EXPECT_NEAR(in.maxX + 1, meterEnd(l.inMeter, std::min(c.inDb, 0.0)), 1.5);
    const twtest::PixelStats red = twtest::pixelsOf(e.image, l.outMeter, kClip);
    if (c.outDb > 0.0) {
      ASSERT_GT(red.count, 0);
      // The red part starts at 0 dB rather than at the bar's left end, so an output of +3 dB is
      // red from 60/72 to 63/72 of the width.
      EXPECT_NEAR(red.minX, meterEnd(l.outMeter, 0.0), 2.0);
      EXPECT_NEAR(red.maxX + 1, meterEnd(l.outMeter, c.outDb) + 1.0, 1.5);  // with the held peak
    } else {
      EXPECT_EQ(red.count, 0);
      const twtest::PixelStats out = twtest::pixelsOf(e.image, l.outMeter, kReference);
      EXPECT_NEAR(out.maxX + 1, meterEnd(l.outMeter, c.outDb), 1.5);
    }
    // The held output peak as a number, red when it clipped.
    char held[32];
    std::snprintf(held, sizeof held, "%+.1f dBFS", c.outDb);
    EXPECT_TRUE(twtest::find(
        e.image, twtest::textAlone(held, kLabelSize, c.outDb > 0.0 ? kClip : kText, kPanel)))
        << held;
  }
}

TEST(EditorDrawing, InlineDisplayShowsTheCurrentStepAndClipping) {
  const struct {
    int32_t width;
    double envelopeDb;
    float sens;
    double outputPeak;
  } cases[] = {{80, -20.0, 0.5f, 0.5}, {140, -6.0, 0.2f, 1.4}, {200, -60.0, 0.9f, 0.9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    tw::editor::StepHistory history;
    EditorState state = stateWith(c.sens, 0.9f, 48000.0, c.envelopeDb, c.outputPeak);
    for (uint32_t i = 1; i <= 40; ++i) {
      state.live.sequence = i;
      history.push(state.live);
    }
    const int32_t h = tw::editor::inlineHeightFor(c.width);
    EXPECT_NEAR(h, c.width / 3.0, 1.0);
    Image image = twtest::blankImage(c.width, h, 0);
    tw::editor::Canvas canvas = image.canvas();
    tw::editor::paintInline(canvas, state, history);
    // The current step: a bar at the right edge.
    const twtest::PixelStats edge =
        twtest::pixelsOf(image, Box{c.width - 2.0f, 1.0f, c.width - 1.0f, h - 1.0f}, kAccent);
    // The box searched is the one-pixel column inside the right border, without the top and bottom
    // rows, because the border itself turns kClip on clipping.
    ASSERT_GT(edge.count, 0);
    // Steps are spread over the h - 2 rows between the borders. With h = 27 and step 76 the bar's
    // middle is at 26 - 76 / 127 * 25, about 11.0.
    const double y = (h - 1.0) - expectedStep(c.envelopeDb, c.sens) / 127.0 * (h - 2.0);
    EXPECT_NEAR(edge.meanY, y, 1.0);
    const bool clipped = c.outputPeak > 1.0;
    // Comparing the two truth values also fails a border that is red without clipping.
    EXPECT_EQ(image.at(0, 0) == kClip, clipped);
    EXPECT_EQ(image.at(c.width / 2, h - 1) == kClip, clipped);
  }
}

}  // namespace
