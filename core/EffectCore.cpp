// The effect's audio call: per frame, the level follower picks the kernel
// step (dsp/LevelFollower.*), the frame enters the history of both channels
// (kept in the layout the dot products read, dsp/StereoFir.h), and
// each channel is convolved with that step's kernel and scaled by "OutVol"
// in the order dsp/FirFrameOrder.h defines.
//
// The frames go through in batches of up to kMaxBatchFrames. For each batch
// the follower first runs frame by frame, in order, reading the sample rate,
// "Sens" and "OutVol" at every frame; then the FIR engine forms the dot
// products of several frames side by side, so that their addition chains
// overlap instead of waiting on each other. Each frame still gets exactly
// the sums of its own kernel and window.
#include "core/EffectCore.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/Parameters.h"
#include "dsp/FloatEnvironment.h"

namespace tw {

namespace {

constexpr float kDefaultSampleRate = 44100.0f;

FirHistory* newHistory() {
  FirHistory* history = new (std::nothrow) FirHistory;
  if (history) history->clear();
  return history;
}

}  // namespace

// The host writes the values on any thread while audio runs and the audio
// call reads them every frame: each is one lock-free 32-bit atomic, stored
// and loaded whole with relaxed order.
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(sizeof(std::atomic<float>) == 4 && sizeof(float) == 4);

EffectCore::EffectCore()
    : sens(kParameters[kParamSens].defaultValue),
      outVol(kParameters[kParamOutVol].defaultValue),
      envelope(0.0f),
      history(nullptr),
      kernelIndex(0),
      writePos(0),
      firLength(kFirLength),
      rate(kDefaultSampleRate),
      rateFactors(kDefaultSampleRate) {
  history = newHistory();
  fillResponses(responses);
  buildKernelTable(responses, kernels, firLength);
  stepKernels.build(kernels);
}

EffectCore::~EffectCore() { delete history; }

void EffectCore::setSampleRate(float newRate) {
  if (isSampleRate(newRate)) rate.store(newRate, std::memory_order_relaxed);
}

std::atomic<float>* EffectCore::parameterSlot(int32_t index) {
  switch (index) {
    case kParamSens:
      return &sens;
    case kParamOutVol:
      return &outVol;
    default:
      return nullptr;
  }
}

const std::atomic<float>* EffectCore::parameterSlot(int32_t index) const {
  return const_cast<EffectCore*>(this)->parameterSlot(index);
}

void EffectCore::setParameter(int32_t index, float value) {
  if (std::atomic<float>* slot = parameterSlot(index))
    slot->store(value, std::memory_order_relaxed);
}

void EffectCore::setParameterInRange(int32_t index, double value) {
  if (std::isnan(value)) return;
  if (value < kParamMinValue) value = kParamMinValue;
  if (value > kParamMaxValue) value = kParamMaxValue;
  setParameter(index, static_cast<float>(value));
}

float EffectCore::getParameter(int32_t index) const {
  const std::atomic<float>* slot = parameterSlot(index);
  return slot ? slot->load(std::memory_order_relaxed) : 0.0f;
}

void EffectCore::reset() {
  history->clear();
  writePos = 0;
  envelope = 0.0f;
}

void EffectCore::loadKernelTable(const float* table) {
  std::memcpy(kernels, table, sizeof kernels);
  stepKernels.build(kernels);
}

template <bool kAccumulate>
void EffectCore::runFrames(const float* const* inputs, float* const* outputs, int32_t frames) {
  const DefaultFloatEnvironment defaultFloatState;
  const float* inL = inputs[0];
  const float* inR = inputs[1];
  float* outL = outputs[0];
  float* outR = outputs[1];
  const FrameControls controls{rate, sens, outVol};
  FirBatch batch;
  batch.rows = stepKernels.row(0);
  float env = envelope;  // in a register for the call
  for (int32_t first = 0; first < frames; first += batch.frames) {
    const int32_t remaining = frames - first;
    const int32_t count = remaining < kMaxBatchFrames ? remaining : kMaxBatchFrames;
    history->startBatch(batch, count);
    // Frame j's samples go to the windows at count - 1 - j: newest first.
    env = followFrames(
        env, rateFactors, controls, inL + first, inR + first, count,
        {batch.windowL + (count - 1), batch.windowR + (count - 1), batch.step, batch.gain});
    stereoFirFrames(batch, outL + first, outR + first, kAccumulate);
  }
  envelope = env;
  kernelIndex = batch.step[batch.frames - 1];
  // The write position of a doubled circular history, which moves down by
  // one slot per frame (the history itself is the sliding one above).
  writePos = ((writePos - frames % firLength) + firLength) % firLength;
}

void EffectCore::process(const float* const* inputs, float* const* outputs, int32_t frames,
                         OutputMode mode) {
  if (frames <= 0) return;
  if (mode == OutputMode::Accumulate) {
    runFrames<true>(inputs, outputs, frames);
  } else {
    runFrames<false>(inputs, outputs, frames);
  }
}

}  // namespace tw
