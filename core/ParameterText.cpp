#include "core/ParameterText.h"

#include <cmath>
#include <cstring>

#include "core/Parameters.h"

namespace tw {

namespace {

constexpr int kWidth = 8;       // characters of a formatted number
constexpr double kTenth = 0.1;  // the double nearest 0.1, not exactly a tenth
constexpr double kMaxPositive = 99999999.0;
constexpr double kMaxNegative = 9999999.0;
// 10^n for the fraction digits; all exact in double, so no pow() is needed.
constexpr double kPowersOfTen[kWidth + 1] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

void putWord(char* text, const char* word) { std::memcpy(text, word, std::strlen(word) + 1); }

// The units digit of x >= 0, with x not necessarily whole.
char unitsDigit(double x) {
  return static_cast<char>('0' + static_cast<int>(std::trunc(std::fmod(x, 10.0))));
}

}  // namespace

void formatFloat8(float value, char* text) {
  double v = value;
  if (std::isnan(v)) return putWord(text, "NaN");
  const bool negative = v < 0.0;  // -0.0 is not negative here
  if (negative) v = -v;
  if (v > (negative ? kMaxNegative : kMaxPositive)) return putWord(text, "Huge!");

  // Integer digits, units first; v is below 10^8, so there are at most eight.
  char integerDigits[kWidth + 1];
  int numDigits = 0;
  double integ = std::floor(v);
  integerDigits[numDigits++] = unitsDigit(integ);
  integ *= kTenth;
  while (integ >= 1.0 && numDigits <= kWidth) {
    integerDigits[numDigits++] = unitsDigit(integ);
    integ *= kTenth;
  }

  int used = (negative ? 1 : 0) + numDigits + 1;  // sign, digits, point
  // An eight-digit magnitude (seven with the sign) leaves no room for the
  // point: shown as too big rather than as a number without its point.
  if (used > kWidth) return putWord(text, "Huge!");

  char* out = text;
  if (negative) *out++ = '-';
  while (numDigits > 0) *out++ = integerDigits[--numDigits];
  *out++ = '.';

  // Fraction digits, the last one first: trunc(fmod(mant, 10)), then the
  // next digit to the left by mant * 0.1.
  const int numFraction = kWidth - used;
  double mant = std::fmod(v, 1.0) * kPowersOfTen[numFraction];
  for (int i = numFraction - 1; i >= 0; --i) {
    out[i] = unitsDigit(mant);
    mant *= kTenth;
  }
  out[numFraction] = '\0';
}

float gainToDecibels(float gain) {
  return static_cast<float>(20.0 * std::log10(static_cast<double>(gain)));
}

void formatDecibels(float gain, char* text) { formatDecibels(gain, text, formatFloat8); }

void formatParameterDisplay(int32_t index, float value, char* text) {
  if (!isParamIndex(index)) return;
  if (kParameters[index].display == ParamDisplay::Plain) return formatFloat8(value, text);
  formatDecibels(value, text);
}

}  // namespace tw
