// The LV2 port layout: the four audio ports here, the control ports in the
// core's parameter table (their index and symbol). The bundle's
// Tarnwhistle.ttl is generated from both at build time (lv2/DescribeTtl.cpp).
// Hosts store indices and symbols in their sessions, so neither ever changes.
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
  kPortSens = kParameters[kParamSens].lv2Port,      // the host's normalised "Sens", 0..1
  kPortOutVol = kParameters[kParamOutVol].lv2Port,  // the host's normalised "OutVol", a linear gain
  // Output control ports, written at the end of every run: the meters, after
  // the ports sessions saved before them already knew.
  kPortLevel = kParameters[kParamLevel].lv2Port,
  kPortStep = kParameters[kParamStep].lv2Port,
  kPortStepLow = kParameters[kParamStepLow].lv2Port,
  kPortStepHigh = kParameters[kParamStepHigh].lv2Port,
  kPortInPeak = kParameters[kParamInPeak].lv2Port,
  kPortOutPeak = kParameters[kParamOutPeak].lv2Port,
  kNumPorts = 12,
};

// The audio ports as the bundle describes them: both inputs form the main
// input group "in", both outputs the main output group "out".
struct AudioPort {
  Port index;
  const char* symbol;
  const char* name;
  bool input;
  bool left;  // the left channel of its group, else the right
};
inline constexpr AudioPort kAudioPorts[] = {
    {kPortInL, "in_l", "Left in", true, true},
    {kPortInR, "in_r", "Right in", true, false},
    {kPortOutL, "out_l", "Left out", false, true},
    {kPortOutR, "out_r", "Right out", false, false},
};

// The control ports follow the parameter table in its order.
inline constexpr uint32_t kFirstControlPort = kPortSens;
static_assert(kPortSens == kFirstControlPort + kParamSens);
static_assert(kPortOutVol == kFirstControlPort + kParamOutVol);

// The meter ports follow them, in the meters' order (core/Meters.h).
inline constexpr uint32_t kFirstMeterPort = kFirstControlPort + kNumParams;
static_assert(kPortLevel == kFirstMeterPort + kMeterLevel);
static_assert(kPortStep == kFirstMeterPort + kMeterStep);
static_assert(kPortStepLow == kFirstMeterPort + kMeterStepLow);
static_assert(kPortStepHigh == kFirstMeterPort + kMeterStepHigh);
static_assert(kPortInPeak == kFirstMeterPort + kMeterInPeak);
static_assert(kPortOutPeak == kFirstMeterPort + kMeterOutPeak);
static_assert(kNumPorts == kFirstMeterPort + kNumMeters);

}  // namespace tw::lv2
