// The audio routines of LevelConvolver: per frame, the level follower picks
// the kernel step, the frame enters both doubled histories, and each channel
// is convolved with that step's kernel and scaled by "OutVol".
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
  const float* inL = inputs[0];
  const float* inR = inputs[1];
  float* outL = outputs[0];
  float* outR = outputs[1];
  for (int32_t i = 0; i < sampleFrames; ++i) {
    // Both inputs are read before any output of the frame is written, so
    // the host may process in place.
    const float left = inL[i];
    const float right = inR[i];
    updateKernelIndex(left, right);
    writePos = previousSlot(writePos, firLength);
    writeDoubled(historyL, writePos, firLength, left);
    writeDoubled(historyR, writePos, firLength, right);
    const StereoSums sums =
        stereoFirSums(kernels + kernelIndex, historyL + writePos, historyR + writePos);
    // == sum x outVol (+ output already there), in double; one rounding.
    const double gain = outVol.load(std::memory_order_relaxed);
    if constexpr (kAccumulate) {
      outL[i] = static_cast<float>(sums.left * gain + static_cast<double>(outL[i]));
      outR[i] = static_cast<float>(sums.right * gain + static_cast<double>(outR[i]));
    } else {
      outL[i] = static_cast<float>(sums.left * gain);
      outR[i] = static_cast<float>(sums.right * gain);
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
