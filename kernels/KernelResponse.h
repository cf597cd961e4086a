// What a kernel step does to the spectrum: the magnitude response of its
// taps at a sample rate, its highest point, and the frequency ticks a
// response plot is read by. The command line's plots and the editor both
// take their curves from here.
#pragma once

#include <cstdint>
#include <vector>

namespace tw {

// The kernel table of the built-in responses (kKernelTableSize floats, the
// layout of KernelBank.h), built on the first call and kept. [any thread]
const float* builtKernelTable();

// The taps of one step of builtKernelTable(); step must be 0..kNumKernelSteps-1.
const float* builtKernelTaps(int32_t step);

// |H(f)| of an FIR of count taps at frequency f and sample rate sr, in
// decibels: H(f) = sum over k of taps[k] e^(-i 2 pi f k / sr). -inf where
// the response is exactly zero.
double magnitudeDb(const float* taps, int32_t count, double frequency, double sampleRate);

struct ResponsePeak {
  double frequency = 0.0;  // Hz
  double gainDb = 0.0;
};

// The highest point of the magnitude response between 10 Hz and the
// Nyquist frequency (a dense search refined by golden-section steps).
ResponsePeak responsePeak(const float* taps, int32_t count, double sampleRate);

// points frequencies from lowest to highest, evenly spaced on a log scale;
// the last is highest exactly.
std::vector<double> logSpacedFrequencies(double lowest, double highest, int32_t points);

// The labelled ticks of a frequency axis from lowest to highest (Hz): 10,
// 20, 50 times the powers of ten, labelled "20", "500", "1k", "20k".
struct FrequencyTick {
  double frequency;
  char label[8];
};
std::vector<FrequencyTick> frequencyTicks(double lowest, double highest);

}  // namespace tw
