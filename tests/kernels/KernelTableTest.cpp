// The kernel table as a constructed effect core holds it: steps whose
// weights are known exactly, the whole table against the reference model's
// own morph (formed exactly, where the product forms it in double), the
// facts that follow for the table's extremes and its main peak, and two
// instances holding the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/kernels/KernelTestSupport.h"
#include "tests/support/ReferenceModel.h"

namespace twtest {
namespace {

using tw::kFirLength;
using tw::kKernelTableSize;
using tw::kNumKernelSteps;

class KernelTable : public ::testing::Test {
 protected:
  std::unique_ptr<tw::EffectCore> fx = newCore();
  float kernel(int32_t s, int32_t k) const { return kernelTap(*fx, s, k); }
  BuiltInResponses responses;
  float response(int32_t r, int32_t k) const { return responses.tap(r, k); }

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

TEST_F(KernelTable, WholeTableMatchesTheModelsMorph) {
  const std::vector<float> expected = ReferenceModel::morphedKernels();
  ASSERT_EQ(expected.size(), static_cast<size_t>(kKernelTableSize));
  for (int32_t s = 0; s < kNumKernelSteps; ++s) {
    for (int32_t k = 0; k < kFirLength; ++k) {
      ASSERT_EQ(bitsOf(kernel(s, k)), bitsOf(expected[kFirLength * s + k]))
          << "step " << s << " tap " << k;
    }
  }
}

TEST_F(KernelTable, ExtremesOfTheTableAreAtStep127) {
  int32_t maxAt = 0, minAt = 0;
  const float* table = fx->kernelTable();
  for (int32_t i = 1; i < kKernelTableSize; ++i) {
    if (table[i] > table[maxAt]) maxAt = i;
    if (table[i] < table[minAt]) minAt = i;
  }
  EXPECT_EQ(maxAt, kFirLength * 127 + 29);
  EXPECT_EQ(minAt, kFirLength * 127 + 21);
  // Each extreme occurs once.
  for (int32_t i = 0; i < kKernelTableSize; ++i) {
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
  const auto other = newCore();
  EXPECT_EQ(std::memcmp(fx->kernelTable(), other->kernelTable(), sizeof(float) * kKernelTableSize),
            0);
}

}  // namespace
}  // namespace twtest
