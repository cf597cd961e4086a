// The effect core driven directly, as every format's adapter drives it: the
// helpers the DSP and kernel tests share.
#pragma once

#include <memory>
#include <vector>

#include "core/EffectCore.h"
#include "tests/support/Signals.h"

namespace twtest {

// A fresh core, with a kernel table of its own when one is given.
inline std::unique_ptr<tw::EffectCore> newCore(const std::vector<float>* kernels = nullptr) {
  auto fx = std::make_unique<tw::EffectCore>();
  if (kernels) fx->loadKernelTable(kernels->data());
  return fx;
}
inline std::unique_ptr<tw::EffectCore> coreWith(const std::vector<float>& kernels) {
  return newCore(&kernels);
}

inline void setUp(tw::EffectCore& fx, float sens, float outVol, float sampleRate) {
  fx.setParameter(0, sens);
  fx.setParameter(1, outVol);
  fx.setSampleRate(sampleRate);
}

inline tw::OutputMode modeFor(bool accumulate) {
  return accumulate ? tw::OutputMode::Accumulate : tw::OutputMode::Replace;
}

// One call of frames frames, replacing or accumulating.
inline void process(tw::EffectCore& fx, const float* inL, const float* inR, float* outL,
                    float* outR, int32_t frames, bool accumulate) {
  const float* inputs[2] = {inL, inR};
  float* outputs[2] = {outL, outR};
  fx.process(inputs, outputs, frames, modeFor(accumulate));
}

// One call over the whole signal into out.
inline void run(tw::EffectCore& fx, const Stereo& in, Output& out, bool accumulate) {
  process(fx, in.left.data(), in.right.data(), out.left.data(), out.right.data(), in.frames(),
          accumulate);
}

// One replacing call over the whole signal.
inline Output runReplacing(tw::EffectCore& fx, const Stereo& in) {
  Output out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
  run(fx, in, out, false);
  return out;
}

}  // namespace twtest
