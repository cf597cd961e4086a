// The FIR engine and the two audio routines on an instance in this process,
// with a kernel table of its own, on every instruction-set path: cases
// whose expected output follows from the rules directly, without the
// reference model.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "OnEachPath.h"
#include "tests/support/Bits.h"
#include "tests/support/Signals.h"
#include "tests/support/TestHost.h"
#include "vst2/Plugin.h"

namespace twtest {
namespace {

std::unique_ptr<tw::LevelConvolver> instanceWith(const std::vector<float>& kernels) {
  auto fx = std::make_unique<tw::LevelConvolver>(&testHostCallback);
  fx->core().loadKernelTable(kernels.data());
  return fx;
}

// Runs one call of either routine over prepared output buffers.
void run(tw::LevelConvolver& fx, const Stereo& in, Output& out, bool accumulate) {
  float* inputs[2] = {const_cast<float*>(in.left.data()), const_cast<float*>(in.right.data())};
  float* outputs[2] = {out.left.data(), out.right.data()};
  if (accumulate) {
    fx.process(inputs, outputs, in.frames());
  } else {
    fx.processReplacing(inputs, outputs, in.frames());
  }
}

Output filled(int32_t frames, float value) {
  return {std::vector<float>(frames, value), std::vector<float>(frames, value)};
}

// Every rule below holds on every instruction-set path.
class Fir : public OnEachPath {};

TEST_P(Fir, ImpulseGivesTheTapsOfStepZero) {
  // "Sens" 0, a single 0.01 on the left: the follower stays at step 0, so
  // left frame k is tap k of step 0 x 0.01 (a float product) x OutVol in
  // double; every other product is a zero, which adds nothing.
  const std::vector<float> kernels = syntheticKernels(5);
  Stereo in = constant(300, 0.0f, 0.0f);
  in.left[0] = 0.01f;
  for (bool accumulate : {false, true}) {
    auto fx = instanceWith(kernels);
    fx->setParameter(0, 0.0f);
    Output out = filled(in.frames(), 0.0f);
    run(*fx, in, out, accumulate);
    for (int32_t k = 0; k < in.frames(); ++k) {
      const float want =
          k < 100 ? static_cast<float>(static_cast<double>(kernels[128 * k] * 0.01f) * 0.9f) : 0.0f;
      ASSERT_EQ(out.left[k], want) << "frame " << k << " accumulate " << accumulate;
      ASSERT_EQ(out.right[k], 0.0f) << "frame " << k;
    }
    EXPECT_EQ(fx->core().currentKernelIndex(), 0);
  }
}

TEST_P(Fir, LaneSumsAndTheHorizontalSumKeepTheirOrderAndPrecision) {
  // DC 1.0 with "Sens" 1 (step 127 throughout) makes every product the tap
  // itself. Taps spread over the lanes (lane j: taps j, j+4, ...) with
  // magnitudes far apart expose any other order of the additions, a float
  // horizontal sum, or a float addition of the previous output.
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, float>> taps;
    bool accumulate;
    float previous;
    float want;
  };
  const Case cases[] = {
      // ((2^60 + 1) - 2^60) + 0.5 in that order; reversed it gives 0.
      {"lane order", {{0, 0x1p60f}, {1, 1.0f}, {2, -0x1p60f}, {3, 0.5f}}, false, 0.0f, 0.5f},
      // ((0.5 + 2^60) + 1) - 2^60; reversed it gives 0.5.
      {"lane order 2", {{0, 0.5f}, {1, 0x1p60f}, {2, 1.0f}, {3, -0x1p60f}}, false, 0.0f, 0.0f},
      // (2^30 + 1) - 2^30 is 1 in double, 0 in float.
      {"double horizontal sum", {{0, 0x1p30f}, {1, 1.0f}, {2, -0x1p30f}}, false, 0.0f, 1.0f},
      // Lane 0 adds taps 0, 4, 8 in ascending order: (2^25 - 2^25) + 1.
      {"ascending taps in a lane", {{0, 0x1p25f}, {4, -0x1p25f}, {8, 1.0f}}, false, 0.0f, 1.0f},
      // 1 + 2^-30 + 2^-24 rounds up only when added in double.
      {"double accumulation", {{0, 1.0f}, {1, 0x1p-30f}}, true, 0x1p-24f, 1.0f + 0x1p-23f},
  };
  for (const Case& c : cases) {
    std::vector<float> kernels(tw::kKernelTableSize, 0.0f);
    for (const auto& [tap, value] : c.taps) kernels[127 + 128 * tap] = value;
    auto fx = instanceWith(kernels);
    fx->setParameter(0, 1.0f);
    fx->setParameter(1, 1.0f);
    const Stereo in = constant(120, 1.0f, 1.0f);
    Output out = filled(in.frames(), c.previous);
    run(*fx, in, out, c.accumulate);
    EXPECT_EQ(out.left.back(), c.want) << c.name;
    EXPECT_EQ(out.right.back(), c.want) << c.name;
  }
}

TEST_P(Fir, IdenticalInputsGiveIdenticalOutputs) {
  auto fx = instanceWith(syntheticKernels(6));
  Stereo in = noiseWithJumps(31, 20000);
  in.right = in.left;
  Output out = filled(in.frames(), 0.0f);
  run(*fx, in, out, false);
  EXPECT_EQ(std::memcmp(out.left.data(), out.right.data(), sizeof(float) * out.left.size()), 0);
}

TEST_P(Fir, SumOfNegativeZerosStaysNegative) {
  // With an all-zero kernel every product of a negative sample is -0. Once
  // the constructor's +0 history has left the window, each output is a sum
  // of -0 terms only, and that is -0: the lane sums start from the first
  // group's products, not from +0.
  auto fx = instanceWith(std::vector<float>(tw::kKernelTableSize, 0.0f));
  const Stereo in = constant(250, -0.25f, -1e-30f);
  Output out = filled(in.frames(), 1.0f);
  run(*fx, in, out, false);
  for (int32_t i = 0; i < in.frames(); ++i) {
    const uint32_t want = i < 99 ? 0x00000000u : 0x80000000u;
    ASSERT_EQ(bitsOf(out.left[i]), want) << "frame " << i;
    ASSERT_EQ(bitsOf(out.right[i]), want) << "frame " << i;
  }
}

TEST_P(Fir, RowsOfTapsBeyondTheActiveLengthAreNeverRead) {
  // The same first 100 rows, different rows 100..199: the same output.
  std::vector<float> a = syntheticKernels(7);
  std::vector<float> b = a;
  std::mt19937 rng(8);
  for (int32_t i = 100 * tw::kNumKernelSteps; i < tw::kKernelTableSize; ++i) {
    a[i] = 1e30f * signedFloat(rng);
    b[i] = 0.0f;
  }
  const Stereo in = noiseWithJumps(32, 30000);
  auto fxA = instanceWith(a);
  auto fxB = instanceWith(b);
  Output outA = filled(in.frames(), 0.0f);
  Output outB = filled(in.frames(), 0.0f);
  run(*fxA, in, outA, false);
  run(*fxB, in, outB, false);
  EXPECT_EQ(firstDifference(outA, outB), "");
}

TEST_P(Fir, AccumulatingLeavesBuffersUnchangedWhenNothingIsAdded) {
  // A fresh instance with silent input, and any finite input at OutVol 0,
  // add exactly zero to what the buffers hold; processReplacing at OutVol 0
  // writes zeros.
  std::mt19937 rng(9);
  Output before = filled(5000, 0.0f);
  for (size_t i = 0; i < before.left.size(); ++i) {
    before.left[i] = signedFloat(rng) + 2.0f;
    before.right[i] = -1e-20f * (1.0f + unitFloat(rng));
  }
  struct Case {
    const char* name;
    Stereo in;
    float outVol;
  };
  const Case cases[] = {
      {"silence", constant(5000, 0.0f, 0.0f), 0.9f},
      {"noise at OutVol 0", noiseWithJumps(33, 5000), 0.0f},
  };
  for (const Case& c : cases) {
    auto fx = instanceWith(syntheticKernels(10));
    fx->setParameter(1, c.outVol);
    Output out = before;
    run(*fx, c.in, out, true);
    EXPECT_EQ(firstDifference(out, before), "") << c.name;
  }
  auto fx = instanceWith(syntheticKernels(10));
  fx->setParameter(1, 0.0f);
  Output out = before;
  run(*fx, noiseWithJumps(33, 5000), out, false);
  for (size_t i = 0; i < out.left.size(); ++i) {
    ASSERT_EQ(out.left[i], 0.0f) << i;
    ASSERT_EQ(out.right[i], 0.0f) << i;
  }
}

TEST_P(Fir, EmptyAndNegativeCallsTouchNothing) {
  // Not even the buffer pointers are looked at.
  auto fx = instanceWith(syntheticKernels(11));
  const Stereo in = noiseWithJumps(34, 300);
  Output out = filled(in.frames(), 0.0f);
  run(*fx, in, out, false);
  const float envelope = fx->core().currentEnvelope();
  const int32_t step = fx->core().currentKernelIndex();
  const int32_t pos = fx->core().currentWritePos();
  for (int32_t frames : {0, -1, -1000, std::numeric_limits<int32_t>::min()}) {
    fx->process(nullptr, nullptr, frames);
    fx->processReplacing(nullptr, nullptr, frames);
  }
  EXPECT_EQ(bitsOf(fx->core().currentEnvelope()), bitsOf(envelope));
  EXPECT_EQ(fx->core().currentKernelIndex(), step);
  EXPECT_EQ(fx->core().currentWritePos(), pos);
}

TEST_P(Fir, WritePositionMovesDownFromTheTopSlot) {
  auto fx = instanceWith(syntheticKernels(12));
  const Stereo in = constant(1, 0.1f, 0.1f);
  const int32_t want[] = {99, 98, 97};
  for (int32_t w : want) {
    Output out = filled(1, 0.0f);
    run(*fx, in, out, false);
    EXPECT_EQ(fx->core().currentWritePos(), w);
  }
  for (int i = 0; i < 97; ++i) {
    Output out = filled(1, 0.0f);
    run(*fx, in, out, false);
  }
  EXPECT_EQ(fx->core().currentWritePos(), 0);
  Output out = filled(1, 0.0f);
  run(*fx, in, out, false);
  EXPECT_EQ(fx->core().currentWritePos(), 99);
}

TW_ON_EACH_PATH(Fir);

}  // namespace
}  // namespace twtest
