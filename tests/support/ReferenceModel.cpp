#include "tests/support/ReferenceModel.h"

#include <cmath>
#include <limits>

#include "kernels/KernelBank.h"
#include "platform/Architecture.h"

namespace twtest {

namespace {

// A binary floating-point type of 113 significant bits, for values the
// model needs far more exactly than a double holds.
#if TW_ARCH_AARCH64
using Quad = long double;  // IEEE binary128 on 64-bit ARM
#else
using Quad = __float128;
#endif

// ln 2 = 2 atanh(1/3) = 2 (x + x^3/3 + x^5/5 + ...) with x = 1/3, to the
// last bit of a Quad.
Quad ln2() {
  const Quad x = Quad(1) / 3;
  const Quad x2 = x * x;
  Quad power = x;
  Quad sum = 0;
  for (int k = 1; k < 160; k += 2) {
    sum += power / k;
    power *= x2;
  }
  return 2 * sum;
}

// The built-in responses, the data the morph blends.
std::vector<float> responses() {
  std::vector<float> r(tw::kResponsesSize);
  tw::fillResponses(r.data());
  return r;
}

}  // namespace

double ReferenceModel::powerOfTwo(double y) {
  if (std::isnan(y)) return y;
  if (y > 1100.0) return std::numeric_limits<double>::infinity();
  if (y < -1100.0) return 0.0;
  // 2^y = 2^n e^(f ln 2) with n the integer nearest to y, by the exponential
  // series in Quad; 2^n is exact there, and the one rounding to double
  // comes last (a subnormal result included).
  static const Quad kLn2 = ln2();
  const double n = std::nearbyint(y);
  const Quad t = (Quad(y) - Quad(n)) * kLn2;
  Quad term = 1;
  Quad sum = 1;
  for (int k = 1; k < 40; ++k) {  // |t| <= 0.35: the terms fall below 2^-130
    term = term * t / k;
    sum += term;
  }
  Quad scale = 1;
  Quad factor = n < 0 ? Quad(0.5) : Quad(2);
  for (long m = std::lround(std::fabs(n)); m > 0; m >>= 1) {
    if (m & 1) scale *= factor;
    factor *= factor;
  }
  return static_cast<double>(sum * scale);
}

std::vector<float> ReferenceModel::morphedKernels() {
  // Step 0 is half of response 0; the steps then blend, segment by segment,
  // response r into r + 1 with the weights (N - u) / N and u / N, u counted
  // from the segment's first step. Each weight is (N - u) or u times the
  // double nearest to 1 / N, rounded to float; each entry is
  // 0.5 (upper x wHi + lower x wLo) rounded to float once (here formed
  // exactly, in Quad).
  struct Segment {
    int32_t first;
    int32_t last;
    int32_t lower;  // the upper response is lower + 1
    int32_t divisor;
  };
  constexpr Segment kSegments[] = {
      {0, 49, 0, 60}, {50, 71, 1, 22}, {72, 84, 2, 8}, {85, 127, 3, 30}};
  const std::vector<float> r = responses();
  std::vector<float> table(kTableSize);
  for (const Segment& seg : kSegments) {
    const double d = 1.0 / seg.divisor;
    const float* lower = r.data() + tw::kIrCapacity * seg.lower;
    const float* upper = r.data() + tw::kIrCapacity * (seg.lower + 1);
    for (int32_t s = seg.first; s <= seg.last; ++s) {
      const int32_t u = s - seg.first;
      const float wLo = static_cast<float>(static_cast<double>(seg.divisor - u) * d);
      const float wHi = static_cast<float>(static_cast<double>(u) * d);
      for (int32_t k = 0; k < kTaps; ++k) {
        const Quad blend = Quad(upper[k]) * Quad(wHi) + Quad(lower[k]) * Quad(wLo);
        table[kTaps * s + k] = static_cast<float>(Quad(0.5) * blend);
      }
    }
  }
  return table;
}

ReferenceModel::ReferenceModel() : table(morphedKernels()) {}

ReferenceModel::ReferenceModel(const float* kernels) : table(kernels, kernels + kTableSize) {}

double ReferenceModel::power(int32_t factor, double y) {
  if (y != lastExponent[factor]) {
    lastExponent[factor] = y;
    lastPower[factor] = powerOfTwo(y);
  }
  return lastPower[factor];
}

void ReferenceModel::setSampleRate(float sr) {
  if (std::isfinite(sr) && sr > 0.0f) rate = sr;
}

void ReferenceModel::follow(float left, float right) {
  // The release factor halves the envelope every quarter second, the attack
  // factor doubles a level every half second: 0.5^(1 / (0.25 sr)) and
  // 2^(1 / (0.5 sr)).
  const double sr = rate;
  const double release = power(0, -(1.0 / (0.25 * sr)));
  const float level = (std::fabs(left) + std::fabs(right)) / 2.0f;
  if (level > env) {
    const double e = static_cast<double>(level) * power(1, 1.0 / (0.5 * sr));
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
    const float term = table[kTaps * step + k] * sample;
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
