#include "vst2/Plugin.h"

#include <cstring>
#include <new>

#include "core/Parameters.h"

namespace tw::vst2 {

namespace {

// Copies a NUL-terminated text of at most capacity - 1 characters.
void copyText(char* dest, const char* text, size_t capacity) {
  size_t n = 0;
  while (n + 1 < capacity && text[n] != '\0') {
    dest[n] = text[n];
    ++n;
  }
  dest[n] = '\0';
}

}  // namespace

LevelConvolver::LevelConvolver(HostCallback hostCallback)
    : AudioEffectX(hostCallback, kNumPrograms, kNumParams), programName{} {
  setNumInputs(kNumChannels);
  setNumOutputs(kNumChannels);
  setUniqueID(kUniqueId);
  canMono(true);
  canProcessReplacing(true);
  storeProgramName(kInitialProgramName);
}

LevelConvolver::~LevelConvolver() = default;

void LevelConvolver::setParameter(int32_t index, float value) { core.setParameter(index, value); }

float LevelConvolver::getParameter(int32_t index) { return core.getParameter(index); }

void LevelConvolver::setSampleRate(float rate) { core.setSampleRate(rate); }

void LevelConvolver::process(float** inputs, float** outputs, int32_t sampleFrames) {
  core.process(inputs, outputs, sampleFrames, OutputMode::Accumulate);
}

void LevelConvolver::processReplacing(float** inputs, float** outputs, int32_t sampleFrames) {
  core.process(inputs, outputs, sampleFrames, OutputMode::Replace);
}

void LevelConvolver::setProgramName(char* name) { storeProgramName(name); }

void LevelConvolver::storeProgramName(const char* name) {
  int32_t n = 0;
  for (; n + 1 < kProgramNameSize && name[n] != '\0'; ++n) {
    programName[n].store(name[n], std::memory_order_relaxed);
  }
  programName[n].store('\0', std::memory_order_relaxed);
}

void LevelConvolver::getProgramName(char* name) {
  // Bounded by the field, not by the NUL seen first: a rename on another
  // thread may move the NUL while this copies.
  int32_t n = 0;
  for (; n + 1 < kProgramNameSize; ++n) {
    const char c = programName[n].load(std::memory_order_relaxed);
    if (c == '\0') break;
    name[n] = c;
  }
  name[n] = '\0';
}

void LevelConvolver::getParameterLabel(int32_t index, char* label) {
  if (isParamIndex(index)) copyText(label, kParameters[index].label, kMaxParamTextLength + 1);
}

void LevelConvolver::getParameterName(int32_t index, char* text) {
  if (isParamIndex(index)) copyText(text, kParameters[index].name, kMaxParamTextLength + 1);
}

void LevelConvolver::getParameterDisplay(int32_t index, char* text) {
  if (!isParamIndex(index)) return;
  // Through the base's text methods, which give the core's texts
  // (core/ParameterText.h): the same as every other format shows.
  const float value = getParameter(index);
  if (kParameters[index].display == ParamDisplay::Decibels) {
    dB2string(value, text);
  } else {
    float2string(value, text);
  }
}

bool LevelConvolver::getEffectName(char* name) {
  copyText(name, kEffectName, kMaxEffectNameLen);
  return true;
}

bool LevelConvolver::getVendorString(char* text) {
  copyText(text, kVendorString, kMaxVendorStrLen);
  return true;
}

bool LevelConvolver::getProductString(char* text) {
  copyText(text, kProductString, kMaxProductStrLen);
  return true;
}

int32_t LevelConvolver::getGetTailSize() { return kTailFrames; }

int32_t LevelConvolver::getVendorVersion() { return kVendorVersion; }

intptr_t LevelConvolver::canDo(const char* text) {
  // A plain stereo insert or send; no MIDI, no bypass of its own, no
  // offline interface.
  static constexpr const char* kCan[] = {"plugAsChannelInsert", "plugAsSend"};
  for (const char* can : kCan) {
    if (std::strcmp(text, can) == 0) return 1;
  }
  return 0;
}

AEffect* createEffect(HostCallback host) noexcept {
  if (!host) return nullptr;
  if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  try {
    auto* effect = new (std::nothrow) LevelConvolver(host);
    if (!effect) return nullptr;
    if (!effect->isValid()) {
      delete effect;  // a history buffer is missing: no such instance reaches a host
      return nullptr;
    }
    return effect->getAeffect();
  } catch (...) {
    return nullptr;  // nothing may unwind into the host
  }
}

}  // namespace tw::vst2
