// The audio routines allocate nothing: a replaced global operator new counts
// every allocation while they run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <random>

#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"
#include "tests/support/TestHost.h"
#include "vst2/Plugin.h"

namespace twtest {
namespace {

// Drives an effect through both routines in blocks of varying length, with
// sample-rate and parameter changes between blocks; counts the allocations
// made inside the audio calls only.
long allocationsWhileProcessing(vst2::AEffect* fx) {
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
    fx->dispatcher(fx, vst2::effSetSampleRate, 0, 0, nullptr, rates[rng() % 5]);
    fx->setParameter(fx, 0, unitFloat(rng));
    float* inputs[2] = {const_cast<float*>(&in.left[start]), const_cast<float*>(&in.right[start])};
    float* outputs[2] = {&outL[start], &outR[start]};
    const long before = allocationCount();
    if (rng() % 2) {
      fx->process(fx, inputs, outputs, n);
    } else {
      fx->processReplacing(fx, inputs, outputs, n);
    }
    counted += allocationCount() - before;
    start += n;
  }
  return counted;
}

TEST(Allocation, InProcessInstanceAllocatesNothingWhileProcessing) {
  const long before = allocationCount();
  auto fx = std::make_unique<tw::LevelConvolver>(&testHostCallback);
  ASSERT_GE(allocationCount() - before, 2);  // the counter sees the instance and its history
  EXPECT_EQ(allocationsWhileProcessing(fx->getAeffect()), 0);
}

#if defined(__linux__)
// On Linux the loaded module's operator new is this program's, so its
// allocations are counted too (the Windows module links its own runtime).
TEST(Allocation, LoadedModuleAllocatesNothingWhileProcessing) {
  sharedPlugin();
  const long before = allocationCount();
  Instance fx;
  ASSERT_TRUE(fx);
  ASSERT_GE(allocationCount() - before, 2);
  EXPECT_EQ(allocationsWhileProcessing(fx.get()), 0);
}
#endif

}  // namespace
}  // namespace twtest
