// The LV2 port layout, the same numbers as in Tarnwhistle.ttl.in. Hosts store
// indices and symbols in their sessions, so neither ever changes.
#pragma once

#include <cstdint>

#include "core/Meters.h"
#include "core/Parameters.h"

namespace tw::lv2 {

enum Port : uint32_t {
  kPortInL = 0,
  kPortInR = 1,
  kPortOutL = 2,
  kPortOutR = 3,
  kPortSens = 4,    // the host's normalised "Sens", 0..1
  kPortOutVol = 5,  // the host's normalised "OutVol", a linear gain
  // Output control ports, written at the end of every run: the meters of
  // core/Meters.h in their order.
  kPortLevel = 6,
  kPortStep = 7,
  kPortStepLow = 8,
  kPortStepHigh = 9,
  kPortInPeak = 10,
  kPortOutPeak = 11,
  kNumPorts = 12,
};

// The control ports follow the parameter table in its order.
inline constexpr uint32_t kFirstControlPort = kPortSens;
static_assert(kPortSens == kFirstControlPort + kParamSens);
static_assert(kPortOutVol == kFirstControlPort + kParamOutVol);

// The meter ports follow them, in the meter table's order.
inline constexpr uint32_t kFirstMeterPort = kFirstControlPort + kNumParams;
static_assert(kPortLevel == kFirstMeterPort + kMeterLevel);
static_assert(kPortStep == kFirstMeterPort + kMeterStep);
static_assert(kPortStepLow == kFirstMeterPort + kMeterStepLow);
static_assert(kPortStepHigh == kFirstMeterPort + kMeterStepHigh);
static_assert(kPortInPeak == kFirstMeterPort + kMeterInPeak);
static_assert(kPortOutPeak == kFirstMeterPort + kMeterOutPeak);
static_assert(kNumPorts == kFirstMeterPort + kNumMeters);

}  // namespace tw::lv2
