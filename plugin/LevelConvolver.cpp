#include "plugin/LevelConvolver.h"

#include <cstring>
#include <new>

#include "plugin/Parameters.h"
#include "plugin/PluginInfo.h"

namespace tw {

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

float* newHistory(int32_t length) {
  float* history = new (std::nothrow) float[2 * length];
  if (history) std::memset(history, 0, sizeof(float) * 2 * length);
  return history;
}

}  // namespace

LevelConvolver::LevelConvolver(vst2::HostCallback hostCallback)
    : AudioEffectX(hostCallback, kNumPrograms, kNumParams),
      sens(0.0f),
      outVol(0.0f),
      programName{},
      envelope(0.0f),
      historyL(nullptr),
      historyR(nullptr),
      kernelIndex(0),
      writePos(0),
      firLength(0),
      rateFactors(getSampleRate()) {
  firLength = kFirLength;
  writePos = 0;
  envelope = 0.0f;
  // Each history holds the live window twice, so the newest firLength
  // samples are always one contiguous run.
  historyL = newHistory(firLength);
  historyR = newHistory(firLength);
  fillResponses(responses);
  buildKernelTable(responses, kernels, firLength);
  stepKernels.build(kernels);
  sens.store(kParameters[kParamSens].defaultValue, std::memory_order_relaxed);
  outVol.store(kParameters[kParamOutVol].defaultValue, std::memory_order_relaxed);
  setNumInputs(kNumChannels);
  setNumOutputs(kNumChannels);
  setUniqueID(kUniqueId);
  canMono(true);
  canProcessReplacing(true);
  storeProgramName(kInitialProgramName);
}

LevelConvolver::~LevelConvolver() {
  delete[] historyL;
  delete[] historyR;
}

// The host writes the two values on any thread while audio runs and the
// audio routines read them every frame: each is one lock-free 32-bit atomic,
// stored and loaded whole with relaxed order.
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(sizeof(std::atomic<float>) == 4 && sizeof(float) == 4);

std::atomic<float>* LevelConvolver::parameterSlot(int32_t index) {
  switch (index) {
    case kParamSens:
      return &sens;
    case kParamOutVol:
      return &outVol;
    default:
      return nullptr;
  }
}

void LevelConvolver::setParameter(int32_t index, float value) {
  if (std::atomic<float>* slot = parameterSlot(index))
    slot->store(value, std::memory_order_relaxed);
}

float LevelConvolver::getParameter(int32_t index) {
  const std::atomic<float>* slot = parameterSlot(index);
  return slot ? slot->load(std::memory_order_relaxed) : 0.0f;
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
  if (isParamIndex(index)) copyText(label, kParameters[index].label, vst2::kMaxParamStrLen + 1);
}

void LevelConvolver::getParameterName(int32_t index, char* text) {
  if (isParamIndex(index)) copyText(text, kParameters[index].name, vst2::kMaxParamStrLen + 1);
}

void LevelConvolver::getParameterDisplay(int32_t index, char* text) {
  if (!isParamIndex(index)) return;
  const float value = getParameter(index);
  if (kParameters[index].display == ParamDisplay::Decibels) {
    dB2string(value, text);
  } else {
    float2string(value, text);
  }
}

bool LevelConvolver::getEffectName(char* name) {
  copyText(name, kEffectName, vst2::kMaxEffectNameLen);
  return true;
}

bool LevelConvolver::getVendorString(char* text) {
  copyText(text, kVendorString, vst2::kMaxVendorStrLen);
  return true;
}

bool LevelConvolver::getProductString(char* text) {
  copyText(text, kProductString, vst2::kMaxProductStrLen);
  return true;
}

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

}  // namespace tw
