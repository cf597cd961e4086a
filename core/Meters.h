// The values the effect reports to hosts as meters: the LV2 build's output
// control ports and the VST 3 build's read-only parameters. Their names,
// units, ranges and ids are rows of the parameter table (core/Parameters.h);
// their values come from meterValue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/LiveValues.h"
#include "core/Parameters.h"

namespace tw {

// The meters in the order of their rows in the parameter table.
enum MeterIndex : int32_t {
  kMeterLevel = 0,                                // the follower's envelope at the call's end
  kMeterStep = kParamStep - kParamLevel,          // the kernel step of the call's last frame
  kMeterStepLow = kParamStepLow - kParamLevel,    // the lowest step of the call
  kMeterStepHigh = kParamStepHigh - kParamLevel,  // the highest step of the call
  kMeterInPeak = kParamInPeak - kParamLevel,      // the largest input sample of the call
  kMeterOutPeak = kParamOutPeak - kParamLevel,    // the largest output sample of the call
  kNumMeters = kNumParamRows - kParamLevel,
};

// The meter's row of the parameter table: its name, unit, range, flags
// (kParamInteger for a step) and ids.
constexpr const ParameterInfo& meterParameter(int32_t meter) {
  return kParameters[static_cast<size_t>(kParamLevel + meter)];
}

// [any] The meter's value for a snapshot, in its unit and within its range.
float meterValue(const LiveSnapshot& live, int32_t meter);

// [any] The value as a fraction of the meter's range, 0..1 (a VST 3 host's
// normalised value).
double meterFraction(int32_t meter, float value);

constexpr bool isMeterIndex(int32_t index) { return index >= 0 && index < kNumMeters; }

}  // namespace tw
