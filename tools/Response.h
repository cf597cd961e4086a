// The kernels' magnitude responses: what each kernel step of the effect
// does to the spectrum at a given sample rate, as numbers (CSV, a summary)
// and as a plot. The kernels are the plug-in's own table, built by the same
// code in kernels/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernels/KernelResponse.h"
#include "tools/Plot.h"

namespace twcli {

// Taps 0..99 of one kernel step, from the built-in kernel table.
std::vector<float> kernelTaps(int32_t step);

// |H(f)| of an FIR at frequency f and sample rate sr, in decibels:
// H(f) = sum over k of taps[k] e^(-i 2 pi f k / sr).
double magnitudeDb(const std::vector<float>& taps, double frequency, double sampleRate);

using tw::ResponsePeak;

// The highest point of the magnitude response between 10 Hz and the
// Nyquist frequency (a dense search refined by golden-section steps).
ResponsePeak responsePeak(const std::vector<float>& taps, double sampleRate);

struct ResponseTable {
  double sampleRate = 48000.0;
  std::vector<int32_t> steps;
  std::vector<double> frequencies;          // Hz, log-spaced
  std::vector<std::vector<double>> gainDb;  // [step index][frequency index]
  std::vector<ResponsePeak> peaks;          // one per step
  std::vector<std::string> labels;          // legend texts; empty: "step N"
};

// The responses of the steps at `points` log-spaced frequencies from
// lowest (Hz) to the Nyquist frequency.
ResponseTable computeResponses(const std::vector<int32_t>& steps, double sampleRate, int points,
                               double lowest);

// "frequency_hz,step_0_db,step_64_db,..." and one row per frequency.
std::string responseCsv(const ResponseTable& table);

// Gain in dB against log frequency, one curve per step, with a legend.
Figure responseFigure(const ResponseTable& table, const std::string& title, int width, int height);

// The title responseFigure gets from the response subcommand.
std::string responseTitle(double sampleRate);

struct ResponseOptions {
  std::vector<int32_t> steps;
  double sampleRate = 48000.0;
  int points = 400;
  int width = 1200, height = 750;
  std::vector<std::string> outputs;    // .png, .svg or .csv each
  std::vector<std::string> levelMaps;  // the same, for the level-to-step map
  bool quiet = false;
};

// The response subcommand: writes the outputs and prints one line per step
// (peak frequency and gain). Returns the exit status.
int runResponse(const ResponseOptions& options);

}  // namespace twcli
