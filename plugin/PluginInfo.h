// What the effect tells a host about itself.
#pragma once

#include <cstdint>

#include "TarnwhistleVersion.h"
#include "host/vst2.h"

namespace tw {

inline constexpr char kEffectName[] = "Tarnwhistle";
inline constexpr char kProductString[] = "Tarnwhistle";
inline constexpr char kVendorString[] = "Tarnwhistle Audio";
inline constexpr char kInitialProgramName[] = "Tarnwhistle";
inline constexpr int32_t kUniqueId = vst2::fourCC('T', 'R', 'N', 'W');
inline constexpr int32_t kVersion = 1;  // the descriptor's version field, fixed
inline constexpr int32_t kVendorVersion = TW_VENDOR_VERSION;  // from the project version
inline constexpr int32_t kNumPrograms = 1;
inline constexpr int32_t kNumChannels = 2;  // inputs and outputs alike

}  // namespace tw
