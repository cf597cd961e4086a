// The two parameters as a host reaches them: the descriptor's setParameter
// and getParameter entries and the dispatcher's name, label and display
// requests, on the loaded module.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "core/ParameterText.h"
#include "tests/support/Bits.h"
#include "tests/support/TestHost.h"

using namespace twtest;
using namespace tw::vst2;

namespace {

using Limits = std::numeric_limits<float>;

constexpr size_t kBufferSize = 64;
constexpr unsigned char kCanary = 0xA5;

float floatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

float get(Instance& fx, int32_t index) { return fx->getParameter(fx.get(), index); }
void set(Instance& fx, int32_t index, float value) { fx->setParameter(fx.get(), index, value); }

// A text request into a marked buffer: the dispatcher must answer 0 and
// write at most 8 characters and the NUL.
std::string request(Instance& fx, int32_t opcode, int32_t index) {
  unsigned char buffer[kBufferSize];
  std::memset(buffer, kCanary, sizeof buffer);
  EXPECT_EQ(fx.dispatch(opcode, index, 0, buffer), 0);
  const void* nul = std::memchr(buffer, '\0', kMaxParamStrLen + 1);
  EXPECT_NE(nul, nullptr) << "opcode " << opcode << " index " << index;
  for (size_t i = kMaxParamStrLen + 1; i < kBufferSize; ++i) {
    EXPECT_EQ(buffer[i], kCanary) << "opcode " << opcode << " byte " << i;
  }
  return nul ? std::string(reinterpret_cast<const char*>(buffer)) : std::string();
}

std::string display(Instance& fx, int32_t index) { return request(fx, effGetParamDisplay, index); }

TEST(Parameters, FreshInstance) {
  Instance fx;
  ASSERT_TRUE(fx);
  EXPECT_EQ(bitsOf(get(fx, 0)), bitsOf(0.5f));
  EXPECT_EQ(bitsOf(get(fx, 1)), bitsOf(0.9f));
  EXPECT_EQ(request(fx, effGetParamName, 0), "Sens");
  EXPECT_EQ(request(fx, effGetParamName, 1), "OutVol");
  EXPECT_EQ(request(fx, effGetParamLabel, 0), "Mix");
  EXPECT_EQ(request(fx, effGetParamLabel, 1), "dB");
  EXPECT_EQ(display(fx, 0), "0.500000");
  EXPECT_EQ(display(fx, 1), "-0.91515");  // 20 log10 of the float nearest 0.9
}

TEST(Parameters, ValuesAreStoredAsGivenAndDisplayed) {
  struct Case {
    int32_t index;
    float value;
    const char* text;
  } cases[] = {
      {0, 0.7f, "0.699999"},
      {0, 1.5f, "1.500000"},  // outside 0..1: stored, not clamped
      {0, 0.0f, "0.000000"},
      {0, -0.25f, "-0.25000"},
      {0, 1e9f, "Huge!"},
      {0, Limits::quiet_NaN(), "NaN"},
      {1, 0.0f, "-oo"},
      {1, 1.0f, "0.000000"},
      {1, 0.5f, "-6.02059"},
      {1, 2.0f, "6.020599"},
      {1, -1.0f, "-oo"},
      {1, Limits::quiet_NaN(), "-oo"},
      {1, Limits::infinity(), "Huge!"},
  };
  for (const Case& c : cases) {
    Instance fx;
    const int32_t other = 1 - c.index;
    const uint32_t otherBefore = bitsOf(get(fx, other));
    set(fx, c.index, c.value);
    EXPECT_EQ(bitsOf(get(fx, c.index)), bitsOf(c.value)) << "index " << c.index;
    EXPECT_EQ(bitsOf(get(fx, other)), otherBefore) << "index " << c.index;
    EXPECT_EQ(display(fx, c.index), c.text) << "index " << c.index << " value " << c.value;
    // The module's text is the core's.
    char core[kBufferSize] = {};
    tw::formatParameterDisplay(c.index, c.value, core);
    EXPECT_EQ(display(fx, c.index), core) << "index " << c.index << " value " << c.value;
  }
}

TEST(Parameters, BitPatternsSurviveTheRoundTrip) {
  // Quiet NaNs keep their payload; signaling NaNs are left out because a
  // 32-bit x86 host receives the float result in an x87 register, which
  // quiets them on the way.
  const uint32_t patterns[] = {0x80000000u, 0x00000001u, 0x807fffffu, 0x7f7fffffu,
                               0xff800000u, 0x7fc01234u, 0xffc00001u, 0x3f800001u};
  Instance fx;
  for (uint32_t bits : patterns) {
    for (int32_t index : {0, 1}) {
      set(fx, index, floatOf(bits));
      EXPECT_EQ(bitsOf(get(fx, index)), bits) << std::hex << bits << " index " << index;
    }
  }
}

TEST(Parameters, OtherIndicesAreIgnored) {
  const int32_t indices[] = {
      2, 3, -1, -2, 1000, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
  Instance fx;
  set(fx, 0, 0.25f);
  set(fx, 1, 0.75f);
  for (int32_t index : indices) {
    set(fx, index, 0.125f);
    EXPECT_EQ(bitsOf(get(fx, index)), bitsOf(0.0f)) << "index " << index;
    for (int32_t opcode : {effGetParamLabel, effGetParamDisplay, effGetParamName}) {
      unsigned char buffer[kBufferSize];
      std::memset(buffer, kCanary, sizeof buffer);
      std::memcpy(buffer, "previous", 9);
      unsigned char before[kBufferSize];
      std::memcpy(before, buffer, sizeof buffer);
      EXPECT_EQ(fx.dispatch(opcode, index, 0, buffer), 0);
      EXPECT_EQ(std::memcmp(buffer, before, sizeof buffer), 0)
          << "opcode " << opcode << " index " << index;
    }
  }
  EXPECT_EQ(get(fx, 0), 0.25f);
  EXPECT_EQ(get(fx, 1), 0.75f);
}

}  // namespace
