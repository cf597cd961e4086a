// The effect's two parameters, declared once: every host-facing method reads
// names, labels, defaults and the kind of display text from this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/vst2.h"

namespace tw {

enum ParamIndex : int32_t { kParamSens = 0, kParamOutVol = 1, kNumParams = 2 };

enum class ParamDisplay { Plain, Decibels };

struct ParameterInfo {
  const char* name;   // at most 8 characters
  const char* label;  // the unit of the display text, at most 8 characters
  float defaultValue;
  ParamDisplay display;
};

// "Sens" offsets the level follower's kernel step; "OutVol" is the linear
// output gain, shown in decibels (hence the label).
inline constexpr std::array<ParameterInfo, kNumParams> kParameters{{
    {"Sens", "Mix", 0.5f, ParamDisplay::Plain},
    {"OutVol", "dB", 0.9f, ParamDisplay::Decibels},
}};

constexpr bool isParamIndex(int32_t index) { return index >= 0 && index < kNumParams; }

// Names and labels go into the host's 9-byte parameter text buffer.
constexpr bool fitsParamText(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n <= vst2::kMaxParamStrLen;
}
static_assert(fitsParamText(kParameters[kParamSens].name) &&
              fitsParamText(kParameters[kParamSens].label) &&
              fitsParamText(kParameters[kParamOutVol].name) &&
              fitsParamText(kParameters[kParamOutVol].label));

}  // namespace tw
