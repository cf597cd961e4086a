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

// The stable parameter ids, from the core's parameter table: Sens and
// OutVol, the bypass switch, and two read-only meters (core/Meters.h), the
// level and the step, which the audio call reports.
inline constexpr ParamID kParamIdSens = kParameters[kParamSens].vst3Id;
inline constexpr ParamID kParamIdOutVol = kParameters[kParamOutVol].vst3Id;
inline constexpr ParamID kParamIdBypass = kParameters[kParamBypass].vst3Id;
inline constexpr ParamID kParamIdLevel = kParameters[kParamLevel].vst3Id;
inline constexpr ParamID kParamIdStep = kParameters[kParamStep].vst3Id;

// The rows the VST 3 build lists: the table's first ones, each at the index
// of its id.
constexpr int32_t vst3RowCount() {
  int32_t n = 0;
  while (n < kNumParamRows && (kParameters[n].formats & kInVst3) &&
         kParameters[n].vst3Id == static_cast<ParamID>(n)) {
    ++n;
  }
  return n;
}
inline constexpr int32_t kNumVst3Params = vst3RowCount();
constexpr bool noLaterVst3Rows() {
  for (int32_t i = kNumVst3Params; i < kNumParamRows; ++i) {
    if (kParameters[i].formats & kInVst3) return false;
  }
  return true;
}
static_assert(kNumVst3Params == 5 && noLaterVst3Rows(),
              "the VST 3 build lists the table's first rows, id = index");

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
