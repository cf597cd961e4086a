// What the effect says of itself in every plug-in format (its parameters:
// core/Parameters.h; its version: the generated TarnwhistleVersion.h). Facts
// of one format only (the VST 2.x unique identifier, program name and version)
// live in that format's adapter.
#pragma once

#include <cstdint>

namespace tw {

inline constexpr char kEffectName[] = "Tarnwhistle";
inline constexpr char kProductString[] = "Tarnwhistle";
inline constexpr char kVendorString[] = "Tarnwhistle Audio";
// The effect in one sentence, as hosts show it beside the name (the CLAP
// descriptor, the LV2 bundle's description; the Debian packages say the
// same).
inline constexpr char kDescription[] =
    "A level-dependent stereo convolution: every output sample is a 100-tap FIR of its own "
    "channel's input history, with a kernel picked anew for every frame by a level follower on "
    "both inputs plus the Sens offset, scaled by OutVol.";
inline constexpr int32_t kNumChannels = 2;    // inputs and outputs alike
inline constexpr int32_t kTailFrames = 99;    // frames an input sample still sounds after its own
inline constexpr int32_t kLatencyFrames = 0;  // an input sample sounds in its own frame

}  // namespace tw
