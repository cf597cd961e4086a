#include "core/ParameterText.h"

#include <cmath>
#include <cstdlib>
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

namespace tw {

namespace {

// The display text of value without the label.
bool sameDisplay(int32_t index, float value, const char* number, size_t length) {
  char display[kMaxParamTextLength + 1] = {};
  formatParameterDisplay(index, value, display);
  return std::strlen(display) == length && std::memcmp(display, number, length) == 0;
}

}  // namespace

bool parseParameterText(int32_t index, const char* text, float* value) {
  if (!text || !value || !isParamIndex(index)) return false;
  const char* start = text;
  while (*start == ' ') ++start;
  const char* end = start;
  while (*end != '\0' && *end != ' ') ++end;
  const size_t length = static_cast<size_t>(end - start);
  // What follows the number: nothing, or the label after spaces.
  const char* rest = end;
  while (*rest == ' ') ++rest;
  if (*rest != '\0' && std::strcmp(rest, kParameters[index].label) != 0) return false;
  if (length == 0 || length > 32) return false;

  char number[33] = {};
  std::memcpy(number, start, length);
  const bool decibels = kParameters[index].display == ParamDisplay::Decibels;
  float guess = 0.0f;
  if (decibels && std::strcmp(number, "-oo") == 0) {
    guess = 0.0f;
  } else {
    char* parsedEnd = nullptr;
    const double parsed = std::strtod(number, &parsedEnd);
    if (parsedEnd != number + length || !std::isfinite(parsed)) return false;
    guess = static_cast<float>(decibels ? std::pow(10.0, parsed / 20.0) : parsed);
  }
  if (!(guess >= 0.0f && guess <= 1.0f)) return false;

  // The float with this display text closest to the guess, if one is near.
  constexpr int kReach = 64;
  float found = guess;
  float up = guess;
  float down = guess;
  for (int step = 0; step <= kReach; ++step) {
    if (sameDisplay(index, up, number, length)) {
      found = up;
      break;
    }
    if (sameDisplay(index, down, number, length)) {
      found = down;
      break;
    }
    up = std::nextafter(up, 2.0f);
    down = std::nextafter(down, -1.0f);
  }
  if (!(found >= 0.0f && found <= 1.0f)) return false;
  *value = found;
  return true;
}

}  // namespace tw
