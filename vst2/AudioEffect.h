// Base class of a VST 2.x effect: owns the descriptor the host sees, routes
// the host's calls to virtual methods, and keeps the host-side state every
// effect shares (the current program).
//
// Threads. The host calls the audio routines on its audio thread and may call
// the dispatcher and the parameter entries from other threads at the same
// time. Each method below says where it runs:
//   [audio]  the host's audio thread, inside process / processReplacing;
//   [any]    any host thread, also while audio runs on another;
//   [setup]  only from the thread that creates the instance, before the host
//            has the descriptor (the constructor and its setters).
#pragma once

#include <atomic>
#include <cstdint>

#include "vst2/Abi.h"

namespace tw::vst2 {

class AudioEffect {
 public:
  // [setup] Fills the descriptor with the base defaults: magic "VstP",
  // version 1, ratio 1.0, no delay, no flags, no editor, one input and one
  // output until the effect sets its own counts.
  AudioEffect(HostCallback host, int32_t numPrograms, int32_t numParams);

  // Base slot order: the destructor, then the parameter and audio entries,
  // then the program and parameter texts.
  virtual ~AudioEffect();

  // [any] Parameters, normalised to 0..1 by convention. Defaults: ignore / 0.
  virtual void setParameter(int32_t index, float value);
  virtual float getParameter(int32_t index);

  // [audio] The accumulating and the replacing audio routines. The base
  // versions leave the outputs untouched.
  virtual void process(float** inputs, float** outputs, int32_t sampleFrames);
  virtual void processReplacing(float** inputs, float** outputs, int32_t sampleFrames);

  // [any] The program name: copied from and into the host's buffer.
  virtual void setProgramName(char* name);
  virtual void getProgramName(char* name);

  // [any] Parameter texts into the host's buffer (9 bytes: 8 chars + NUL).
  virtual void getParameterLabel(int32_t index, char* label);
  virtual void getParameterDisplay(int32_t index, char* text);
  virtual void getParameterName(int32_t index, char* text);

  // [any] Everything the host sends through the descriptor's dispatcher.
  virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

  // [any] Program index kept for the host; no effect of ours reads it.
  virtual void setProgram(int32_t program);
  virtual int32_t getProgram();

  // [any] Host transport of the sample rate and block size. The base keeps
  // neither: an effect whose audio reads the rate overrides setSampleRate
  // and keeps it in the one place its audio reads it from, and every audio
  // call says its own frame count.
  virtual void setSampleRate(float rate);
  virtual void setBlockSize(int32_t size);
  // [any] effMainsChanged: 0 suspends, anything else resumes. Both do nothing.
  virtual void suspend();
  virtual void resume();
  // [any] effOpen / effClose before destruction. Both do nothing.
  virtual void open();
  virtual void close();

  // [any] Display texts, by the core's rules (core/ParameterText.h).
  // float2string writes exactly eight characters plus the NUL (or a shorter
  // word such as "Huge!"); dB2string shows a linear gain in decibels through
  // the virtual float2string, or "-oo" when it is not positive.
  virtual void float2string(float value, char* text);
  virtual void dB2string(float value, char* text);

  // [any] The descriptor handed to the host.
  AEffect* getAeffect() { return &cEffect; }

 protected:
  // [setup] Descriptor setters.
  void setNumInputs(int32_t inputs) { cEffect.numInputs = inputs; }
  void setNumOutputs(int32_t outputs) { cEffect.numOutputs = outputs; }
  void setUniqueID(int32_t id) { cEffect.uniqueID = id; }
  void canMono(bool state = true) { setFlag(effFlagsCanMono, state); }
  void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
  void setFlag(int32_t flag, bool state) {
    cEffect.flags = state ? (cEffect.flags | flag) : (cEffect.flags & ~flag);
  }

  HostCallback host;  // the host's callback, as given to the entry point
  AEffect cEffect;
  std::atomic<int32_t> curProgram;
  int32_t numPrograms;
  int32_t numParams;

 private:
  // The C entry points stored in the descriptor; they find the instance
  // through AEffect::object.
  static intptr_t dispatchEntry(AEffect* e, int32_t opcode, int32_t index, intptr_t value,
                                void* ptr, float opt);
  static void processEntry(AEffect* e, float** inputs, float** outputs, int32_t frames);
  static void processReplacingEntry(AEffect* e, float** inputs, float** outputs, int32_t frames);
  static void setParameterEntry(AEffect* e, int32_t index, float value);
  static float getParameterEntry(AEffect* e, int32_t index);
};

}  // namespace tw::vst2
