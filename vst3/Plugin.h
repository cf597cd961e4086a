// The VST 3 plug-in: one class of audio effect whose instances are one
// object each, processor and controller together, over a tw::EffectCore.
#pragma once

#include <cstddef>

#include "core/Parameters.h"
#include "vst3/Abi.h"

namespace tw::vst3 {

// The class id, kept by hosts in their sessions: it never changes. Its four
// words come from vst3/CMakeLists.txt (TW_VST3_CLASS_ID), which also writes
// them into moduleinfo.json.
inline constexpr Uid kClassId =
    makeUid(TW_VST3_CID_L1, TW_VST3_CID_L2, TW_VST3_CID_L3, TW_VST3_CID_L4);

// The stable parameter ids, from the core's parameter table.
inline constexpr ParamID kParamIdSens = kParameters[kParamSens].vst3Id;
inline constexpr ParamID kParamIdOutVol = kParameters[kParamOutVol].vst3Id;

// An ASCII text into a UTF-16 buffer of capacity units (at least 1),
// cut to fit, always terminated.
void putText(char16* out, const char* text, size_t capacity);

// [UI thread] A new instance with one reference, asked for iid; kNoInterface
// (and null) for an interface it lacks, kOutOfMemory when memory runs out.
tresult createInstance(const char* iid, void** obj);

}  // namespace tw::vst3
