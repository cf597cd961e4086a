// The display texts are the same bytes on every target. They rest on the C
// library's log10 (the decibel value: 20 log10 in double, rounded to float)
// and on floor, fmod and trunc (the digits); the last three are exact in
// any C library, log10 is not. The hashes below were taken on Linux x86-64:
//
// - the decibel value of positive floats, as float bits: every 127th of
//   them here; all of them in the disabled test (run it with
//   --gtest_also_run_disabled_tests; a few minutes under emulation). On
//   x86-64, glibc's double log10 with its FMA code masked off (as on a
//   processor without FMA) differs from the FMA one in the last bit for
//   many inputs, but not one float decibel value does; 64-bit ARM's double
//   log10 equals the FMA one bit for bit.
// - the display texts of both parameters as the loaded module writes them,
//   for every 4099th 32-bit pattern (negative values, NaNs and infinities
//   included).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "core/ParameterText.h"
#include "tests/support/TestHost.h"

using namespace twtest;

namespace {

constexpr uint64_t kFnvStart = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr uint32_t kLargestFinite = 0x7F7FFFFF;

float floatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint32_t decibelBits(uint32_t gainBits) {
  const float d = tw::gainToDecibels(floatOf(gainBits));
  uint32_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// The hash of the decibel bits of every stride-th positive finite float
// from 1 (the smallest denormal) up, in that order.
uint64_t decibelHash(uint32_t stride) {
  uint64_t h = kFnvStart;
  for (uint64_t bits = 1; bits <= kLargestFinite; bits += stride) {
    h = (h ^ decibelBits(static_cast<uint32_t>(bits))) * kFnvPrime;
  }
  return h;
}

TEST(TextIdentity, DecibelsOfEvery127thPositiveFloatAreThoseOfX86) {
  EXPECT_EQ(decibelHash(127), 0x66299B57A7BA20CDull);
}

// Every positive finite float: one hash per binade (the 255 exponents,
// denormals first), worked on several threads, then the hash of those.
TEST(TextIdentity, DISABLED_DecibelsOfEveryPositiveFloatAreThoseOfX86) {
  constexpr uint32_t kBinades = 255;
  std::vector<uint64_t> binade(kBinades);
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&binade, t, threads] {
      for (uint32_t e = t; e < kBinades; e += threads) {
        uint64_t h = kFnvStart;
        for (uint32_t m = e == 0 ? 1 : 0; m < (1u << 23); ++m) {
          h = (h ^ decibelBits((e << 23) | m)) * kFnvPrime;
        }
        binade[e] = h;
      }
    });
  }
  for (std::thread& w : workers) w.join();
  uint64_t h = kFnvStart;
  for (uint64_t b : binade) h = (h ^ b) * kFnvPrime;
  EXPECT_EQ(h, 0x43CAD65B751FEF7Bull);
}

TEST(TextIdentity, DisplayTextsOfBothParametersAreThoseOfX86) {
  Instance fx;
  ASSERT_TRUE(fx);
  uint64_t h = kFnvStart;
  for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4099) {
    for (int32_t index : {0, 1}) {
      fx->setParameter(fx.get(), index, floatOf(static_cast<uint32_t>(bits)));
      char text[tw::vst2::kMaxParamStrLen + 1] = {};
      fx.dispatch(tw::vst2::effGetParamDisplay, index, 0, text);
      for (size_t i = 0; i <= std::strlen(text); ++i) {
        h = (h ^ static_cast<unsigned char>(text[i])) * kFnvPrime;
      }
    }
  }
  EXPECT_EQ(h, 0x94E6E2DF0068652Bull);
}

}  // namespace
