// The audio routines allocate nothing: a replaced global operator new counts
// every allocation while they run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <random>

#include "tests/support/AllocationCounter.h"
#include "tests/support/CoreRun.h"
#include "tests/support/Signals.h"
#include "tests/support/TestHost.h"
#include "vst2/Plugin.h"

namespace twtest {
namespace {

// What a block of the drive below does to an effect: the host's values,
// then one audio call, replacing or accumulating.
struct Drive {
  std::function<void(float rate, float sens)> setValues;
  std::function<void(float** inputs, float** outputs, int32_t frames, bool accumulate)> call;
};

// Drives an effect through both output modes in blocks of varying length,
// with sample-rate and parameter changes between blocks; counts the
// allocations made inside the audio calls only.
long allocationsWhileProcessing(const Drive& fx) {
  const Stereo in = [] {
    Stereo s = noiseWithJumps(61, 20000);
    s.append(nonFinite(62, 2000));
    return s;
  }();
  std::vector<float> outL(in.frames());
  std::vector<float> outR(in.frames());
  std::mt19937 rng(63);
  const float rates[] = {44100.0f, 48000.0f, 96000.0f, 0.0f, 8000.0f};
  long counted = 0;
  for (int32_t start = 0; start < in.frames();) {
    const int32_t n = std::min<int32_t>(1 + rng() % 700, in.frames() - start);
    const float rate = rates[rng() % 5];
    fx.setValues(rate, unitFloat(rng));
    float* inputs[2] = {const_cast<float*>(&in.left[start]), const_cast<float*>(&in.right[start])};
    float* outputs[2] = {&outL[start], &outR[start]};
    const bool accumulate = rng() % 2;
    const long before = allocationCount();
    fx.call(inputs, outputs, n, accumulate);
    counted += allocationCount() - before;
    start += n;
  }
  return counted;
}

TEST(Allocation, EffectCoreAllocatesNothingWhileProcessing) {
  const long before = allocationCount();
  auto fx = newCore();
  ASSERT_GE(allocationCount() - before, 2);  // the counter sees the core and its history
  const Drive drive{[&](float rate, float sens) {
                      fx->setSampleRate(rate);
                      fx->setParameter(0, sens);
                    },
                    [&](float** inputs, float** outputs, int32_t frames, bool accumulate) {
                      fx->process(inputs, outputs, frames, modeFor(accumulate));
                    }};
  EXPECT_EQ(allocationsWhileProcessing(drive), 0);
}

// The calls that publish live values, bypass, and hold a host call cut in
// two together; and reading what they published.
TEST(Allocation, LiveValuesAndBypassAllocateNothing) {
  auto fx = newCore();
  int32_t call = 0;
  float envelopeSum = 0.0f;
  const Drive drive{[&](float rate, float sens) {
                      fx->setSampleRate(rate);
                      fx->setParameter(0, sens);
                    },
                    [&](float** inputs, float** outputs, int32_t frames, bool accumulate) {
                      const float* in[2] = {inputs[0], inputs[1]};
                      switch (call++ % 3) {
                        case 0:
                          fx->processBypassed(in, outputs, frames);
                          break;
                        case 1: {
                          const int32_t half = frames / 2;
                          const float* rest[2] = {inputs[0] + half, inputs[1] + half};
                          float* restOut[2] = {outputs[0] + half, outputs[1] + half};
                          fx->holdLive();
                          fx->process(in, outputs, half, modeFor(accumulate));
                          fx->processBypassed(rest, restOut, frames - half);
                          fx->releaseLive();
                          break;
                        }
                        default:
                          fx->process(in, outputs, frames, modeFor(accumulate));
                      }
                      envelopeSum += fx->live().envelopeDb;
                    }};
  EXPECT_EQ(allocationsWhileProcessing(drive), 0);
  EXPECT_EQ(fx->live().sequence, static_cast<uint32_t>(call));
  EXPECT_LT(envelopeSum, 0.0f);
}

#if defined(__linux__)
// On Linux the loaded module's operator new is this program's, so its
// allocations are counted too (the Windows module links its own runtime).
TEST(Allocation, LoadedModuleAllocatesNothingWhileProcessing) {
  sharedPlugin();
  const long before = allocationCount();
  Instance instance;
  ASSERT_TRUE(instance);
  ASSERT_GE(allocationCount() - before, 2);
  tw::vst2::AEffect* fx = instance.get();
  const Drive drive{[&](float rate, float sens) {
                      fx->dispatcher(fx, tw::vst2::effSetSampleRate, 0, 0, nullptr, rate);
                      fx->setParameter(fx, 0, sens);
                    },
                    [&](float** inputs, float** outputs, int32_t frames, bool accumulate) {
                      if (accumulate) {
                        fx->process(fx, inputs, outputs, frames);
                      } else {
                        fx->processReplacing(fx, inputs, outputs, frames);
                      }
                    }};
  EXPECT_EQ(allocationsWhileProcessing(drive), 0);
}
#endif

}  // namespace
}  // namespace twtest
