// The effect's kernel step over time for a signal, worked out with the
// level follower's rules of dsp/ (the step is the effect's inner state, which
// the VST interface does not show), with the input level beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dsp/LevelFollower.h"
#include "tools/Plot.h"

namespace twcli {

// One window of `every` frames (the last window may be shorter). Its frame,
// step and envelope are of one instant, its first frame: row 0 holds the
// step frame 0 ran at.
struct StepRow {
  int64_t frame = 0;    // the window's first frame
  int32_t step = 0;     // the step its first frame ran at
  int32_t stepMin = 0;  // lowest and highest step within the window
  int32_t stepMax = 0;
  float envelope = 0.0f;   // the follower's envelope after the window's first frame
  float levelPeak = 0.0f;  // highest follower level, the mean of |left| and |right|
  // Of a row the plot keeps for several windows: the lowest and highest
  // envelope of their first frames (both the envelope for one window).
  float envelopeMin = 0.0f;
  float envelopeMax = 0.0f;
};

// Follows a signal frame by frame, in as many pieces as it comes in. Its
// memory stays bounded however long the signal: the CSV's rows go to their
// file as they are made, and the rows kept for the plot are merged in pairs
// whenever they reach kPlotRows, so a picture holds at most that many
// (about three for each of its pixel columns).
class StepTracer {
 public:
  static constexpr size_t kPlotRows = 4096;

  // The follower starts as in a fresh instance: envelope 0.
  StepTracer(int sampleRate, float sens, int64_t every);
  ~StepTracer();
  StepTracer(StepTracer&&) noexcept;
  StepTracer& operator=(StepTracer&&) noexcept;

  // Before the first feed: opens the CSV file (an OutputFile, which appears
  // only at commitCsv) and writes its rows from then on as they are made:
  // "time_s,frame,step,step_min,step_max,envelope_dbfs,level_peak_dbfs" and
  // one row per window. Throws ToolError.
  void streamCsv(const std::string& path);
  // After finish(): puts the CSV file in place. Throws ToolError.
  void commitCsv();

  // Interleaved frames of one (fed to both inputs) or two channels.
  void feed(const float* frames, int channels, int64_t count);
  // Closes a partly filled last window.
  void finish();

  int sampleRate() const { return rate; }
  float sens() const { return sensValue; }
  int64_t every() const { return hop; }
  // The rows the plot draws: one per window, or, for a long signal, one per
  // windowsPerRow() windows (a power of two; the last row may hold fewer).
  const std::vector<StepRow>& rows() const { return table; }
  int64_t windowsPerRow() const { return span; }
  // The first frame of the last window.
  int64_t lastWindowFrame() const { return lastWindow; }

 private:
  struct Csv;

  int rate;
  float sensValue;
  int64_t hop;
  float envelope = 0.0f;
  int64_t frame = 0;
  int64_t inWindow = 0;
  StepRow current;
  std::vector<StepRow> table;
  StepRow pending;  // the windows of the plot row being filled
  int64_t inPending = 0;
  int64_t span = 1;
  int64_t lastWindow = 0;
  std::unique_ptr<Csv> csv;
  tw::FollowerFactors factors;

  void closeWindow();
};

// Two panels over time: the input level and the envelope in dBFS, and the
// kernel step (the window's lowest and highest) with the floor that "Sens"
// sets.
// "44.1 kHz, Sens 0.5": what every title of a trace says.
std::string stepTitleFacts(const StepTracer& trace);

Figure stepFigure(const StepTracer& trace, const std::string& title, int width, int height);

}  // namespace twcli

namespace twcli {

// What `render --steps` asks for.
struct StepOutputs {
  std::string csv;    // --steps FILE.csv
  std::string plot;   // --steps-plot FILE.png|svg
  int64_t every = 0;  // --steps-every FRAMES; 0: 10 ms
  bool any() const { return !csv.empty() || !plot.empty(); }
};

// Before anything is rendered: one input only, a known image extension.
// Throws ToolError.
void checkStepOutputs(const StepOutputs& outputs, size_t inputCount);

// Puts the CSV of a finished trace of the input in place and draws its
// plot.
void writeStepOutputs(const StepOutputs& outputs, StepTracer& trace, const std::string& input);

}  // namespace twcli
