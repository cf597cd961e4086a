/*
 * Evaluates how a row of FIR taps shapes the spectrum, and keeps one shared copy of the kernel
 * table to take such rows from. Everything rests on a direct sum over the taps at a single
 * frequency, with no FFT. The peak search runs that sum over a log-spaced grid, then narrows in
 * around the best grid point. Apart from the table, which is built on first use, no state is kept
 * between calls.
 */
#include "kernels/KernelResponse.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "kernels/KernelBank.h"

namespace tw {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kLowestPeakSearch = 10.0;  // Hz
}  // namespace

const float* builtKernelTable() {
  // Initialisation of a local static runs once, even if several threads make the first call
  // together. The vector is not changed afterwards, so the returned pointer stays good.
  static const std::vector<float> table = [] {
    std::vector<float> responses(kResponsesSize), kernels(kKernelTableSize, 0.0f);
    fillResponses(responses.data());
    buildKernelTable(responses.data(), kernels.data());
    return kernels;
  }();
  return table.data();
}

const float* builtKernelTaps(int32_t step) {
  // The step is not range-checked; step 3 starts at float 300.
  return builtKernelTable() + static_cast<std::ptrdiff_t>(step) * kFirLength;
}

double magnitudeDb(const float* taps, int32_t count, double frequency, double sampleRate) {
  const double w = 2.0 * kPi * frequency / sampleRate;
  double re = 0.0, im = 0.0;
  for (int32_t k = 0; k < count; ++k) {
    const double phase = w * static_cast<double>(k);
    re += taps[k] * std::cos(phase);
    im -= taps[k] * std::sin(phase);
  }
  const double power = re * re + im * im;
  // Power is the squared magnitude, hence 10 and not 20: a gain of 0.5 gives 0.25, about -6.02 dB.
  return power > 0.0 ? 10.0 * std::log10(power) : -HUGE_VAL;
}

std::vector<double> logSpacedFrequencies(double lowest, double highest, int32_t points) {
  std::vector<double> f(static_cast<std::size_t>(points));
  const double a = std::log(lowest), b = std::log(highest);
  for (int32_t i = 0; i < points; ++i) {
    // A single point would divide zero by zero, so it is handled apart. From 10 to 1000 with three
    // points gives 10, 100, 1000; lowest must be above zero for its logarithm.
    f[static_cast<std::size_t>(i)] =
        points == 1 ? highest : std::exp(a + (b - a) * i / static_cast<double>(points - 1));
  }
  if (!f.empty()) f.back() = highest;  // exactly the top, not a rounding of it
  return f;
}

ResponsePeak responsePeak(const float* taps, int32_t count, double sampleRate) {
  const std::vector<double> grid = logSpacedFrequencies(kLowestPeakSearch, sampleRate / 2.0, 2000);
  std::size_t best = 0;
  double bestDb = -HUGE_VAL;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const double db = magnitudeDb(taps, count, grid[i], sampleRate);
    if (db > bestDb) bestDb = db, best = i;
  }
  // Golden-section search between the grid's neighbours of the best point.
  double lo = grid[best > 0 ? best - 1 : 0], hi = grid[std::min(best + 1, grid.size() - 1)];
  const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
  double a = hi - ratio * (hi - lo), b = lo + ratio * (hi - lo);
  double fa = magnitudeDb(taps, count, a, sampleRate), fb = magnitudeDb(taps, count, b, sampleRate);
  for (int i = 0; i < 60 && hi - lo > 1e-6; ++i) {
    // Drops the end beyond the lower inner point. The golden ratio lets the surviving inner point
    // serve again, so each step needs one new evaluation.
    if (fa > fb) {
      hi = b, b = a, fb = fa;
      a = hi - ratio * (hi - lo);
      fa = magnitudeDb(taps, count, a, sampleRate);
    } else {
      lo = a, a = b, fa = fb;
      b = lo + ratio * (hi - lo);
      fb = magnitudeDb(taps, count, b, sampleRate);
    }
  }
  const double f = (lo + hi) / 2.0;
  const double db = magnitudeDb(taps, count, f, sampleRate);
  // The grid point wins if refinement ended lower, as it can when the peak lies right at an end of
  // the range.
  return db >= bestDb ? ResponsePeak{f, db} : ResponsePeak{grid[best], bestDb};
}

std::vector<FrequencyTick> frequencyTicks(double lowest, double highest) {
  std::vector<FrequencyTick> ticks;
  // The slack factors keep a tick at the very end of the axis: a top of 19999.9999 still gets its
  // 20k.
  for (double decade = 10.0; decade <= highest * 1.0000001; decade *= 10.0) {
    for (int m : {1, 2, 5}) {
      const double f = decade * m;
      if (f < lowest * 0.9999999 || f > highest * 1.0000001) continue;
      FrequencyTick tick{f, {}};
      // f is a whole number of hertz, or of kilohertz from 1 kHz on.
      if (f >= 1000.0) {
        std::snprintf(tick.label, sizeof tick.label, "%.0fk", f / 1000.0);
      } else {
        std::snprintf(tick.label, sizeof tick.label, "%.0f", f);
      }
      ticks.push_back(tick);
    }
  }
  return ticks;
}

}  // namespace tw
