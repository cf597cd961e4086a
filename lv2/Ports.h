// The LV2 port layout, the same numbers as in Tarnwhistle.ttl.in. Hosts store
// indices and symbols in their sessions, so neither ever changes.
#pragma once

#include <cstdint>

#include "core/Parameters.h"

namespace tw::lv2 {

enum Port : uint32_t {
  kPortInL = 0,
  kPortInR = 1,
  kPortOutL = 2,
  kPortOutR = 3,
  kPortSens = 4,    // the host's normalised "Sens", 0..1
  kPortOutVol = 5,  // the host's normalised "OutVol", a linear gain
  kNumPorts = 6,
};

// The control ports follow the parameter table in its order.
inline constexpr uint32_t kFirstControlPort = kPortSens;
static_assert(kPortSens == kFirstControlPort + kParamSens);
static_assert(kPortOutVol == kFirstControlPort + kParamOutVol);
static_assert(kNumPorts == kFirstControlPort + kNumParams);

}  // namespace tw::lv2
