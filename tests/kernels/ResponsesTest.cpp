// The five built-in responses as the instance builds its kernels from them: the grid
// every value lies on, the taps whose values are fixed, and the shape that
// all five share (pre-ringing, main peak, sign turns, decaying lobes).
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/kernels/KernelTestSupport.h"

namespace twtest {
namespace {

using tw::kFirLength;
using tw::kIrCapacity;
using tw::kNumResponses;

// n / 32768 written with six significant digits, halves rounded away from
// zero, as "<mantissa>e<exponent>". |n| / 32768 is exactly |n| * 5^15
// * 10^-15, so the digits are an integer and the rounding is exact.
std::string gridDecimal(int32_t n) {
  // Zero returns early because the arithmetic below would spell it "0e-15".
  if (n == 0) return "0";
  // Widened before the multiplication, since n = 32768 already gives 10^15. For a non-zero n the
  // product has at least 11 digits, so the cut to six digits does take place.
  uint64_t digits = static_cast<uint64_t>(std::abs(n)) * 30517578125ull;  // 5^15
  int exponent = -15;
  int length = static_cast<int>(std::to_string(digits).size());
  if (length > 6) {
    uint64_t scale = 1;
    for (int i = 6; i < length; ++i) scale *= 10;
    const uint64_t rest = digits % scale;
    digits /= scale;
    exponent += length - 6;
    // For n = 1 the product 30517578125 is split by scale 10^5 into 305175 and rest 78125; twice
    // the rest exceeds the scale, so the result is 305176e-10.
    if (2 * rest >= scale) ++digits;  // a half goes away from zero
    // Rounding 999999 up gives a seventh digit; dividing by ten is exact here, and the exponent
    // makes up for it.
    if (digits == 1000000) {
      digits /= 10;
      ++exponent;
    }
  }
  return (n < 0 ? "-" : "") + std::to_string(digits) + "e" + std::to_string(exponent);
}

// The float nearest to that decimal (from_chars rounds correctly).
float gridFloat(int32_t n) {
  const std::string text = gridDecimal(n);
  float value = 0.0f;
  // On an error from_chars leaves value alone, so a failed parse is recorded and 0 is returned.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(result.ec, std::errc()) << text;
  return value;
}

TEST(GridDecimal, RoundsToSixDigitsWithHalvesAwayFromZero) {
  struct Case {
    int32_t n;
    const char* decimal;
    float value;
  };
  // 32 and -64 are exact halves at the seventh digit: rounding them to even
  // would give 0.000976562 and -0.00195312, other floats.
  const Case kCases[] = {
      {0, "0", 0.0f},
      {1, "305176e-10", 0.0000305176f},
      {5, "152588e-9", 0.000152588f},
      {32, "976563e-9", 0.000976563f},
      {-64, "-195313e-8", -0.00195313f},
      {2048, "625000e-7", 0.0625f},
      {-24703, "-753876e-6", -0.753876f},
      {32768, "100000e-5", 1.0f},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(gridDecimal(c.n), c.decimal) << c.n;
    EXPECT_EQ(bitsOf(gridFloat(c.n)), bitsOf(c.value)) << c.n;
  }
}

// GoogleTest builds a new fixture for each test, so each starts from freshly filled responses.
// signOf gives 0 for a zero of either sign.
class Responses : public ::testing::Test {
 protected:
  BuiltInResponses responses;
  float at(int32_t r, int32_t k) const { return responses.tap(r, k); }
  static int signOf(float x) { return (x > 0.0f) - (x < 0.0f); }
};

TEST_F(Responses, EveryStoredValueIsAWholeStepOfTheGridInSixDigits) {
  for (int32_t r = 0; r < kNumResponses; ++r) {
    for (int32_t k = 0; k < kIrCapacity; ++k) {
      const float v = at(r, k);
      // lround has no defined result for NaN or infinity, so such a value must end the test first.
      ASSERT_TRUE(std::isfinite(v)) << "response " << r << " tap " << k;
      // Scaling by a power of two is exact in double, and at these magnitudes the six-digit
      // rounding moves a value by far less than half a step, so lround recovers the step:
      // 0.000152588f times 32768 is about 5.000004, hence n = 5.
      const auto n = static_cast<int32_t>(std::lround(static_cast<double>(v) * 32768.0));
      EXPECT_EQ(bitsOf(v), bitsOf(gridFloat(n)))
          << "response " << r << " tap " << k << ": " << v << " is not " << gridDecimal(n);
    }
  }
}

TEST_F(Responses, FixedTapsHoldTheirValues) {
  struct Row {
    int32_t tap;
    float values[kNumResponses];
  };
  const Row kRows[] = {
      {0, {0.0f, 0.0f, -0.000274658f, -0.000518799f, -0.000732422f}},
      {1, {0.0f, 0.000183105f, 0.000366211f, 0.000671387f, 0.00088501f}},
      {2, {0.0f, -0.000152588f, -0.000457764f, -0.000823975f, -0.00106812f}},
      {3, {0.0f, 0.000305176f, 0.000579834f, 0.00100708f, 0.0012207f}},
      {4, {0.0f, -0.000274658f, -0.000701904f, -0.0012207f, -0.0015564f}},
      {5, {0.000152588f, 0.000396729f, 0.000823975f, 0.00140381f, 0.00164795f}},
      {6, {-0.000152588f, -0.000427246f, -0.00100708f, -0.00170898f, -0.00201416f}},
      {7, {0.000213623f, 0.000579834f, 0.00115967f, 0.00189209f, 0.00210571f}},
      {8, {-0.000213623f, -0.000640869f, -0.00143433f, -0.0022583f, -0.00250244f}},
      {9, {0.000274658f, 0.000823975f, 0.00161743f, 0.00250244f, 0.00262451f}},
      {10, {-0.000305176f, -0.00088501f, -0.00195313f, -0.00292969f, -0.00299072f}},
      {11, {0.000396729f, 0.00115967f, 0.00219727f, 0.00320435f, 0.00302124f}},
      {19, {0.00241089f, 0.00793457f, 0.0124512f, 0.0129395f, 0.00430298f}},
      {20, {-0.00680542f, -0.0233459f, -0.036438f, -0.0430298f, -0.033905f}},
      {21, {-0.0345154f, -0.0977478f, -0.230225f, -0.456543f, -0.753876f}},
      {22, {-0.024231f, -0.0679016f, -0.162048f, -0.336823f, -0.621918f}},
      {23, {-0.0269165f, -0.0756836f, -0.159485f, -0.269836f, -0.369507f}},
      {24, {-0.0256653f, -0.068573f, -0.140167f, -0.215027f, -0.223389f}},
      {99, {0.00759888f, -0.00588989f, -0.0371399f, -0.00521851f, -0.000610352f}},
  };
  for (const Row& row : kRows) {
    for (int32_t r = 0; r < kNumResponses; ++r) {
      // Comparing bits means that a zero in the table stands for +0; a stored -0 would fail.
      EXPECT_EQ(bitsOf(at(r, row.tap)), bitsOf(row.values[r]))
          << "response " << r << " tap " << row.tap;
    }
  }
}

TEST_F(Responses, ZeroOnlyBeforeTheFirstNonZeroTap) {
  const int32_t kFirstNonZero[kNumResponses] = {5, 1, 0, 0, 0};
  for (int32_t r = 0; r < kNumResponses; ++r) {
    for (int32_t k = 0; k < kFirLength; ++k) {
      // Comparing two truth values tests both directions: response 1 must be zero at tap 0 and
      // non-zero from tap 1 up to kFirLength - 1. The sign-turn test relies on this, as a lone
      // zero would count as two turns.
      EXPECT_EQ(at(r, k) == 0.0f, k < kFirstNonZero[r]) << "response " << r << " tap " << k;
    }
  }
}

TEST_F(Responses, PreRingingFlipsSignAtEveryTapAndStaysSmall) {
  for (int32_t r = 0; r < kNumResponses; ++r) {
    for (int32_t k = 0; k <= 20; ++k) {
      if (at(r, k) == 0.0f) continue;  // before the first non-zero tap
      EXPECT_EQ(signOf(at(r, k)), k % 2 == 1 ? 1 : -1) << "response " << r << " tap " << k;
      // Tap 20 still follows the alternating signs but already leads into the main peak: response
      // 3 holds -0.0430298 there, beyond the bound, while its tap 19 at 0.0129395 just fits.
      if (k <= 19) {
        EXPECT_LT(std::fabs(at(r, k)), 0.013f) << "response " << r << " tap " << k;
      }
    }
  }
}

TEST_F(Responses, MainPeakAtTap21IsNegativeAndTheLargestMagnitude) {
  for (int32_t r = 0; r < kNumResponses; ++r) {
    EXPECT_LT(at(r, 21), 0.0f) << "response " << r;
    for (int32_t k = 0; k < kIrCapacity; ++k) {
      if (k != 21) {
        EXPECT_LT(std::fabs(at(r, k)), std::fabs(at(r, 21))) << r << " tap " << k;
      }
    }
  }
}

// Row r lists the taps whose sign differs from that of the tap before. Response 0 stays negative
// from the peak to tap 49 and is positive from tap 50 on. The ringing test takes the same rows as
// its lobe borders.
const std::vector<int32_t> kSignTurns[kNumResponses] = {
    {50}, {37, 70}, {31, 52, 72, 93}, {27, 42, 56, 70, 84, 98}, {26, 36, 46, 57, 67, 78, 88, 99},
};

TEST_F(Responses, SignTurnsAfterTheMainPeakAreExactlyTheListedOnes) {
  for (int32_t r = 0; r < kNumResponses; ++r) {
    EXPECT_LT(at(r, 20), 0.0f) << "response " << r;
    std::vector<int32_t> turns;
    // The first pair compared is taps 21 and 22. A turn at tap 21 itself is ruled out by the check
    // on tap 20 above together with the main-peak test, which holds tap 21 negative.
    for (int32_t k = 22; k < kFirLength; ++k) {
      if (signOf(at(r, k - 1)) != signOf(at(r, k))) turns.push_back(k);
    }
    EXPECT_EQ(turns, kSignTurns[r]) << "response " << r;
  }
}

TEST_F(Responses, LargestPositiveValueAndItsTap) {
  struct Peak {
    float value;
    int32_t tap;
  };
  // Each of these taps lies in the lobe that the first sign turn opens: for response 4, tap 29
  // falls between the turns at 26 and 36.
  const Peak kPeaks[kNumResponses] = {
      {0.0273438f, 76}, {0.0641479f, 52}, {0.12854f, 40}, {0.233856f, 33}, {0.376526f, 29}};
  for (int32_t r = 0; r < kNumResponses; ++r) {
    EXPECT_EQ(bitsOf(at(r, kPeaks[r].tap)), bitsOf(kPeaks[r].value)) << "response " << r;
    for (int32_t k = 0; k < kIrCapacity; ++k) {
      if (k != kPeaks[r].tap) {
        EXPECT_LT(at(r, k), kPeaks[r].value) << r << " tap " << k;
      }
    }
  }
}

TEST_F(Responses, AllValuesWithinTheLoudestPeaks) {
  for (int32_t r = 0; r < kNumResponses; ++r) {
    for (int32_t k = 0; k < kIrCapacity; ++k) {
      // Both limits are values of response 4, at taps 21 and 29, so the comparisons must admit
      // equality.
      EXPECT_GE(at(r, k), -0.753876f) << r << " tap " << k;
      EXPECT_LE(at(r, k), 0.376526f) << r << " tap " << k;
    }
  }
}

// After the main peak each response rings as a decaying oscillation: every
// lobe between two sign turns (from tap 23 on, past the converter's ripple
// right behind the peak) rises to one extremum and falls again, and each
// lobe's extremum is smaller than the one before.
TEST_F(Responses, RingingIsADecayingOscillationWithSmoothLobes) {
  for (int32_t r = 0; r < kNumResponses; ++r) {
    // Neighbouring bounds enclose one lobe, the upper bound excluded: response 0 gives {21, 50,
    // kFirLength}, hence two lobes.
    std::vector<int32_t> bounds = {21};
    bounds.insert(bounds.end(), kSignTurns[r].begin(), kSignTurns[r].end());
    bounds.push_back(kFirLength);
    float previousPeak = INFINITY;
    for (size_t lobe = 0; lobe + 1 < bounds.size(); ++lobe) {
      float peak = 0.0f;
      for (int32_t k = bounds[lobe]; k < bounds[lobe + 1]; ++k) {
        peak = std::fmax(peak, std::fabs(at(r, k)));
      }
      EXPECT_LT(peak, previousPeak) << "response " << r << " lobe " << lobe;
      previousPeak = peak;
      bool falling = false;
      // The first pair is taps 23 and 24, or the first two taps of a later lobe, so no pair
      // crosses a sign turn. Starting at the peak would fail: response 0 drops to 0.024231 at tap
      // 22 and rises to 0.0269165 at tap 23.
      for (int32_t k = std::max(bounds[lobe], 23) + 1; k < bounds[lobe + 1]; ++k) {
        const float step = std::fabs(at(r, k)) - std::fabs(at(r, k - 1));
        if (step < 0.0f) falling = true;
        // Equal neighbours are accepted on either side of the extremum.
        EXPECT_FALSE(falling && step > 0.0f) << "response " << r << " rises again at tap " << k;
      }
    }
  }
}

TEST_F(Responses, EveryFillGivesTheSameBits) {
  const BuiltInResponses other;
  // The second object runs its own fill, so a tap that came out differently on a repeated fill
  // would show here.
  EXPECT_EQ(
      std::memcmp(responses.taps.data(), other.taps.data(), sizeof(float) * tw::kResponsesSize), 0);
}

}  // namespace
}  // namespace twtest
