/*
 * Turns chosen kernel steps into frequency responses and writes them as CSV text or plots, with a
 * printed summary of the peaks. runResponse drives the rest: it checks every output path first,
 * then has computeResponses fill one table, which responseCsv and responseFigure only read. In
 * that table the steps, gain curves and peaks are parallel lists, so index i must mean the same
 * step in each. The level map takes a separate route and uses neither the chosen steps nor the
 * sample rate.
 */
#include "tools/Response.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/Parameters.h"
#include "kernels/KernelBank.h"
#include "kernels/KernelResponse.h"
#include "tools/LevelMap.h"
#include "tools/PathCheck.h"
#include "tools/TextOutput.h"
#include "tools/ToolError.h"

namespace twcli {

namespace {

bool isCsvPath(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // The cast to unsigned char matters because std::tolower is undefined for negative values, which
  // a plain char can hold for non-ASCII bytes.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".csv";
}

}  // namespace

std::vector<float> kernelTaps(int32_t step) {
  // Checked before the table is asked for a row, since the copy below reads tw::kFirLength floats
  // from the pointer it gets.
  if (step < 0 || step > tw::kNumKernelSteps - 1) {
    throw ToolError("kernel step " + std::to_string(step) + " is outside 0..127");
  }
  const float* row = tw::builtKernelTaps(step);
  return std::vector<float>(row, row + tw::kFirLength);
}

double magnitudeDb(const std::vector<float>& taps, double frequency, double sampleRate) {
  return tw::magnitudeDb(taps.data(), static_cast<int32_t>(taps.size()), frequency, sampleRate);
}

ResponsePeak responsePeak(const std::vector<float>& taps, double sampleRate) {
  return tw::responsePeak(taps.data(), static_cast<int32_t>(taps.size()), sampleRate);
}

ResponseTable computeResponses(const std::vector<int32_t>& steps, double sampleRate, int points,
                               double lowest) {
  // Written as a negated comparison so that NaN is refused too: NaN <= 0.0 would be false and let
  // it through.
  if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) throw ToolError("bad sample rate");
  if (points < 2) throw ToolError("need at least two frequencies");
  ResponseTable table;
  table.sampleRate = sampleRate;
  table.steps = steps;
  table.frequencies = tw::logSpacedFrequencies(lowest, sampleRate / 2.0, points);
  for (int32_t step : steps) {
    // Throws for a step out of range, so one bad step abandons the whole table. The taps are
    // fetched once and serve both the curve and the peak.
    const std::vector<float> taps = kernelTaps(step);
    std::vector<double> db(table.frequencies.size());
    for (size_t i = 0; i < db.size(); ++i)
      db[i] = magnitudeDb(taps, table.frequencies[i], sampleRate);
    table.gainDb.push_back(std::move(db));
    // The peak has its own search instead of being picked from db, so it can lie between two grid
    // frequencies and above every value of the curve.
    table.peaks.push_back(responsePeak(taps, sampleRate));
  }
  return table;
}

std::string responseCsv(const ResponseTable& table) {
  std::string text = "frequency_hz";
  for (int32_t step : table.steps) text += ",step_" + std::to_string(step) + "_db";
  text += "\n";
  char cell[48];
  for (size_t i = 0; i < table.frequencies.size(); ++i) {
    std::snprintf(cell, sizeof cell, "%.4f", table.frequencies[i]);
    text += cell;
    for (const std::vector<double>& db : table.gainDb) {
      // A gain of zero has no finite decibel value. The fixed text keeps the spelling the same
      // everywhere, as printf may write infinity in more than one way.
      if (std::isfinite(db[i])) {
        std::snprintf(cell, sizeof cell, ",%.6f", db[i]);
      } else {
        std::snprintf(cell, sizeof cell, ",-inf");
      }
      text += cell;
    }
    text += "\n";
  }
  return text;
}

std::string responseTitle(double sampleRate) {
  char title[160];
  std::snprintf(title, sizeof title,
                "Tarnwhistle: magnitude response of the kernel steps, %s kHz, OutVol 0 dB",
                shortNumber(sampleRate / 1000.0).c_str());
  return title;
}

Figure responseFigure(const ResponseTable& table, const std::string& title, int width, int height) {
  Figure figure;
  figure.title = title;
  figure.width = width;
  figure.height = height;
  Panel panel;
  panel.xLabel = "frequency (Hz)";
  panel.yLabel = "gain (dB)";
  panel.logX = true;
  // Needs at least one frequency; computeResponses guarantees two or more.
  panel.xMin = table.frequencies.front();
  panel.xMax = table.frequencies.back();
  // The range covers every curve, from a little above the highest peak
  // down to the lowest point, but for notches deeper than 100 dB below the
  // top (drawn on the floor, which the axis then names).
  double top = -HUGE_VAL, bottom = HUGE_VAL;
  for (const ResponsePeak& p : table.peaks) top = std::max(top, p.gainDb);
  for (const std::vector<double>& db : table.gainDb) {
    for (double v : db) {
      // A single -inf would otherwise pull bottom, and the axis range with it, to minus infinity.
      if (std::isfinite(v)) bottom = std::min(bottom, v);
    }
  }
  // The step is chosen from a provisional range in multiples of 6 dB, then the limits are rounded
  // to that step. With top 3.2 and bottom -57 the range is 6 - (-60) = 66 dB.
  panel.yStep = decibelStep(std::ceil((top + 2.0) / 6.0) * 6.0 - std::floor(bottom / 6.0) * 6.0);
  panel.yMax = std::ceil((top + 2.0) / panel.yStep) * panel.yStep;
  // With a yStep of 6 and yMax of 6, a lowest point of -130 would give -132, so the limit of -94
  // wins.
  panel.yMin = std::max(std::floor(bottom / panel.yStep) * panel.yStep, panel.yMax - 100.0);
  for (size_t i = 0; i < table.steps.size(); ++i) {
    Series s;
    char label[64];
    std::snprintf(label, sizeof label, "step %d", table.steps[i]);
    s.label = i < table.labels.size() ? table.labels[i] : label;
    s.x = table.frequencies;
    s.y = table.gainDb[i];
    // Colour by step, or by rank where the curves have labels of their own.
    const double rank =
        table.steps.size() > 1 ? static_cast<double>(i) / (table.steps.size() - 1) : 0.0;
    // Step 0 gets 0 and the highest step 1, so a step keeps its colour whichever others are drawn.
    // Three labelled curves get 0, 0.5 and 1; a lone one gets 0, avoiding 0/0.
    s.colour = rampColour(table.labels.empty()
                              ? table.steps[i] / static_cast<double>(tw::kNumKernelSteps - 1)
                              : rank);
    panel.series.push_back(std::move(s));
  }
  figure.panels.push_back(std::move(panel));
  return figure;
}

int runResponse(const ResponseOptions& options) {
  std::vector<int32_t> steps = options.steps;
  // Every 16th step, ending at 127 because 128 is out of range.
  if (steps.empty()) steps = {0, 16, 32, 48, 64, 80, 96, 112, 127};
  for (const std::vector<std::string>* list : {&options.outputs, &options.levelMaps}) {
    for (const std::string& out : *list) {
      if (out == "-") {
        throw UsageError(
            "response writes files, each of the kind its extension names; - (standard output) "
            "is none: name a .png, .svg or .csv file");
      }
      if (!isImagePath(out) && !isCsvPath(out)) {
        throw UsageError("cannot tell what to write into " + out + " (give it .png, .svg or .csv)");
      }
      checkOutputPath(out);
      if (isImagePath(out)) checkCanDraw(out);
    }
  }
  // No output written over another.
  std::vector<FileUse> uses;
  for (const std::string& out : options.outputs) uses.push_back({out, "-o " + out, true, {}});
  for (const std::string& out : options.levelMaps) {
    uses.push_back({out, "--level-map " + out, true, {}});
  }
  // Both lists go into one check, so a name shared by -o and --level-map is caught as well.
  checkFileUses(uses);
  const ResponseTable table = computeResponses(steps, options.sampleRate, options.points, 20.0);
  for (const std::string& out : options.outputs) {
    if (isImagePath(out)) {
      drawFigure(
          responseFigure(table, responseTitle(options.sampleRate), options.width, options.height),
          out);
    } else {
      writeTextFile(out, responseCsv(table));
    }
  }
  if (!options.levelMaps.empty()) {
    const LevelMap map = computeLevelMap();
    for (const std::string& out : options.levelMaps) {
      if (isImagePath(out)) {
        drawFigure(levelMapFigure(map, options.width, options.height), out);
      } else {
        writeTextFile(out, levelMapCsv(map));
      }
    }
  }
  if (!options.quiet) {
    // The curves leave OutVol out, so the summary gives its default in decibels for the reader to
    // add.
    const float outVol = tw::kParameters[tw::kParamOutVol].defaultValue;
    std::printf("Kernel responses at %g Hz (OutVol 0 dB; the default OutVol %g is %.1f dB):\n",
                options.sampleRate, outVol, 20.0 * std::log10(outVol));
    for (size_t i = 0; i < steps.size(); ++i) {
      std::printf("  step %3d: peak %+6.2f dB at %7.1f Hz\n", steps[i], table.peaks[i].gainDb,
                  table.peaks[i].frequency);
    }
    for (const std::string& out : options.outputs) std::printf("  wrote %s\n", out.c_str());
    for (const std::string& out : options.levelMaps) std::printf("  wrote %s\n", out.c_str());
  }
  return 0;
}

}  // namespace twcli
