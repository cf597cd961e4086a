/*
 * Answers the later VST 2.x opcodes and leaves the rest to the base class. A host call enters
 * through AudioEffect::dispatchEntry, reaches this dispatcher by virtual call, and is answered by
 * a virtual getter that the effect may override. Text requests first check the host's buffer, then
 * turn the getter's bool into 1 or 0.
 */
#include "vst2/AudioEffectX.h"

namespace tw::vst2 {

AudioEffectX::AudioEffectX(HostCallback hostCallback, int32_t programs, int32_t params)
    : AudioEffect(hostCallback, programs, params) {}

bool AudioEffectX::getEffectName(char*) { return false; }
bool AudioEffectX::getVendorString(char*) { return false; }
bool AudioEffectX::getProductString(char*) { return false; }
int32_t AudioEffectX::getVendorVersion() { return cEffect.version; }
int32_t AudioEffectX::getPlugCategory() { return kPlugCategEffect; }
intptr_t AudioEffectX::canDo(const char*) { return 0; }
int32_t AudioEffectX::getVstVersion() { return static_cast<int32_t>(kVstVersion); }
int32_t AudioEffectX::getGetTailSize() { return 0; }

// Serves index 0 alone, with the current name. For index 1 it returns false and leaves the buffer
// as it was.
bool AudioEffectX::getProgramNameIndexed(int32_t, int32_t index, char* text) {
  if (index != 0 || numPrograms < 1) return false;
  getProgramName(text);
  return true;
}

intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt) {
  char* text = static_cast<char*>(ptr);
  switch (opcode) {
    case effCanBeAutomated:
      return 1;  // every parameter may be automated
    case effString2Parameter:
      return 0;  // text entry of values is not supported
    case effGetParameterProperties:
      return 0;  // no properties beyond name, label and display
    case effGetProgramNameIndexed:
      // The category travels in value and the program number in index.
      return text && getProgramNameIndexed(static_cast<int32_t>(value), index, text) ? 1 : 0;
    case effGetPlugCategory:
      return getPlugCategory();
    case effGetEffectName:
      return text && getEffectName(text) ? 1 : 0;
    case effGetVendorString:
      return text && getVendorString(text) ? 1 : 0;
    case effGetProductString:
      return text && getProductString(text) ? 1 : 0;
    case effGetVendorVersion:
      return getVendorVersion();
    case effCanDo:
      // The null check belongs here because an override may use the text directly, as
      // LevelConvolver does with strcmp.
      return text ? canDo(text) : 0;
    case effGetVstVersion:
      return getVstVersion();
    case effGetTailSize:
      return getGetTailSize();
    default:
      // The qualified name matters: a plain dispatcher call would be virtual and come straight
      // back here.
      return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
  }
}

}  // namespace tw::vst2
