#include "tools/StepTrace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tools/PathCheck.h"
#include "tools/TextOutput.h"
#include "tools/ToolError.h"

namespace twcli {

StepTracer::StepTracer(int sampleRate, float sens, int64_t every)
    : rate(sampleRate),
      sensValue(sens),
      hop(every > 0 ? every : std::max<int64_t>(1, std::llround(sampleRate / 100.0))),
      factors(tw::followerFactors(static_cast<float>(sampleRate))) {}

void StepTracer::feed(const float* frames, int channels, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const float left = frames[i * channels];
    const float right = channels == 2 ? frames[i * channels + 1] : left;
    envelope = tw::nextEnvelope(envelope, left, right, factors);
    const int32_t step = tw::kernelStepFor(envelope, sensValue);
    const float level = (std::fabs(left) + std::fabs(right)) / 2.0f;
    if (inWindow == 0) {
      current = StepRow{};
      current.frame = frame;
      current.stepMin = step;
      current.stepMax = step;
    }
    current.step = step;
    current.stepMin = std::min(current.stepMin, step);
    current.stepMax = std::max(current.stepMax, step);
    current.envelope = envelope;
    current.levelPeak = std::max(current.levelPeak, level);
    ++frame;
    if (++inWindow == hop) {
      table.push_back(current);
      inWindow = 0;
    }
  }
}

void StepTracer::finish() {
  if (inWindow > 0) table.push_back(current);
  inWindow = 0;
}

std::string stepCsv(const StepTracer& trace) {
  std::string text = "time_s,frame,step,step_min,step_max,envelope_dbfs,level_peak_dbfs\n";
  char line[160];
  for (const StepRow& row : trace.rows()) {
    std::snprintf(line, sizeof line, "%.6f,%lld,%d,%d,%d,%s,%s\n",
                  static_cast<double>(row.frame) / trace.sampleRate(),
                  static_cast<long long>(row.frame), row.step, row.stepMin, row.stepMax,
                  decibelText(row.envelope, 3).c_str(), decibelText(row.levelPeak, 3).c_str());
    text += line;
  }
  return text;
}

Figure stepFigure(const StepTracer& trace, const std::string& title, int width, int height) {
  constexpr double kFloorDb = -72.0;
  Figure figure;
  figure.title = title;
  figure.width = width;
  figure.height = height;
  const std::vector<StepRow>& rows = trace.rows();
  std::vector<double> time(rows.size()), level(rows.size()), envelope(rows.size()),
      low(rows.size()), high(rows.size());
  auto db = [&](float v) {
    return v > 0.0f ? std::max(kFloorDb - 6.0, 20.0 * std::log10(v)) : kFloorDb - 6.0;
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    time[i] = static_cast<double>(rows[i].frame) / trace.sampleRate();
    level[i] = db(rows[i].levelPeak);
    envelope[i] = db(rows[i].envelope);
    low[i] = rows[i].stepMin;
    high[i] = rows[i].stepMax;
  }
  const double end =
      rows.empty() ? 1.0
                   : static_cast<double>(rows.back().frame + trace.every()) / trace.sampleRate();

  Panel levels;
  levels.xLabel = "time (s)";
  levels.yLabel = "level (dBFS)";
  levels.xMin = 0.0;
  levels.xMax = end;
  levels.yMin = kFloorDb;
  levels.yMax = 6.0;
  levels.series.push_back({"input level (mean of |L| and |R|, peak per row)",
                           time,
                           level,
                           {150, 150, 150},
                           1.0,
                           false});
  levels.series.push_back({"follower envelope", time, envelope, {40, 100, 200}, 2.0, false});

  Panel steps;
  steps.xLabel = "time (s)";
  steps.yLabel = "kernel step";
  steps.xMin = 0.0;
  steps.xMax = end;
  steps.yMin = 0.0;
  steps.yMax = 132.0;
  const double floorStep = tw::kernelStepFor(0.0f, trace.sens());
  char floorLabel[80];
  std::snprintf(floorLabel, sizeof floorLabel, "floor set by Sens %.3f: step %d",
                static_cast<double>(trace.sens()), static_cast<int>(floorStep));
  steps.series.push_back(
      {floorLabel, {0.0, end}, {floorStep, floorStep}, {120, 120, 120}, 1.5, true});
  steps.series.push_back({"highest step per row", time, high, {235, 150, 20}, 2.0, false});
  steps.series.push_back({"lowest step per row", time, low, {20, 160, 150}, 1.0, false});

  figure.panels.push_back(std::move(levels));
  figure.panels.push_back(std::move(steps));
  return figure;
}

}  // namespace twcli

namespace twcli {

void checkStepOutputs(const StepOutputs& outputs, size_t inputCount) {
  if (!outputs.any()) return;
  if (inputCount != 1) {
    throw ToolError("--steps and --steps-plot trace one input file; " + std::to_string(inputCount) +
                    " were given");
  }
  if (!outputs.plot.empty()) {
    imageFormatFor(outputs.plot);
    checkOutputPath(outputs.plot);
    checkCanDraw(outputs.plot);
  }
  if (!outputs.csv.empty()) checkOutputPath(outputs.csv);
}

void writeStepOutputs(const StepOutputs& outputs, const StepTracer& trace,
                      const std::string& input) {
  if (!outputs.csv.empty()) writeTextFile(outputs.csv, stepCsv(trace));
  if (!outputs.plot.empty()) {
    char title[400];
    std::snprintf(title, sizeof title, "Tarnwhistle: kernel step over time, %s (Sens %.3f)",
                  std::filesystem::path(input).filename().string().c_str(),
                  static_cast<double>(trace.sens()));
    drawFigure(stepFigure(trace, title, 1200, 750), outputs.plot);
  }
}

}  // namespace twcli
