// The effect's parameters, declared once: every format's adapter and the
// description files generated at build time (the LV2 bundle's TTL) read
// names, labels, units, ranges, defaults, display rules and each format's
// stable id from this table, and nowhere else.
//
// A new parameter is one more row (and one more ParamIndex). A row says
// which way its value flows (set by the host, or reported by the effect as a
// meter), in which formats it appears, and its id in each: hosts keep those
// ids in their sessions, so a row's ids never change and no id is reused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace tw {

enum ParamIndex : int32_t {
  // The values the host sets and the effect holds: every format has them,
  // the VST 2.x build only them.
  kParamSens = 0,
  kParamOutVol = 1,
  kNumParams = 2,
  // The VST 3 build's bypass switch, which its adapter holds.
  kParamBypass = 2,
  // The meters the effect reports (core/Meters.h), in MeterIndex order.
  kParamLevel = 3,
  kParamStep = 4,
  kParamStepLow = 5,
  kParamStepHigh = 6,
  kParamInPeak = 7,
  kParamOutPeak = 8,
  kNumParamRows = 9,
};

// Which way the value flows: set by the host (automatable, saved in the
// state), or written by the effect for the host to show (a read-only meter).
enum class ParamDirection { Input, Output };

// How the display text is written (core/ParameterText.h).
enum class ParamDisplay { Plain, Decibels };

// What the stored value measures, for formats that declare a unit.
enum class ParamUnit {
  None,
  Coefficient,  // a linear factor (a gain of 1 is unity)
  Decibels,     // dBFS
};

// Flags of a row.
inline constexpr uint32_t kParamInteger = 1u << 0;  // whole numbers only
inline constexpr uint32_t kParamToggle = 1u << 1;   // off (minimum) or on (maximum)

// The formats a row appears in, one bit each.
inline constexpr uint32_t kInVst2 = 1u << 0;
inline constexpr uint32_t kInVst3 = 1u << 1;
inline constexpr uint32_t kInClap = 1u << 2;
inline constexpr uint32_t kInLv2 = 1u << 3;
inline constexpr uint32_t kInEveryFormat = kInVst2 | kInVst3 | kInClap | kInLv2;

// Characters of a parameter name, label or display text, before the NUL.
inline constexpr int32_t kMaxParamTextLength = 8;

// The range of every value the host sets: hosts hand over normalised values,
// and the CLAP, LV2 and VST 3 builds declare this range (the VST 2.x build
// declares none).
inline constexpr float kParamMinValue = 0.0f;
inline constexpr float kParamMaxValue = 1.0f;

struct ParameterInfo {
  const char* name;     // at most kMaxParamTextLength characters
  const char* label;    // the unit of the display text, at most kMaxParamTextLength characters
  const char* comment;  // one sentence, for hosts that show one (LV2)
  ParamDirection direction;
  ParamDisplay display;
  ParamUnit unit;
  float minValue;
  float maxValue;
  float defaultValue;
  uint32_t flags;    // kParamInteger, kParamToggle
  uint32_t formats;  // kInVst2 | ...: where the row appears
  // Stable ids, one per format (the VST 2.x build numbers parameters by
  // their place in this table).
  uint32_t vst3Id;
  uint32_t clapId;
  uint32_t lv2Port;  // the port's index (lv2/Ports.h numbers the audio ports)
  const char* lv2Symbol;
  // Values a host may label on its control (the LV2 build's scale points),
  // in the display's terms: decibels for a Decibels row (-infinity for
  // silence), the value itself otherwise. The description files write the
  // stored value and a label beside each.
  std::span<const float> labelledValues = {};
};

// The levels OutVol's LV2 port names, since that port's value is the linear
// gain that sessions keep, not the decibels the other builds show.
inline constexpr float kOutVolLabelledDecibels[] = {0.0f, -6.0f, -12.0f,
                                                    -std::numeric_limits<float>::infinity()};

// A meter's row: reported by the effect, starting at its range's bottom.
constexpr ParameterInfo meterRow(const char* name, const char* label, ParamUnit unit,
                                 float minValue, float maxValue, uint32_t flags, uint32_t formats,
                                 uint32_t vst3Id, uint32_t lv2Port, const char* lv2Symbol,
                                 const char* comment) {
  return {name,
          label,
          comment,
          ParamDirection::Output,
          ParamDisplay::Plain,
          unit,
          minValue,
          maxValue,
          minValue,
          flags,
          formats,
          vst3Id,
          0,
          lv2Port,
          lv2Symbol};
}

// "Sens" offsets the level follower's kernel step; "OutVol" is the linear
// output gain, shown in decibels (hence the label).
inline constexpr std::array<ParameterInfo, kNumParamRows> kParameters{{
    {
        .name = "Sens",
        .label = "Mix",
        .comment = "Offset of the kernel step the level follower picks: 0 leaves the step to "
                   "the input level alone, 1 holds it at the last step.",
        .direction = ParamDirection::Input,
        .display = ParamDisplay::Plain,
        .unit = ParamUnit::None,
        .minValue = kParamMinValue,
        .maxValue = kParamMaxValue,
        .defaultValue = 0.5f,
        .flags = 0,
        .formats = kInEveryFormat,
        .vst3Id = 0,
        .clapId = 0,
        .lv2Port = 4,
        .lv2Symbol = "sens",
    },
    {
        .name = "OutVol",
        .label = "dB",
        .comment = "Output gain as a linear factor, from 0 (silence) to 1 (unity gain); the "
                   "VST 2.x build shows the same value in decibels.",
        .direction = ParamDirection::Input,
        .display = ParamDisplay::Decibels,
        .unit = ParamUnit::Coefficient,
        .minValue = kParamMinValue,
        .maxValue = kParamMaxValue,
        .defaultValue = 0.9f,
        .flags = 0,
        .formats = kInEveryFormat,
        .vst3Id = 1,
        .clapId = 1,
        .lv2Port = 5,
        .lv2Symbol = "outvol",
        .labelledValues = kOutVolLabelledDecibels,
    },
    // While on, the output is the input bit for bit and the effect keeps
    // following it (EffectCore::processBypassed). Only VST 3 hosts drive a
    // plug-in's own bypass.
    {
        .name = "Bypass",
        .label = "",
        .comment = "Passes the input through unchanged while on.",
        .direction = ParamDirection::Input,
        .display = ParamDisplay::Plain,
        .unit = ParamUnit::None,
        .minValue = kParamMinValue,
        .maxValue = kParamMaxValue,
        .defaultValue = 0.0f,
        .flags = kParamToggle,
        .formats = kInVst3,
        .vst3Id = 2,
        .clapId = 0,
        .lv2Port = 0,
        .lv2Symbol = "",
    },
    // The meters: what the latest audio call did (core/Meters.h), from the
    // floor the follower falls to (-120 dBFS) up; a sample peak may lie
    // above full scale and shows up to +12 dBFS.
    meterRow("Level", "dB", ParamUnit::Decibels, -120.0f, 0.0f, 0, kInVst3 | kInLv2, 3, 6, "level",
             "The level follower's envelope at the end of the latest block, in dBFS."),
    meterRow("Step", "", ParamUnit::None, 0.0f, 127.0f, kParamInteger, kInVst3 | kInLv2, 4, 7,
             "step",
             "The kernel step the latest block ended on, 0 (quietest response) to 127 "
             "(loudest)."),
    meterRow("Step lo", "", ParamUnit::None, 0.0f, 127.0f, kParamInteger, kInLv2, 0, 8, "step_low",
             "The lowest kernel step of the latest block."),
    meterRow("Step hi", "", ParamUnit::None, 0.0f, 127.0f, kParamInteger, kInLv2, 0, 9, "step_high",
             "The highest kernel step of the latest block."),
    meterRow("In peak", "dB", ParamUnit::Decibels, -120.0f, 12.0f, 0, kInLv2, 0, 10, "in_peak",
             "The largest input sample of the latest block, both channels, in dBFS."),
    meterRow("Out peak", "dB", ParamUnit::Decibels, -120.0f, 12.0f, 0, kInLv2, 0, 11, "out_peak",
             "The largest output sample of the latest block, both channels, in dBFS."),
}};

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

constexpr bool sameText(const char* a, const char* b) {
  std::size_t n = 0;
  while (a[n] != '\0' && a[n] == b[n]) ++n;
  return a[n] == b[n];
}

// The rules every row keeps, checked when the table is compiled.
constexpr bool parameterTableIsSound() {
  for (std::size_t i = 0; i < kParameters.size(); ++i) {
    const ParameterInfo& p = kParameters[i];
    if (!fitsParamText(p.name) || !fitsParamText(p.label)) return false;
    if (!(p.minValue < p.maxValue) || p.defaultValue < p.minValue || p.defaultValue > p.maxValue)
      return false;
    // What the host sets is stored normalised.
    if (p.direction == ParamDirection::Input &&
        (p.minValue != kParamMinValue || p.maxValue != kParamMaxValue))
      return false;
    // The VST 2.x build knows no meters, and numbers its parameters by
    // their place: its rows come first.
    if ((p.formats & kInVst2) && (p.direction != ParamDirection::Input ||
                                  (i > 0 && !(kParameters[i - 1].formats & kInVst2))))
      return false;
    for (std::size_t j = 0; j < i; ++j) {
      const ParameterInfo& q = kParameters[j];
      auto clash = [&](uint32_t format) { return (p.formats & format) && (q.formats & format); };
      if (clash(kInVst3) && p.vst3Id == q.vst3Id) return false;
      if (clash(kInClap) && p.clapId == q.clapId) return false;
      if (clash(kInLv2) && (p.lv2Port == q.lv2Port || sameText(p.lv2Symbol, q.lv2Symbol)))
        return false;
    }
  }
  return true;
}
static_assert(parameterTableIsSound(), "a parameter row breaks a rule of the table (see above)");

}  // namespace tw
