// The display-text rules of the core (core/ParameterText.h), which every
// format shows: a number in eight characters, and a gain in decibels. Every
// expected text below was worked out by hand from the exact decimal value of
// the float: the digits are truncated, never rounded, and a number always
// has eight characters. The VST 2.x base class's float2string and dB2string
// are held to the core's texts.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/ParameterText.h"
#include "core/Parameters.h"
#include "vst2/AudioEffect.h"

namespace {

using Limits = std::numeric_limits<float>;

constexpr size_t kCanarySize = 32;
constexpr unsigned char kCanary = 0xA5;

// Runs one text method on a buffer filled with a marker and checks that it
// wrote a NUL-terminated text of at most 8 characters and nothing past the
// ninth byte.
template <typename Method>
std::string formatted(Method method, float value) {
  unsigned char buffer[kCanarySize];
  std::memset(buffer, kCanary, sizeof buffer);
  method(value, reinterpret_cast<char*>(buffer));
  const void* nul = std::memchr(buffer, '\0', tw::vst2::kMaxParamStrLen + 1);
  EXPECT_NE(nul, nullptr) << "no NUL within 9 bytes for " << value;
  for (size_t i = tw::vst2::kMaxParamStrLen + 1; i < kCanarySize; ++i) {
    EXPECT_EQ(buffer[i], kCanary) << "byte " << i << " written for " << value;
  }
  return nul ? std::string(reinterpret_cast<const char*>(buffer)) : std::string();
}

struct Case {
  float value;
  const char* text;
};

class TextFormat : public ::testing::Test {
 protected:
  static std::string plain(float value) { return formatted(tw::formatFloat8, value); }
  static std::string decibels(float value) {
    return formatted([](float v, char* t) { tw::formatDecibels(v, t); }, value);
  }
};

TEST_F(TextFormat, PlainNumbersHaveEightCharactersWithTruncatedFraction) {
  const Case cases[] = {
      {0.0f, "0.000000"},
      {-0.0f, "0.000000"},  // no sign for negative zero
      {0.5f, "0.500000"},
      {1.0f, "1.000000"},
      {0.7f, "0.699999"},         // 0.699999988...
      {0.9f, "0.899999"},         // 0.899999976...
      {0.1f, "0.100000"},         // 0.100000001...
      {0.99999994f, "0.999999"},  // the float just below 1
      {1e-6f, "0.000000"},        // 0.000000999999997...
      {1e-5f, "0.000009"},        // 0.00000999999974...
      {1.0625f, "1.062500"},
      {2.001f, "2.000999"},  // 2.000999927...
      {3.14159265f, "3.141592"},
      {12.345f, "12.34500"},  // 12.345000267...
      {42.42f, "42.41999"},   // 42.419998168...
      {1234.5678f, "1234.567"},
      // Where the number of integer digits changes.
      {9.5f, "9.500000"},
      {10.0f, "10.00000"},
      {99.5f, "99.50000"},
      {100.0f, "100.0000"},
      {999.5f, "999.5000"},
      {1000.25f, "1000.250"},
      {9999.5f, "9999.500"},
      {10000.5f, "10000.50"},
      {99999.5f, "99999.50"},
      {100000.0f, "100000.0"},
      {123456.5f, "123456.5"},
      {654321.25f, "654321.2"},
      {999999.9375f, "999999.9"},
      {1000000.0f, "1000000."},  // seven digits: no fraction digit
      {1234567.0f, "1234567."},
      {9999999.0f, "9999999."},
      // Subnormals are far below the last fraction digit.
      {Limits::denorm_min(), "0.000000"},
      {Limits::min(), "0.000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain(c.value), c.text) << "value " << c.value;
}

TEST_F(TextFormat, NegativeNumbersSpendOneCharacterOnTheSign) {
  const Case cases[] = {
      {-0.5f, "-0.50000"},
      {-6.0f, "-6.00000"},
      {-12.5f, "-12.5000"},
      {-0.7f, "-0.69999"},
      {-0.99999994f, "-0.99999"},
      {-0.001f, "-0.00100"},  // -0.001000000047...
      {-3.999f, "-3.99900"},  // -3.999000072...
      {-99999.5f, "-99999.5"},
      {-100000.0f, "-100000."},  // six digits: no fraction digit
      {-123456.5f, "-123456."},
      {-999999.9375f, "-999999."},
      {-Limits::denorm_min(), "-0.00000"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain(c.value), c.text) << "value " << c.value;
}

TEST_F(TextFormat, MagnitudesThatDoNotFitAreHuge) {
  const float cases[] = {// Eight integer digits (seven with the sign) leave no room for the
                         // point, even below the limits 99,999,999 and -9,999,999.
                         10000000.0f, 99999992.0f, -1000000.0f, -9999999.0f,
                         // Beyond the limits. The float nearest 99,999,999 is 10^8.
                         99999999.0f, 100000008.0f, -10000000.0f, Limits::max(), -Limits::max(),
                         Limits::infinity(), -Limits::infinity()};
  for (float value : cases) EXPECT_EQ(plain(value), "Huge!") << "value " << value;
}

TEST_F(TextFormat, NotANumberIsNaNWhateverItsSign) {
  for (float value : {Limits::quiet_NaN(), -Limits::quiet_NaN(), Limits::signaling_NaN()}) {
    EXPECT_EQ(plain(value), "NaN");
  }
}

TEST_F(TextFormat, DecibelsOfPositiveGains) {
  // The texts are those of the float nearest 20 * log10(gain).
  const Case cases[] = {
      {1.0f, "0.000000"},
      {0.1f, "-20.0000"},  // -19.99999987 rounds to the float -20
      {0.5f, "-6.02059"},  // -6.020599842...
      {2.0f, "6.020599"},
      {0.9f, "-0.91515"},  // the float of 0.9 gives -0.915150046...
      {0.25f, "-12.0411"},
      {0.7f, "-3.09803"},
      {0.999f, "-0.00869"},
      {10.0f, "20.00000"},
      {100.0f, "40.00000"},
      {1e-5f, "-100.000"},
      {1e10f, "200.0000"},
      {Limits::denorm_min(), "-897.069"},  // -897.069396...
      {Limits::max(), "770.6367"},         // 770.636779...
      {Limits::infinity(), "Huge!"},
  };
  for (const Case& c : cases) EXPECT_EQ(decibels(c.value), c.text) << "gain " << c.value;
}

TEST_F(TextFormat, GainsThatAreNotPositiveAreMinusInfinity) {
  for (float value : {0.0f, -0.0f, -1.0f, -Limits::denorm_min(), -Limits::infinity(),
                      Limits::quiet_NaN(), -Limits::quiet_NaN()}) {
    EXPECT_EQ(decibels(value), "-oo") << "gain " << value;
  }
}

// Each parameter's display text is its rule's: "Sens" a plain number,
// "OutVol" in decibels.
TEST_F(TextFormat, EachParameterShowsItsRule) {
  for (float value : {0.0f, 0.5f, 0.9f, 1.0f, -2.0f, Limits::quiet_NaN(), Limits::infinity()}) {
    EXPECT_EQ(formatted([](float v, char* t) { tw::formatParameterDisplay(tw::kParamSens, v, t); },
                        value),
              plain(value));
    EXPECT_EQ(
        formatted([](float v, char* t) { tw::formatParameterDisplay(tw::kParamOutVol, v, t); },
                  value),
        decibels(value));
  }
}

// The VST 2.x base class's text methods give the core's texts, for every
// 65537th 32-bit pattern (negative values, NaNs and infinities included).
TEST(TextFormatVst2, BaseTextsAreTheCores) {
  tw::vst2::AudioEffect base{nullptr, 1, 0};
  for (uint64_t bits = 0; bits <= UINT32_MAX; bits += 65537) {
    const float value = std::bit_cast<float>(static_cast<uint32_t>(bits));
    EXPECT_EQ(formatted([&](float v, char* t) { base.float2string(v, t); }, value),
              formatted(tw::formatFloat8, value))
        << std::hex << bits;
    EXPECT_EQ(formatted([&](float v, char* t) { base.dB2string(v, t); }, value),
              formatted([](float v, char* t) { tw::formatDecibels(v, t); }, value))
        << std::hex << bits;
  }
}

// An effect that replaces float2string sees the decibel value, rounded to
// float, through the virtual call; "-oo" does not go through it.
TEST(TextFormatVst2, DecibelsGoThroughTheVirtualFloat2string) {
  struct Recorder : tw::vst2::AudioEffect {
    Recorder() : AudioEffect(nullptr, 1, 0) {}
    void float2string(float value, char* text) override {
      seen.push_back(value);
      std::strcpy(text, "x");
    }
    std::vector<float> seen;
  } fx;
  char text[16];
  fx.dB2string(0.5f, text);
  EXPECT_STREQ(text, "x");
  fx.dB2string(0.0f, text);
  EXPECT_STREQ(text, "-oo");
  ASSERT_EQ(fx.seen.size(), 1u);
  EXPECT_EQ(fx.seen[0], -6.020599842071533203125f);
}

}  // namespace
