// The audio routines of LevelConvolver: per frame, the level follower picks
// the kernel step, the frame enters both doubled histories, and each channel
// is convolved with that step's kernel and scaled by "OutVol".
//
// The frames go through in batches: the follower runs frame by frame, in
// order, reading the sample rate, "Sens" and "OutVol" at every frame; then
// the dot products of the whole batch are formed side by side, so their
// addition chains overlap instead of waiting on each other. Each frame still
// gets exactly the sums of its own kernel and window.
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
  double gain[kMaxBatchFrames];
  StereoSums sums[kMaxBatchFrames];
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
    // Frames from..to-1 of the batch through the follower, in order. All
    // inputs of the batch are read before any of its outputs is written,
    // so the host may process in place.
    // Not inlined: the calls of the dot products in between clobber every
    // vector register, and inlined the envelope would live in memory.
    const auto follow = [&](int32_t from, int32_t to) __attribute__((noinline)) {
      float e = env;  // a local, so the frame-to-frame chain stays in a register
      int32_t s = step;
      for (int32_t j = from; j < to; ++j) {
        const float left = inL[first + j];
        const float right = inR[first + j];
        s = followFrame(e, rateFactors, getSampleRate(), sens.load(std::memory_order_relaxed), left,
                        right);
        batch.kernel[j] = stepKernels.row(s);
        gain[j] = outVol.load(std::memory_order_relaxed);
        batch.setSamples(j, left, right);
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
      stereoFirFrames(batch, unit, next < count ? kFirUnitFrames : count - unit, sums);
    }
    for (int32_t j = 0; j < batch.frames; ++j) {
      // == sum x outVol (+ output already there), in double; one rounding.
      const int32_t i = first + j;
      if constexpr (kAccumulate) {
        outL[i] = static_cast<float>(sums[j].left * gain[j] + static_cast<double>(outL[i]));
        outR[i] = static_cast<float>(sums[j].right * gain[j] + static_cast<double>(outR[i]));
      } else {
        outL[i] = static_cast<float>(sums[j].left * gain[j]);
        outR[i] = static_cast<float>(sums[j].right * gain[j]);
      }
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
