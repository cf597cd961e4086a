// The kernel table as a constructed instance holds it: steps whose weights
// are known exactly, the whole table against a direct computation of the
// morph, the facts that follow for the table's extremes and its main peak,
// and the rows the build must leave alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/kernels/KernelTestSupport.h"

namespace twtest {
namespace {

using tw::kFirLength;
using tw::kIrCapacity;
using tw::kKernelTableSize;
using tw::kNumKernelSteps;

class KernelTable : public ::testing::Test {
 protected:
  std::unique_ptr<tw::LevelConvolver> fx = newConvolver();
  float kernel(int32_t s, int32_t k) const { return kernelTap(*fx, s, k); }
  float response(int32_t r, int32_t k) const { return responseTap(*fx, r, k); }

  // Step s must be 0.5 * (wHi * upper + wLo * lower), products and sum in
  // double, rounded to float once.
  void expectBlend(int32_t s, int32_t lower, float wLo, int32_t upper, float wHi) const {
    for (int32_t k = 0; k < kFirLength; ++k) {
      const double blend = static_cast<double>(response(upper, k)) * wHi +
                           static_cast<double>(response(lower, k)) * wLo;
      const auto expected = static_cast<float>(0.5 * blend);
      ASSERT_EQ(bitsOf(kernel(s, k)), bitsOf(expected)) << "step " << s << " tap " << k;
    }
  }
};

TEST_F(KernelTable, SegmentStartsAndPureStepsAreHalfTheirResponse) {
  const struct {
    int32_t step;
    int32_t response;
  } kCases[] = {{0, 0}, {50, 1}, {72, 2}, {80, 3}, {85, 3}, {115, 4}};
  for (const auto& c : kCases) {
    for (int32_t k = 0; k < kFirLength; ++k) {
      ASSERT_EQ(bitsOf(kernel(c.step, k)), bitsOf(0.5f * response(c.response, k)))
          << "step " << c.step << " tap " << k;
    }
  }
  for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(kernel(0, k), 0.0f) << "tap " << k;
}

TEST_F(KernelTable, StepsWithKnownWeights) {
  // Both weights exactly 0.5 in the middle of each segment's divisor.
  expectBlend(30, 0, 0.5f, 1, 0.5f);
  expectBlend(61, 1, 0.5f, 2, 0.5f);
  expectBlend(76, 2, 0.5f, 3, 0.5f);
  expectBlend(100, 3, 0.5f, 4, 0.5f);
  // The last steps of segments that end short of or beyond their upper
  // response: the floats nearest 11/60 and 49/60, -0.5 and 1.5, -0.4 and 1.4.
  expectBlend(49, 0, 0x1.777778p-3f, 1, 0x1.a22222p-1f);
  expectBlend(84, 2, -0.5f, 3, 1.5f);
  expectBlend(127, 3, -0.4f, 4, 1.4f);
}

// The morph written out step by step: which segment, its position u, its
// weights (N - u) * d and u * d rounded to float, then each tap.
std::vector<float> directMorph(const float* responses) {
  std::vector<float> table(kNumKernelSteps * kFirLength);
  for (int32_t s = 0; s < kNumKernelSteps; ++s) {
    int32_t lower, first;
    double n, d;
    if (s < 50) {
      lower = 0, first = 0, n = 60.0, d = 1.0 / 60.0;
    } else if (s < 72) {
      lower = 1, first = 50, n = 22.0, d = 1.0 / 22.0;
    } else if (s < 85) {
      lower = 2, first = 72, n = 8.0, d = 1.0 / 8.0;
    } else {
      lower = 3, first = 85, n = 30.0, d = 1.0 / 30.0;
    }
    const double u = s - first;
    const auto wLo = static_cast<float>((n - u) * d);
    const auto wHi = static_cast<float>(u * d);
    for (int32_t k = 0; k < kFirLength; ++k) {
      const double lo = responses[lower * kIrCapacity + k];
      const double hi = responses[(lower + 1) * kIrCapacity + k];
      table[s + kNumKernelSteps * k] = static_cast<float>(0.5 * (hi * wHi + lo * wLo));
    }
  }
  return table;
}

TEST_F(KernelTable, WholeTableMatchesTheMorphWrittenOut) {
  const std::vector<float> expected = directMorph(fx->core().responseTable());
  for (int32_t k = 0; k < kFirLength; ++k) {
    for (int32_t s = 0; s < kNumKernelSteps; ++s) {
      const int32_t i = s + kNumKernelSteps * k;
      ASSERT_EQ(bitsOf(fx->core().kernelTable()[i]), bitsOf(expected[i]))
          << "step " << s << " tap " << k;
    }
  }
}

TEST_F(KernelTable, ExtremesOfTheTableAreAtStep127) {
  int32_t maxAt = 0, minAt = 0;
  const float* table = fx->core().kernelTable();
  for (int32_t i = 1; i < kNumKernelSteps * kFirLength; ++i) {
    if (table[i] > table[maxAt]) maxAt = i;
    if (table[i] < table[minAt]) minAt = i;
  }
  EXPECT_EQ(maxAt, 127 + kNumKernelSteps * 29);
  EXPECT_EQ(minAt, 127 + kNumKernelSteps * 21);
  // Each extreme occurs once.
  for (int32_t i = 0; i < kNumKernelSteps * kFirLength; ++i) {
    if (i != maxAt) {
      EXPECT_LT(table[i], table[maxAt]) << i;
    }
    if (i != minAt) {
      EXPECT_GT(table[i], table[minAt]) << i;
    }
  }
}

TEST_F(KernelTable, MainPeakGrowsWithTheStepExceptWhereSegmentFourStartsOver) {
  for (int32_t s = 0; s + 1 < kNumKernelSteps; ++s) {
    const float here = std::fabs(kernel(s, 21));
    const float next = std::fabs(kernel(s + 1, 21));
    if (s == 84) {
      EXPECT_LT(next, here) << "step 85 falls back to half of response 3";
    } else {
      EXPECT_GT(next, here) << "step " << s + 1;
    }
  }
}

TEST_F(KernelTable, TwoInstancesHoldBitIdenticalKernels) {
  const auto other = newConvolver();
  // Rows 100..199 are reserved and left undefined: compare the built rows.
  EXPECT_EQ(std::memcmp(fx->core().kernelTable(), other->core().kernelTable(),
                        sizeof(float) * kNumKernelSteps * kFirLength),
            0);
}

TEST_F(KernelTable, BuildWritesOnlyTheRowsBelowFirLength) {
  constexpr uint32_t kMarker = 0x7fa5a5a5u;  // a NaN no arithmetic produces
  float marker;
  std::memcpy(&marker, &kMarker, sizeof marker);
  std::vector<float> table(kKernelTableSize, marker);
  tw::buildKernelTable(fx->core().responseTable(), table.data(), kFirLength);
  for (int32_t i = 0; i < kKernelTableSize; ++i) {
    if (i < kNumKernelSteps * kFirLength) {
      ASSERT_EQ(bitsOf(table[i]), bitsOf(fx->core().kernelTable()[i])) << i;
    } else {
      ASSERT_EQ(bitsOf(table[i]), kMarker) << "row " << i / kNumKernelSteps;
    }
  }
}

}  // namespace
}  // namespace twtest
