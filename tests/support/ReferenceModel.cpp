#include "tests/support/ReferenceModel.h"

#include <cmath>

#include "dsp/PowerOfTwo.h"

namespace twtest {

namespace {

// pow(0.5, y) and pow(2, y) with the one rounding every target agrees on
// (the C runtimes do not all round these the same way).
double powerOfHalf(double y) { return tw::powerOfTwo(-y); }
double powerOfTwo(double y) { return tw::powerOfTwo(y); }

}  // namespace

ReferenceModel::ReferenceModel(const float* kernels) : table(kernels, kernels + kTableSize) {}

void ReferenceModel::setSampleRate(float sr) {
  if (std::isfinite(sr) && sr > 0.0f) rate = sr;
}

void ReferenceModel::follow(float left, float right) {
  const double sr = rate;
  const double release = powerOfHalf(1.0 / (0.25 * sr));
  const float level = (std::fabs(left) + std::fabs(right)) / 2.0f;
  if (level > env) {
    const double e = static_cast<double>(level) * powerOfTwo(1.0 / (0.5 * sr));
    env = e > 1.0 ? 1.0f : static_cast<float>(e);
  } else {
    const double e = static_cast<double>(env) * release;
    env = e < 1e-6 ? 0.0f : static_cast<float>(e);
  }
  const double x = static_cast<double>(env) * 127.0 + static_cast<double>(sens) * 127.0;
  if (x >= 127.0) {
    step = 127;
  } else if (x > 0.0) {
    step = static_cast<int32_t>(x);
  } else {
    step = 0;  // negative or NaN "Sens"
  }
}

float ReferenceModel::fir(const float* history, double previous, bool accumulate) const {
  // Lane j sums the taps k = j, j + 4, ..., j + 96 in ascending order,
  // starting from the first tap's product.
  float lane[4];
  for (int32_t k = 0; k < kTaps; ++k) {
    const float sample = history[(newest + k) % kTaps];  // from k frames ago
    const float term = table[step + kSteps * k] * sample;
    if (k < 4) {
      lane[k] = term;
    } else {
      lane[k % 4] = lane[k % 4] + term;
    }
  }
  double y = static_cast<double>(lane[0]) + static_cast<double>(lane[1]);
  y = y + static_cast<double>(lane[2]);
  y = y + static_cast<double>(lane[3]);
  y = y * static_cast<double>(outVol);
  if (accumulate) y = y + previous;
  return static_cast<float>(y);
}

void ReferenceModel::process(const float* inL, const float* inR, float* outL, float* outR,
                             int32_t frames, bool accumulate) {
  for (int32_t i = 0; i < frames; ++i) {
    const float left = inL[i];
    const float right = inR[i];
    follow(left, right);
    newest = (newest + kTaps - 1) % kTaps;
    historyL[newest] = left;
    historyR[newest] = right;
    outL[i] = fir(historyL, accumulate ? outL[i] : 0.0, accumulate);
    outR[i] = fir(historyR, accumulate ? outR[i] : 0.0, accumulate);
  }
}

}  // namespace twtest
