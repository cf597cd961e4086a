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

void LevelConvolver::updateKernelIndex(float left, float right) {
  const FollowerFactors& factors = rateFactors.at(getSampleRate());
  envelope = nextEnvelope(envelope, left, right, factors);
  kernelIndex = kernelStepFor(envelope, sens.load(std::memory_order_relaxed));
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
  for (int32_t first = 0; first < sampleFrames; first += batch.frames) {
    const int32_t remaining = sampleFrames - first;
    batch.frames = remaining < kMaxBatchFrames ? remaining : kMaxBatchFrames;
    batch.setPast(historyL, historyR, writePos);
    for (int32_t j = 0; j < batch.frames; ++j) {
      // All inputs of the batch are read before any of its outputs is
      // written, so the host may process in place.
      const float left = inL[first + j];
      const float right = inR[first + j];
      updateKernelIndex(left, right);
      batch.kernel[j] = stepKernels.row(kernelIndex);
      gain[j] = outVol.load(std::memory_order_relaxed);
      batch.setSamples(j, left, right);
      writePos = previousSlot(writePos, firLength);
      writeDoubled(historyL, writePos, firLength, left);
      writeDoubled(historyR, writePos, firLength, right);
    }
    stereoFirBatch(batch, sums);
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
}

void LevelConvolver::process(float** inputs, float** outputs, int32_t sampleFrames) {
  runFrames<true>(inputs, outputs, sampleFrames);
}

void LevelConvolver::processReplacing(float** inputs, float** outputs, int32_t sampleFrames) {
  runFrames<false>(inputs, outputs, sampleFrames);
}

}  // namespace tw
