// The effect's kernel step over time for a signal, worked out with the
// level follower's rules of dsp/ (the step is the effect's inner state, which
// the VST interface does not show), with the input level beside it.
#pragma once

#include <cstdint>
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
};

// Follows a signal frame by frame, in as many pieces as it comes in.
class StepTracer {
 public:
  // The follower starts as in a fresh instance: envelope 0.
  StepTracer(int sampleRate, float sens, int64_t every);
  // Interleaved frames of one (fed to both inputs) or two channels.
  void feed(const float* frames, int channels, int64_t count);
  // Closes a partly filled last window.
  void finish();

  int sampleRate() const { return rate; }
  float sens() const { return sensValue; }
  int64_t every() const { return hop; }
  const std::vector<StepRow>& rows() const { return table; }

 private:
  int rate;
  float sensValue;
  int64_t hop;
  float envelope = 0.0f;
  int64_t frame = 0;
  int64_t inWindow = 0;
  StepRow current;
  std::vector<StepRow> table;
  tw::FollowerFactors factors;
};

// "time_s,frame,step,step_min,step_max,envelope_dbfs,level_peak_dbfs" and
// one row per window.
std::string stepCsv(const StepTracer& trace);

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

// Writes the CSV and the plot of a finished trace of the input.
void writeStepOutputs(const StepOutputs& outputs, const StepTracer& trace,
                      const std::string& input);

}  // namespace twcli
