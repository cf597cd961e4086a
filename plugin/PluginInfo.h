// What the VST 2.x build tells a host beyond what every format says
// (core/EffectInfo.h).
#pragma once

#include <cstdint>

#include "TarnwhistleVersion.h"
#include "core/EffectInfo.h"
#include "vst2/vst2.h"

namespace tw {

inline constexpr char kInitialProgramName[] = "Tarnwhistle";
inline constexpr int32_t kUniqueId = vst2::fourCC('T', 'R', 'N', 'W');
inline constexpr int32_t kVersion = 1;  // the descriptor's version field, fixed
inline constexpr int32_t kVendorVersion = TW_VENDOR_VERSION;  // from the project version
inline constexpr int32_t kNumPrograms = 1;

}  // namespace tw
