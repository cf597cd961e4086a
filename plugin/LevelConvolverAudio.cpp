// The audio routines of LevelConvolver: per frame, the level follower picks
// the kernel step, the frame enters both doubled histories, and each channel
// is convolved with that step's kernel and scaled by "OutVol".
//
// The frames go through in batches of up to kMaxBatchFrames. For each batch
// the follower first runs frame by frame, in order, reading the sample rate,
// "Sens" and "OutVol" at every frame; then the FIR engine forms the dot
// products of several frames side by side, so that their addition chains
// overlap instead of waiting on each other. Each frame still gets exactly the sums
// of its own kernel and window. A frame's inputs are read before its
// outputs are written, so the host may process in place.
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
    // The batch through the follower. Out of line: inlined here, the
    // compiler keeps the envelope in memory, which lengthens the
    // frame-to-frame chain. The pointers are locals, so that the stores
    // below cannot make the compiler fetch them again every frame.
    const auto follow = [&]() __attribute__((noinline)) {
      const float* left = inL + first;
      const float* right = inR + first;
      float* newestL = batch.windowL + (count - 1);  // frame j's sample at newestL[-j]
      float* newestR = batch.windowR + (count - 1);
      float* gains = batch.gain;
      int32_t* steps = batch.step;
      FollowerFactorCache& factors = rateFactors;
      float e = env;
      for (int32_t j = 0; j < count; ++j) {
        const float l = left[j];
        const float r = right[j];
        newestL[-j] = l;
        newestR[-j] = r;
        e = nextEnvelope(e, l, r, factors.at(getSampleRate()));
        steps[j] = kernelStepFor(e, sens.load(std::memory_order_relaxed));
        gains[j] = outVol.load(std::memory_order_relaxed);
      }
      env = e;
    };
    follow();
    step = batch.step[count - 1];
    stereoFirFrames(batch, outL + first, outR + first, kAccumulate);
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
