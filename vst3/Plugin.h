// The VST 3 plug-in: one class of audio effect whose instances are one
// object each, processor and controller together, over a tw::EffectCore.
#pragma once

#include <cstddef>

#include "vst3/Abi.h"

namespace tw::vst3 {

// The class id, kept by hosts in their sessions: it never changes. Its four
// words come from vst3/CMakeLists.txt (TW_VST3_CLASS_ID), which also writes
// them into moduleinfo.json.
inline constexpr Uid kClassId =
    makeUid(TW_VST3_CID_L1, TW_VST3_CID_L2, TW_VST3_CID_L3, TW_VST3_CID_L4);

// The stable parameter ids: Sens and OutVol carry the parameter indices of
// every other build; then the bypass switch and two read-only meters (core/
// Meters.h), the level and the step, which the audio call reports.
inline constexpr ParamID kParamIdSens = 0;
inline constexpr ParamID kParamIdOutVol = 1;
inline constexpr ParamID kParamIdBypass = 2;
inline constexpr ParamID kParamIdLevel = 3;
inline constexpr ParamID kParamIdStep = 4;
inline constexpr int32_t kNumVst3Params = 5;  // ids 0..4, listed in id order

// The component state is the other builds' state block, followed while the
// bypass is on by kBypassTrailerSize bytes: "TWby", then 1 as unsigned
// 32-bit little-endian. A state without them (every state saved before the
// bypass existed) loads with the bypass off.
inline constexpr size_t kBypassTrailerSize = 8;

// An ASCII text into a UTF-16 buffer of capacity units (at least 1),
// cut to fit, always terminated.
void putText(char16* out, const char* text, size_t capacity);

// [UI thread] A new instance with one reference, asked for iid; kNoInterface
// (and null) for an interface it lacks, kOutOfMemory when memory runs out.
tresult createInstance(const char* iid, void** obj);

}  // namespace tw::vst3
