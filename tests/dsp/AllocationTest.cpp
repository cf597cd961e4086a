// The audio routines allocate nothing: a replaced global operator new counts
// every allocation while they run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <random>

#include "Signals.h"
#include "plugin/LevelConvolver.h"
#include "tests/support/TestHost.h"

namespace {
int gAllocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++gAllocations;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace twtest {
namespace {

// Drives an effect through both routines in blocks of varying length, with
// sample-rate and parameter changes between blocks; counts the allocations
// made inside the audio calls only.
int allocationsWhileProcessing(vst2::AEffect* fx) {
  const Stereo in = [] {
    Stereo s = noiseWithJumps(61, 20000);
    s.append(nonFinite(62, 2000));
    return s;
  }();
  std::vector<float> outL(in.frames());
  std::vector<float> outR(in.frames());
  std::mt19937 rng(63);
  const float rates[] = {44100.0f, 48000.0f, 96000.0f, 0.0f, 8000.0f};
  int counted = 0;
  for (int32_t start = 0; start < in.frames();) {
    const int32_t n = std::min<int32_t>(1 + rng() % 700, in.frames() - start);
    fx->dispatcher(fx, vst2::effSetSampleRate, 0, 0, nullptr, rates[rng() % 5]);
    fx->setParameter(fx, 0, unitFloat(rng));
    float* inputs[2] = {const_cast<float*>(&in.left[start]), const_cast<float*>(&in.right[start])};
    float* outputs[2] = {&outL[start], &outR[start]};
    const int before = gAllocations;
    if (rng() % 2) {
      fx->process(fx, inputs, outputs, n);
    } else {
      fx->processReplacing(fx, inputs, outputs, n);
    }
    counted += gAllocations - before;
    start += n;
  }
  return counted;
}

TEST(Allocation, InProcessInstanceAllocatesNothingWhileProcessing) {
  const int before = gAllocations;
  auto fx = std::make_unique<tw::LevelConvolver>(&testHostCallback);
  ASSERT_GE(gAllocations - before, 3);  // the counter sees the instance and its histories
  EXPECT_EQ(allocationsWhileProcessing(fx->getAeffect()), 0);
}

#if defined(__linux__)
// On Linux the loaded module's operator new is this program's, so its
// allocations are counted too (the Windows module links its own runtime).
TEST(Allocation, LoadedModuleAllocatesNothingWhileProcessing) {
  sharedPlugin();
  const int before = gAllocations;
  Instance fx;
  ASSERT_TRUE(fx);
  ASSERT_GE(gAllocations - before, 3);
  EXPECT_EQ(allocationsWhileProcessing(fx.get()), 0);
}
#endif

}  // namespace
}  // namespace twtest
