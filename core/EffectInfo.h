// What the effect says of itself in every plug-in format. Facts of one
// format only (the VST 2.x unique identifier, program name and version)
// live in that format's adapter.
#pragma once

#include <cstdint>

namespace tw {

inline constexpr char kEffectName[] = "Tarnwhistle";
inline constexpr char kProductString[] = "Tarnwhistle";
inline constexpr char kVendorString[] = "Tarnwhistle Audio";
inline constexpr int32_t kNumChannels = 2;    // inputs and outputs alike
inline constexpr int32_t kTailFrames = 99;    // frames an input sample still sounds after its own
inline constexpr int32_t kLatencyFrames = 0;  // an input sample sounds in its own frame

}  // namespace tw
