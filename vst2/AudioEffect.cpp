/*
 * Gives a VST 2.x host a C descriptor to call and turns those calls into virtual calls on the
 * instance behind it. The static entries recover the instance from the descriptor's object
 * pointer; opcodes then go through dispatcher, which picks the method and casts the generic
 * arguments to what it takes. The method bodies here are neutral answers that a derived effect
 * overrides. effClose also destroys the instance, so it has to be the last call made on a
 * descriptor.
 */
#include "vst2/AudioEffect.h"

#include "core/ParameterText.h"

namespace tw::vst2 {

namespace {

// Gives null for a null descriptor or a null object field, and the entries below then return zero
// or do nothing. The cast relies on the constructor having stored this as an AudioEffect pointer.
AudioEffect* instanceOf(AEffect* e) { return e ? static_cast<AudioEffect*>(e->object) : nullptr; }

}  // namespace

AudioEffect::AudioEffect(HostCallback hostCallback, int32_t programs, int32_t params)
    : host(hostCallback), cEffect{}, curProgram(0), numPrograms(programs), numParams(params) {
  cEffect.magic = kEffectMagic;
  cEffect.dispatcher = &AudioEffect::dispatchEntry;
  cEffect.process = &AudioEffect::processEntry;
  cEffect.setParameter = &AudioEffect::setParameterEntry;
  cEffect.getParameter = &AudioEffect::getParameterEntry;
  // The descriptor gets its own copy of the count, while setProgram checks against numPrograms, so
  // the two have to stay equal.
  cEffect.numPrograms = programs;
  cEffect.numParams = params;
  cEffect.numInputs = 1;
  cEffect.numOutputs = 1;
  cEffect.flags = 0;
  cEffect.initialDelay = 0;
  cEffect.ioRatio = 1.0f;
  // The descriptor is a member of the instance, so this back pointer and the address given out by
  // getAeffect are valid for exactly as long as the instance lives.
  cEffect.object = this;
  cEffect.uniqueID = fourCC('N', 'o', 'E', 'f');
  cEffect.version = 1;
  cEffect.processReplacing = &AudioEffect::processReplacingEntry;
  cEffect.processDoubleReplacing = nullptr;
}

AudioEffect::~AudioEffect() = default;

void AudioEffect::setParameter(int32_t, float) {}
float AudioEffect::getParameter(int32_t) { return 0.0f; }
void AudioEffect::process(float**, float**, int32_t) {}
void AudioEffect::processReplacing(float**, float**, int32_t) {}
void AudioEffect::setProgramName(char*) {}
// An empty string rather than an untouched buffer, so a host that prints the text finds a
// terminator even when the effect overrides nothing.
void AudioEffect::getProgramName(char* name) { name[0] = '\0'; }
void AudioEffect::getParameterLabel(int32_t, char* label) { label[0] = '\0'; }
void AudioEffect::getParameterDisplay(int32_t, char* text) { text[0] = '\0'; }
void AudioEffect::getParameterName(int32_t, char* text) { text[0] = '\0'; }

void AudioEffect::setProgram(int32_t program) {
  // Only an index that names a program is kept; with one program that is 0.
  if (program >= 0 && program < numPrograms) curProgram.store(program, std::memory_order_relaxed);
}
// Relaxed order is enough because the index stands alone: no other data is published through it.
int32_t AudioEffect::getProgram() { return curProgram.load(std::memory_order_relaxed); }

void AudioEffect::setSampleRate(float) {}
void AudioEffect::setBlockSize(int32_t) {}
void AudioEffect::suspend() {}
void AudioEffect::resume() {}
void AudioEffect::open() {}
void AudioEffect::close() {}

void AudioEffect::float2string(float value, char* text) { tw::formatFloat8(value, text); }

void AudioEffect::dB2string(float value, char* text) {
  tw::formatDecibels(value, text,
                     [this](float decibels, char* out) { float2string(decibels, out); });
}

intptr_t AudioEffect::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                 float opt) {
  char* text = static_cast<char*>(ptr);
  switch (opcode) {
    case effOpen:
      open();
      return 0;
    // Runs the effect's close only; the instance is deleted afterwards in dispatchEntry, once this
    // call has returned.
    case effClose:
      close();
      return 0;
    case effSetProgram:
      // The host's value is taken as a signed 32-bit program number.
      setProgram(static_cast<int32_t>(value));
      return 0;
    case effGetProgram:
      return getProgram();
    case effSetProgramName:
      if (text) setProgramName(text);
      return 0;
    case effGetProgramName:
      if (text) getProgramName(text);
      return 0;
    case effGetParamLabel:
      if (text) getParameterLabel(index, text);
      return 0;
    case effGetParamDisplay:
      if (text) getParameterDisplay(index, text);
      return 0;
    case effGetParamName:
      if (text) getParameterName(index, text);
      return 0;
    case effSetSampleRate:
      setSampleRate(opt);
      return 0;
    case effSetBlockSize:
      setBlockSize(static_cast<int32_t>(value));
      return 0;
    case effMainsChanged:
      if (value == 0) {
        suspend();
      } else {
        resume();
      }
      return 0;
    // Also the end of the line for opcodes that AudioEffectX passes down without knowing them.
    default:
      return 0;
  }
}

intptr_t AudioEffect::dispatchEntry(AEffect* e, int32_t opcode, int32_t index, intptr_t value,
                                    void* ptr, float opt) {
  AudioEffect* self = instanceOf(e);
  if (!self) return 0;
  const intptr_t answer = self->dispatcher(opcode, index, value, ptr, opt);
  // The delete waits until the virtual dispatcher has returned, so close() still runs on a
  // complete object. The virtual destructor makes this delete destroy the derived effect too. The
  // host gets 1 here, not the 0 that dispatcher gave.
  if (opcode == effClose) {
    delete self;  // the host's descriptor is gone with it
    return 1;
  }
  return answer;
}

void AudioEffect::processEntry(AEffect* e, float** inputs, float** outputs, int32_t frames) {
  if (AudioEffect* self = instanceOf(e)) self->process(inputs, outputs, frames);
}

void AudioEffect::processReplacingEntry(AEffect* e, float** inputs, float** outputs,
                                        int32_t frames) {
  if (AudioEffect* self = instanceOf(e)) self->processReplacing(inputs, outputs, frames);
}

void AudioEffect::setParameterEntry(AEffect* e, int32_t index, float value) {
  if (AudioEffect* self = instanceOf(e)) self->setParameter(index, value);
}

float AudioEffect::getParameterEntry(AEffect* e, int32_t index) {
  AudioEffect* self = instanceOf(e);
  return self ? self->getParameter(index) : 0.0f;
}

}  // namespace tw::vst2
