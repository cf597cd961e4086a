// Display texts for parameter values, the same in every plug-in format: the
// one place their rules are written. Every format's adapter (the VST 2.x base
// classes' float2string and dB2string among them) calls these.
#pragma once

#include <cstdint>
#include <cstring>

namespace tw {

// The display text of parameter index at value: "Sens" as formatFloat8
// gives it, "OutVol" (a linear gain) as formatDecibels gives it. At most
// kMaxParamTextLength + 1 = 9 bytes are written; an unknown index writes
// nothing. [any thread]
void formatParameterDisplay(int32_t index, float value, char* text);

// Writes value as a decimal text of exactly eight characters plus the NUL:
// a "-" for negative values, the integer digits (a single 0 below one), the
// point, and as many fraction digits as fill the eight characters, truncated
// and never rounded. Every step is done in double precision: the digits are
// trunc(fmod(x, 10)) of the integer part, or of the fraction times 10^n,
// taken right to left while x is multiplied by the double nearest 0.1.
//
// Texts other than a number:
//   "Huge!"  a magnitude whose digits do not fit: 10,000,000 or more when
//            non-negative, 1,000,000 or more when negative (so also the
//            infinities);
//   "NaN"    a NaN, whatever its sign.
// At most 9 bytes are written. [any thread]
void formatFloat8(float value, char* text);

// The decibel value of a positive linear gain: 20 * log10(gain) in double
// precision, rounded to float. Only for gain > 0. [any thread]
//
// glibc and the mingw-w64 runtimes (32 and 64 bit) give the same float for
// every positive float gain, checked over all of them; the double result
// sits exactly on a float midpoint for a handful of gains, where the tie
// goes to even.
float gainToDecibels(float gain);

// A linear gain in decibels: a positive gain as formatNumber(decibels, text)
// writes the float gainToDecibels gives (so the digits shown are those of
// that float), any other (silence, a negative gain, NaN) as "-oo". The
// number's text comes from formatNumber, a callable (float, char*): the
// VST 2.x base passes its virtual float2string. [any thread]
template <typename FormatNumber>
void formatDecibels(float gain, char* text, FormatNumber&& formatNumber) {
  if (gain > 0.0f) {  // a NaN is not greater than 0
    formatNumber(gainToDecibels(gain), text);
  } else {
    std::memcpy(text, "-oo", sizeof "-oo");
  }
}

// The same with the number written by formatFloat8. [any thread]
void formatDecibels(float gain, char* text);
// The value of a display text, as a user types it or a host hands back what
// formatParameterDisplay wrote: the number, optionally followed by spaces
// and the parameter's label ("0.25 Mix", "-6 dB", "-oo"), leading spaces
// allowed. A display text gives back a value with that same text (display
// texts cut digits off, so the float nearest the number may show one digit
// lower); other numbers give the float nearest them. Texts that are no
// number, another label, and values outside 0..1 are refused (false, value
// untouched). [any thread]
bool parseParameterText(int32_t index, const char* text, float* value);

}  // namespace tw
