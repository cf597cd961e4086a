#include "tools/StepTrace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "kernels/KernelBank.h"
#include "tools/AtomicFile.h"
#include "tools/PathCheck.h"
#include "tools/TextOutput.h"
#include "tools/ToolError.h"

namespace twcli {

// The CSV file and the text not yet written to it.
struct StepTracer::Csv {
  explicit Csv(const std::string& path) : file(path) {}
  OutputFile file;
  std::string text;
  void flush() {
    file.write(text.data(), text.size());
    text.clear();
  }
};

// With `every` at zero or below, a window is a hundredth of a second, rounded to whole frames and
// at least one: 441 frames at 44100 Hz, 221 at 22050 Hz (220.5 rounded up).
StepTracer::StepTracer(int sampleRate, float sens, int64_t every)
    : rate(sampleRate),
      sensValue(sens),
      hop(every > 0 ? every : std::max<int64_t>(1, std::llround(sampleRate / 100.0))),
      factors(tw::followerFactors(static_cast<float>(sampleRate))) {}

StepTracer::~StepTracer() = default;
StepTracer::StepTracer(StepTracer&&) noexcept = default;
StepTracer& StepTracer::operator=(StepTracer&&) noexcept = default;

void StepTracer::streamCsv(const std::string& path) {
  csv = std::make_unique<Csv>(path);
  csv->text = "time_s,frame,step,step_min,step_max,envelope_dbfs,level_peak_dbfs\n";
}

void StepTracer::commitCsv() {
  if (!csv) return;
  csv->flush();
  csv->file.commit();
  csv.reset();
}

// A window is complete: its CSV row, and its place in the plot's rows.
void StepTracer::closeWindow() {
  lastWindow = current.frame;
  if (csv) {
    char line[160];
    const int n = std::snprintf(
        line, sizeof line, "%.6f,%lld,%d,%d,%d,%s,%s\n", static_cast<double>(current.frame) / rate,
        static_cast<long long>(current.frame), current.step, current.stepMin, current.stepMax,
        decibelText(current.envelope, 3).c_str(), decibelText(current.levelPeak, 3).c_str());
    csv->text.append(line,
                     static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
    if (csv->text.size() >= (size_t{1} << 16)) csv->flush();
  }
  current.envelopeMin = current.envelopeMax = current.envelope;
  if (inPending == 0) {
    pending = current;
  } else {
    pending.stepMin = std::min(pending.stepMin, current.stepMin);
    pending.stepMax = std::max(pending.stepMax, current.stepMax);
    pending.levelPeak = std::max(pending.levelPeak, current.levelPeak);
    pending.envelopeMin = std::min(pending.envelopeMin, current.envelope);
    pending.envelopeMax = std::max(pending.envelopeMax, current.envelope);
  }
  if (++inPending < span) return;
  table.push_back(pending);
  inPending = 0;
  if (table.size() < kPlotRows) return;
  // Full: every two rows become one, of twice the windows.
  for (size_t i = 0; i < table.size() / 2; ++i) {
    StepRow merged = table[2 * i];
    const StepRow& next = table[2 * i + 1];
    merged.stepMin = std::min(merged.stepMin, next.stepMin);
    merged.stepMax = std::max(merged.stepMax, next.stepMax);
    merged.levelPeak = std::max(merged.levelPeak, next.levelPeak);
    merged.envelopeMin = std::min(merged.envelopeMin, next.envelopeMin);
    merged.envelopeMax = std::max(merged.envelopeMax, next.envelopeMax);
    table[i] = merged;
  }
  table.resize(table.size() / 2);
  span *= 2;
}

void StepTracer::feed(const float* frames, int channels, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const float left = frames[i * channels];
    const float right = channels == 2 ? frames[i * channels + 1] : left;
    envelope = tw::nextEnvelope(envelope, left, right, factors);
    const int32_t step = tw::kernelStepFor(envelope, sensValue);
    const float level = (std::fabs(left) + std::fabs(right)) / 2.0f;
    // A row holds the instant of its first frame (its time, the step that
    // frame ran at, the envelope after it) and the range of its frames.
    if (inWindow == 0) {
      current = StepRow{};
      current.frame = frame;
      current.step = step;
      current.envelope = envelope;
      current.stepMin = step;
      current.stepMax = step;
    }
    current.stepMin = std::min(current.stepMin, step);
    current.stepMax = std::max(current.stepMax, step);
    current.levelPeak = std::max(current.levelPeak, level);
    ++frame;
    if (++inWindow == hop) {
      closeWindow();
      inWindow = 0;
    }
  }
}

void StepTracer::finish() {
  if (inWindow > 0) closeWindow();
  inWindow = 0;
  if (inPending > 0) table.push_back(pending);
  inPending = 0;
}

std::string stepTitleFacts(const StepTracer& trace) {
  return shortNumber(trace.sampleRate() / 1000.0) + " kHz, Sens " + shortNumber(trace.sens());
}

Figure stepFigure(const StepTracer& trace, const std::string& title, int width, int height) {
  constexpr double kFloorDb = -70.0;
  Figure figure;
  figure.title = title;
  figure.width = width;
  figure.height = height;
  const std::vector<StepRow>& rows = trace.rows();
  std::vector<double> time(rows.size()), level(rows.size()), low(rows.size()), high(rows.size());
  // The envelope of one instant per window; where a row holds several
  // windows, its lowest and highest, one above the other.
  const bool merged = trace.windowsPerRow() > 1;
  std::vector<double> envelopeTime, envelope;
  envelopeTime.reserve(rows.size() * (merged ? 2 : 1));
  envelope.reserve(envelopeTime.capacity());
  // Silence below the floor, where the plot draws it on the floor.
  auto db = [&](float v) { return v > 0.0f ? 20.0 * std::log10(v) : kFloorDb - 1.0; };
  for (size_t i = 0; i < rows.size(); ++i) {
    time[i] = static_cast<double>(rows[i].frame) / trace.sampleRate();
    level[i] = db(rows[i].levelPeak);
    low[i] = rows[i].stepMin;
    high[i] = rows[i].stepMax;
    envelopeTime.push_back(time[i]);
    envelope.push_back(db(merged ? rows[i].envelopeMin : rows[i].envelope));
    if (merged) {
      envelopeTime.push_back(time[i]);
      envelope.push_back(db(rows[i].envelopeMax));
    }
  }
  const double end = rows.empty() ? 1.0
                                  : static_cast<double>(trace.lastWindowFrame() + trace.every()) /
                                        trace.sampleRate();

  // "in each 10 ms" for the windows of the rows.
  // Two digits: 220 frames at 44.1 kHz are "5 ms", not "4.989 ms".
  const double windowMs = 1000.0 * static_cast<double>(trace.every()) / trace.sampleRate();
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.2g", windowMs);
  const std::string window =
      trace.every() == 1 ? "at each frame" : "in each " + std::string(ms) + " ms";

  Panel levels;
  levels.xLabel = "time (s)";
  levels.yLabel = "level (dBFS)";
  levels.xMin = 0.0;
  levels.xMax = end;
  levels.yMin = kFloorDb;
  // Up to a little above full scale, or above the 10 dB beyond it that the
  // loudest value reaches: no empty room above the signal, and a signal at
  // full scale clear of the frame.
  double loudest = kFloorDb;
  for (const std::vector<double>* values : {&level, &envelope}) {
    for (double v : *values) {
      if (std::isfinite(v)) loudest = std::max(loudest, v);
    }
  }
  levels.yStep = 10.0;
  levels.yMax = std::max(0.0, std::ceil(loudest / levels.yStep) * levels.yStep) + 3.0;
  levels.series.push_back(
      {"input level, peak " + window, time, level, {150, 150, 150}, 1.0, false});
  levels.series.push_back(
      {"follower envelope", envelopeTime, envelope, {40, 100, 200}, 2.0, false});

  Panel steps;
  steps.xLabel = "time (s)";
  steps.yLabel = "kernel step";
  steps.xMin = 0.0;
  steps.xMax = end;
  // A little room below step 0, so that a floor at step 0 shows above the
  // frame; the axis ends at the highest step.
  steps.yMin = -4.0;
  steps.yMax = 131.0;
  steps.yStep = 16.0;
  steps.yTicks = stepAxisTicks(tw::kNumKernelSteps - 1, 16);
  const double floorStep = tw::kernelStepFor(0.0f, trace.sens());
  const std::string floorLabel = "floor set by Sens " + shortNumber(trace.sens()) + ": step " +
                                 std::to_string(static_cast<int>(floorStep));
  steps.series.push_back(
      {floorLabel, {0.0, end}, {floorStep, floorStep}, {120, 120, 120}, 1.5, true});
  steps.series.push_back({"highest step " + window, time, high, {235, 150, 20}, 2.0, false});
  steps.series.push_back({"lowest step " + window, time, low, {20, 160, 150}, 1.0, false});

  figure.panels.push_back(std::move(levels));
  figure.panels.push_back(std::move(steps));
  return figure;
}

}  // namespace twcli

namespace twcli {

void checkStepOutputs(const StepOutputs& outputs, size_t inputCount) {
  if (!outputs.any()) return;
  if (inputCount != 1) {
    throw ToolError("--steps-csv and --steps-plot trace one input file; " +
                    std::to_string(inputCount) + " were given");
  }
  if (!outputs.plot.empty()) {
    if (outputs.plot == "-" || namedDescriptor(outputs.plot) >= 0) {
      throw UsageError("--steps-plot draws into a file named .png or .svg, not into " +
                       std::string(outputs.plot == "-" ? "standard output" : outputs.plot));
    }
    imageFormatFor(outputs.plot);
    checkOutputPath(outputs.plot);
    checkCanDraw(outputs.plot);
  }
  if (!outputs.csv.empty()) checkOutputPath(outputs.csv);
}

void writeStepOutputs(const StepOutputs& outputs, StepTracer& trace, const std::string& input) {
  if (!outputs.csv.empty()) trace.commitCsv();
  if (!outputs.plot.empty()) {
    const std::string name = input == "-" ? std::string("standard input")
                                          : std::filesystem::path(input).filename().string();
    drawFigure(
        stepFigure(trace,
                   "Tarnwhistle: kernel step over time, " + name + ", " + stepTitleFacts(trace),
                   1200, 750),
        outputs.plot);
  }
}

}  // namespace twcli
