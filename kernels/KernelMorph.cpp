// The kernel morph: 128 steps that blend, segment by segment, from half of
// response 0 up to and past half of response 4.
#include "kernels/KernelBank.h"

namespace tw {

namespace {

// One segment blends its lower response into its upper one over the steps
// first..last. The weights at u = step - first are (divisor - u) * factor on
// the lower and u * factor on the upper response; factor is the double
// nearest to 1 / divisor. Three divisors differ from the segment's length:
// segment 0 stops at 49/60 of response 1, segments 2 and 3 run past their
// upper response (to weights 1.5 and 1.4, with the lower one negative).
struct MorphSegment {
  int32_t first;
  int32_t last;
  int32_t lower;
  int32_t upper;
  float divisor;
  double factor;
};

constexpr MorphSegment kSegments[] = {
    {0, 49, 0, 1, 60.0f, 1.0 / 60.0},
    {50, 71, 1, 2, 22.0f, 1.0 / 22.0},
    {72, 84, 2, 3, 8.0f, 0.125},
    {85, 127, 3, 4, 30.0f, 1.0 / 30.0},
};

static_assert(kSegments[0].first == 0 && kSegments[3].last == kNumKernelSteps - 1);

constexpr float kHalf = 0.5f;  // every kernel is half the blend

}  // namespace

void buildKernelTable(const float* responses, float* kernels) {
  for (const MorphSegment& seg : kSegments) {
    const float* lower = responses + seg.lower * kIrCapacity;
    const float* upper = responses + seg.upper * kIrCapacity;
    for (int32_t s = seg.first; s <= seg.last; ++s) {
      const float u = static_cast<float>(s - seg.first);
      // The weights are formed in double and used rounded to float.
      const float wLo = static_cast<float>(static_cast<double>(seg.divisor - u) * seg.factor);
      const float wHi = static_cast<float>(static_cast<double>(u) * seg.factor);
      float* row = kernels + kFirLength * s;
      for (int32_t k = 0; k < kFirLength; ++k) {
        // == 0.5 * (upper * wHi + lower * wLo), products and sum in double,
        // rounded to float once.
        const double blend =
            static_cast<double>(upper[k]) * wHi + static_cast<double>(lower[k]) * wLo;
        row[k] = static_cast<float>(kHalf * blend);
      }
    }
  }
}

}  // namespace tw
