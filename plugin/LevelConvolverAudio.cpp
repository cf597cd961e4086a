// The audio routines of LevelConvolver: per frame, the level follower picks
// the kernel step, the frame enters both doubled histories, and each channel
// is convolved with that step's kernel and scaled by "OutVol".
//
// The frames go through in batches: the follower runs frame by frame, in
// order, reading the sample rate, "Sens" and "OutVol" at every frame, one
// unit of frames ahead of the dot products, which are formed a unit of
// frames side by side so that their addition chains overlap instead of
// waiting on each other. Each frame still gets exactly the sums of its own
// kernel and window.
#include "dsp/FloatEnvironment.h"
#include "dsp/LevelFollower.h"
#include "dsp/StereoFir.h"
#include "plugin/LevelConvolver.h"

namespace tw {

namespace {

// [audio] One follower step with the sample rate and "Sens" read for this
// frame: the new envelope, and the frame's kernel step as the result.
inline int32_t followFrame(float& envelope, FollowerFactorCache& rateFactors, float sampleRate,
                           float sens, float left, float right) {
  envelope = nextEnvelope(envelope, left, right, rateFactors.at(sampleRate));
  return kernelStepFor(envelope, sens);
}

}  // namespace

void LevelConvolver::updateKernelIndex(float left, float right) {
  kernelIndex = followFrame(envelope, rateFactors, getSampleRate(),
                            sens.load(std::memory_order_relaxed), left, right);
}

template <bool kAccumulate>
void LevelConvolver::runFrames(float** inputs, float** outputs, int32_t sampleFrames) {
  if (sampleFrames <= 0) return;
  const DefaultFloatEnvironment defaultFloatState;
  if (stepKernels.isStale()) stepKernels.build(kernels);
  const float* inL = inputs[0];
  const float* inR = inputs[1];
  float* outL = outputs[0];
  float* outR = outputs[1];
  FirBatch batch;
  batch.rows = stepKernels.row(0);
  // The follower's state stays in registers for the call.
  float env = envelope;
  int32_t step = kernelIndex;
  for (int32_t first = 0; first < sampleFrames; first += batch.frames) {
    const int32_t remaining = sampleFrames - first;
    const int32_t count = remaining < kMaxBatchFrames ? remaining : kMaxBatchFrames;
    if (first == 0) {
      batch.startFromHistories(historyL, historyR, writePos, count);
    } else {
      batch.startNext(count);
    }
    // Frames from..to-1 of the batch through the follower, in order. A
    // frame's inputs are read before its outputs are written, so the host
    // may process in place.
    // Not inlined: the calls of the dot products in between clobber every
    // vector register, and inlined the envelope would live in memory.
    const auto follow = [&](int32_t from, int32_t to) __attribute__((noinline)) {
      // Locals, so that the stores below cannot make the compiler fetch
      // them again every frame, and the frame-to-frame chain stays in a
      // register.
      const float* left = inL + first;
      const float* right = inR + first;
      float* newestL = batch.windowL + (batch.frames - 1);  // frame j's sample at newestL[-j]
      float* newestR = batch.windowR + (batch.frames - 1);
      int32_t* steps = batch.step;
      float* gains = batch.gain;
      FollowerFactorCache& factors = rateFactors;
      float e = env;
      int32_t s = step;
      for (int32_t j = from; j < to; ++j) {
        const float l = left[j];
        const float r = right[j];
        newestL[-j] = l;
        newestR[-j] = r;
        e = nextEnvelope(e, l, r, factors.at(getSampleRate()));
        s = kernelStepFor(e, sens.load(std::memory_order_relaxed));
        steps[j] = s;
        gains[j] = outVol.load(std::memory_order_relaxed);
      }
      env = e;
      step = s;
    };
    // The follower runs one unit of frames ahead of the dot products, so
    // the processor can overlap its frame-to-frame chain with them.
    follow(0, count < kFirUnitFrames ? count : kFirUnitFrames);
    for (int32_t unit = 0; unit < count; unit += kFirUnitFrames) {
      const int32_t next = unit + kFirUnitFrames;
      if (next < count) follow(next, next + kFirUnitFrames < count ? next + kFirUnitFrames : count);
      stereoFirFrames(batch, unit, next < count ? kFirUnitFrames : count - unit,
                      outL + first + unit, outR + first + unit, kAccumulate);
    }
  }
  envelope = env;
  kernelIndex = step;
  // The write position moves down by one slot per frame; the histories
  // take the newest samples of the call (the older ones are there already).
  writePos = ((writePos - sampleFrames % firLength) + firLength) % firLength;
  const int32_t newest = sampleFrames < firLength ? sampleFrames : firLength;
  writeNewest(historyL, writePos, firLength, batch.windowL, newest);
  writeNewest(historyR, writePos, firLength, batch.windowR, newest);
}

void LevelConvolver::process(float** inputs, float** outputs, int32_t sampleFrames) {
  runFrames<true>(inputs, outputs, sampleFrames);
}

void LevelConvolver::processReplacing(float** inputs, float** outputs, int32_t sampleFrames) {
  runFrames<false>(inputs, outputs, sampleFrames);
}

}  // namespace tw
