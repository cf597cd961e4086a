// The effect's audio call: per frame, the level follower picks the kernel
// step (dsp/LevelFollower.h), the frame enters the history of both channels
// (kept in the layout the dot products read, dsp/StereoFir.h), and
// each channel is convolved with that step's kernel and scaled by "OutVol"
// in the order dsp/FrameOrder.h defines.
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
#include <limits>
#include <new>

#include "core/EffectInfo.h"
#include "core/Parameters.h"
#include "dsp/StereoFir.h"
#include "platform/Architecture.h"

#if TW_ARCH_X86
#include <xmmintrin.h>
#else
#include <cstdint>
#endif

namespace tw {

namespace {

constexpr float kDefaultSampleRate = 44100.0f;

// [audio] Runs a scope in the default IEEE floating-point state and gives
// the host its own control state back at the end. Hosts may run with
// flush-to-zero, default-NaN or another rounding mode; the output must not
// depend on it.
//
// x86: the SSE unit's MXCSR (round to nearest, no flush-to-zero, no
// denormals-are-zero, all exceptions masked); the sticky exception flags
// the host had are kept. The x87 unit is not used and not touched.
//
// 64-bit ARM: the FPCR (round to nearest, no flush-to-zero, no default-NaN,
// no half-precision flush, no exception traps). The status flags live in
// the FPSR, which is left alone; the FPCR's other bits are kept.
#if TW_ARCH_X86

class DefaultFloatEnvironment {
 public:
  DefaultFloatEnvironment() : saved(_mm_getcsr()) {
    changed = (saved & ~kStatusFlags) != kDefaultControl;
    if (changed) _mm_setcsr(kDefaultControl | (saved & kStatusFlags));
  }
  ~DefaultFloatEnvironment() {
    if (changed) _mm_setcsr(saved);
  }
  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

  static constexpr unsigned kDefaultControl = 0x1F80;  // all exceptions masked, nearest
  static constexpr unsigned kStatusFlags = 0x3F;       // sticky exception flags

 private:
  unsigned saved;
  bool changed;
};

#else  // TW_ARCH_AARCH64

class DefaultFloatEnvironment {
 public:
  DefaultFloatEnvironment() : saved(readFpcr()) {
    changed = (saved & kControlled) != 0;
    if (changed) writeFpcr(saved & ~kControlled);
  }
  ~DefaultFloatEnvironment() {
    if (changed) writeFpcr(saved);
  }
  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

  // The FPCR bits that change results: default-NaN (25), flush-to-zero
  // (24), the rounding mode (23:22), half-precision flush-to-zero (19) and
  // the exception trap enables (15, 12:8). All clear is the IEEE default.
  static constexpr uint64_t kDefaultNan = uint64_t{1} << 25;
  static constexpr uint64_t kFlushToZero = uint64_t{1} << 24;
  static constexpr uint64_t kRoundingMode = uint64_t{3} << 22;
  static constexpr uint64_t kFlushToZeroHalf = uint64_t{1} << 19;
  static constexpr uint64_t kTrapEnables = (uint64_t{1} << 15) | (uint64_t{0x1F} << 8);
  static constexpr uint64_t kControlled =
      kDefaultNan | kFlushToZero | kRoundingMode | kFlushToZeroHalf | kTrapEnables;

  static uint64_t readFpcr() {
    uint64_t value;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(value));
    return value;
  }
  static void writeFpcr(uint64_t value) {
    __asm__ __volatile__("msr fpcr, %0" : : "r"(value) : "memory");
  }

 private:
  uint64_t saved;
  bool changed;
};

#endif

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
      rate(kDefaultSampleRate),
      rateFactors(kDefaultSampleRate) {
  history = newHistory();
  float responses[kResponsesSize];  // tap k of response r at r * kIrCapacity + k
  fillResponses(responses);
  buildKernelTable(responses, kernels);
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

std::optional<float> EffectCore::valueInRange(double value) {
  if (std::isnan(value)) return std::nullopt;
  if (value < kParamMinValue) value = kParamMinValue;
  if (value > kParamMaxValue) value = kParamMaxValue;
  return static_cast<float>(value);
}

void EffectCore::setParameterInRange(int32_t index, double value) {
  if (const std::optional<float> stored = valueInRange(value)) setParameter(index, *stored);
}

float EffectCore::getParameter(int32_t index) const {
  const std::atomic<float>* slot = parameterSlot(index);
  return slot ? slot->load(std::memory_order_relaxed) : 0.0f;
}

void EffectCore::reset() {
  history->clear();
  envelope = 0.0f;
}

void EffectCore::loadKernelTable(const float* table) {
  std::memcpy(kernels, table, sizeof kernels);
}

template <bool kAccumulate>
void EffectCore::runFrames(const float* const* inputs, float* const* outputs, int32_t frames,
                           LiveCall& call) {
  const DefaultFloatEnvironment defaultFloatState;
  const float* inL = inputs[0];
  const float* inR = inputs[1];
  float* outL = outputs[0];
  float* outR = outputs[1];
  const FrameControls controls{rate, sens, outVol};
  FirBatch batch;
  batch.rows = kernels;
  float env = envelope;  // in a register for the call
  for (int32_t first = 0; first < frames; first += batch.frames) {
    const int32_t remaining = frames - first;
    const int32_t count = remaining < kMaxBatchFrames ? remaining : kMaxBatchFrames;
    history->startBatch(batch, count);
    // Frame j's samples go to the windows at count - 1 - j: newest first.
    env = followFrames(
        env, rateFactors, controls, inL + first, inR + first, count,
        {batch.windowL + (count - 1), batch.windowR + (count - 1), batch.step, batch.gain});
    call.addInputs(batch.step, inL + first, inR + first, count);  // before in-place outputs
    stereoFirFrames(batch, outL + first, outR + first, kAccumulate);
    call.addOutputs(outL + first, outR + first, count);
  }
  envelope = env;
  kernelIndex = batch.step[batch.frames - 1];
}

void EffectCore::process(const float* const* inputs, float* const* outputs, int32_t frames,
                         OutputMode mode) {
  if (frames <= 0) return;
  LiveCall call;
  if (mode == OutputMode::Accumulate) {
    runFrames<true>(inputs, outputs, frames, call);
  } else {
    runFrames<false>(inputs, outputs, frames, call);
  }
  finishCall(call);
}

// The frames run into a scratch output a batch at a time, each batch's
// inputs copied to its outputs after the effect has read them. What the
// call publishes as its output peak is the input's, which the host heard.
void EffectCore::processBypassed(const float* const* inputs, float* const* outputs,
                                 int32_t frames) {
  if (frames <= 0) return;
  LiveCall call;
  float* scratch[2] = {bypassOut[0], bypassOut[1]};
  for (int32_t first = 0; first < frames; first += kBypassFrames) {
    const int32_t count = frames - first < kBypassFrames ? frames - first : kBypassFrames;
    const float* in[2] = {inputs[0] + first, inputs[1] + first};
    runFrames<false>(in, scratch, count, call);
    for (int32_t c = 0; c < 2; ++c) {
      float* out = outputs[c] + first;
      if (out != in[c]) std::memmove(out, in[c], sizeof(float) * static_cast<size_t>(count));
    }
  }
  call.outputPeak = call.inputPeak;
  finishCall(call);
}

void EffectCore::finishCall(const LiveCall& call) {
  if (liveHeld) {
    heldLive.merge(call);
  } else {
    liveValues.publish(call, envelope, kernelIndex);
  }
}

void EffectCore::releaseLive() {
  if (!heldLive.empty()) liveValues.publish(heldLive, envelope, kernelIndex);
  heldLive = LiveCall{};
  liveHeld = false;
}

void EffectCore::processFrames(const float* const* inputs, float* const* outputs, size_t frames,
                               OutputMode mode) {
  processRange(inputs, outputs, 0, frames, mode);
}

void EffectCore::processRange(const float* const* inputs, float* const* outputs, size_t from,
                              size_t to, OutputMode mode) {
  // process counts frames in a signed 32-bit number.
  constexpr size_t kMaxPiece = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  while (from < to) {
    const size_t frames = to - from < kMaxPiece ? to - from : kMaxPiece;
    const float* in[kNumChannels];
    float* out[kNumChannels];
    for (int32_t c = 0; c < kNumChannels; ++c) {
      in[c] = inputs[c] + from;
      out[c] = outputs[c] + from;
    }
    process(in, out, static_cast<int32_t>(frames), mode);
    from += frames;
  }
}

bool EffectCore::saveState(StateWriter write) const {
  return writeState({getParameter(kParamSens), getParameter(kParamOutVol)}, write);
}

std::optional<StateValues> EffectCore::loadState(StateReader read) {
  const std::optional<StateValues> values = readState(read);
  if (values) {
    setParameter(kParamSens, values->sens);
    setParameter(kParamOutVol, values->outVol);
  }
  return values;
}

}  // namespace tw
