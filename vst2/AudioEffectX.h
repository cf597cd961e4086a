// The extended base class: the 2.x requests beyond the original set (names,
// vendor, category, capabilities, interface version). The answers are the
// defaults a host expects from a plain stereo effect without MIDI or editor.
#pragma once

#include "vst2/AudioEffect.h"

namespace tw::vst2 {

class AudioEffectX : public AudioEffect {
 public:
  AudioEffectX(HostCallback host, int32_t numPrograms, int32_t numParams);

  // [any] Routes the extended opcodes, then everything else to the base.
  intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

  // [any] Texts for the host's buffers (32, 64 and 64 bytes). Each answers
  // true when it wrote a text. The defaults write nothing.
  virtual bool getEffectName(char* name);
  virtual bool getVendorString(char* text);
  virtual bool getProductString(char* text);
  virtual int32_t getVendorVersion();
  // [any] One of the PlugCategory values; the default is "effect".
  virtual int32_t getPlugCategory();
  // [any] 1 for a capability the effect has, 0 for one it does not know.
  virtual intptr_t canDo(const char* text);
  // [any] Program name by index, for hosts that list programs; true when
  // the index names a program.
  virtual bool getProgramNameIndexed(int32_t category, int32_t index, char* text);
  virtual int32_t getVstVersion();
  // [any] The frames the output still sounds after the input stops. Hosts
  // read 0 as "not known" (and 1 as "none"); the default says 0.
  virtual int32_t getGetTailSize();
};

}  // namespace tw::vst2
