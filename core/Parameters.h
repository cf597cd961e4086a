// The effect's two parameters, declared once: every format's adapter reads
// names, labels, defaults and the kind of display text from this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tw {

enum ParamIndex : int32_t { kParamSens = 0, kParamOutVol = 1, kNumParams = 2 };

enum class ParamDisplay { Plain, Decibels };

// Characters of a parameter name, label or display text, before the NUL.
inline constexpr int32_t kMaxParamTextLength = 8;

struct ParameterInfo {
  const char* name;   // at most kMaxParamTextLength characters
  const char* label;  // the unit of the display text, at most kMaxParamTextLength characters
  float defaultValue;
  ParamDisplay display;
};

// "Sens" offsets the level follower's kernel step; "OutVol" is the linear
// output gain, shown in decibels (hence the label).
inline constexpr std::array<ParameterInfo, kNumParams> kParameters{{
    {"Sens", "Mix", 0.5f, ParamDisplay::Plain},
    {"OutVol", "dB", 0.9f, ParamDisplay::Decibels},
}};

// The range the CLAP, LV2 and VST 3 builds declare for both parameters (the
// host's normalised values). The VST 2.x build declares none.
inline constexpr float kParamMinValue = 0.0f;
inline constexpr float kParamMaxValue = 1.0f;

// Whether value lies in the declared range (a NaN does not).
constexpr bool inParamRange(float value) {
  return value >= kParamMinValue && value <= kParamMaxValue;
}

constexpr bool isParamIndex(int32_t index) { return index >= 0 && index < kNumParams; }

constexpr bool fitsParamText(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n <= static_cast<std::size_t>(kMaxParamTextLength);
}
static_assert(fitsParamText(kParameters[kParamSens].name) &&
              fitsParamText(kParameters[kParamSens].label) &&
              fitsParamText(kParameters[kParamOutVol].name) &&
              fitsParamText(kParameters[kParamOutVol].label));

}  // namespace tw
