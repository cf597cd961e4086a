// Every instruction-set path of the dot products, forced in this process,
// against the reference model to the bit: both routines, blocks of every
// batch size and boundary, in place and not, and a kernel table changed
// after the instance has run; and the FIR engine on its own, with a step
// and a gain of its own for every frame of a batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "OnEachPath.h"
#include "dsp/StereoFir.h"
#include "tests/dsp/BatchRule.h"
#include "tests/support/Bits.h"
#include "tests/support/CoreRun.h"
#include "tests/support/ReferenceModel.h"
#include "tests/support/Signals.h"

namespace twtest {
namespace {

class FastPath : public OnEachPath {};

std::unique_ptr<tw::EffectCore> instanceWith(const std::vector<float>& kernels) {
  return coreWith(kernels);
}

// Block lengths around a batch (one short, exactly one, one over), short
// ones down to 1, a long one, and lengths that leave every remainder of the
// side-by-side groups (eight, then four, then one to three frames), cycled
// until the signal is used up.
constexpr int32_t kBlocks[] = {1, 127, 128, 129, 31, 32, 33, 2, 64, 7, 100, 4096, 3, 65, 10};

// What the output buffers hold before the call: a pattern (so that an
// accumulating call's addition shows), or for in-place calls the input.
Output initialOutput(const Stereo& in, bool inPlace) {
  if (inPlace) return {in.left, in.right};
  Output out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
  for (int32_t i = 0; i < in.frames(); ++i) {
    out.left[i] = 0.125f * static_cast<float>(i % 7);
    out.right[i] = -0.25f * static_cast<float>(i % 5);
  }
  return out;
}

Output runInBlocks(tw::EffectCore& fx, const Stereo& in, bool accumulate, bool inPlace) {
  Output out = initialOutput(in, inPlace);
  Stereo work = in;
  size_t b = 0;
  for (int32_t pos = 0; pos < in.frames(); ++b) {
    const int32_t n = std::min(kBlocks[b % std::size(kBlocks)], in.frames() - pos);
    float* outL = out.left.data() + pos;
    float* outR = out.right.data() + pos;
    const float* inL = inPlace ? outL : work.left.data() + pos;
    const float* inR = inPlace ? outR : work.right.data() + pos;
    process(fx, inL, inR, outL, outR, n, accumulate);
    pos += n;
  }
  return out;
}

Output runModel(const std::vector<float>& kernels, const Stereo& in, bool accumulate, bool inPlace,
                float sens) {
  ReferenceModel model(kernels.data());
  model.setSens(sens);
  model.setSampleRate(48000.0f);
  Output out = initialOutput(in, inPlace);
  model.process(in.left.data(), in.right.data(), out.left.data(), out.right.data(), in.frames(),
                accumulate);
  return out;
}

TEST_P(FastPath, MatchesTheModelInEveryBlockPattern) {
  const std::vector<float> kernels = syntheticKernels(21);
  // First a constant level, which makes the follower attack and release by
  // turns: with "Sens" 0.5 the step alternates between 126 and 127 every
  // frame.
  Stereo in = constant(3000, 0.5f, -0.5f);
  in.append(noiseWithJumps(22, 20000));
  in.append(nonFinite(23, 3000));
  in.append(denormals(24, 3000));
  in.append(sweep(6000, 0.0f, 1.1f));
  struct Mode {
    bool accumulate;
    bool inPlace;
    float sens;
  };
  for (const Mode m : {Mode{false, false, 0.0f}, Mode{true, false, 0.5f}, Mode{false, true, 0.2f},
                       Mode{true, true, 0.0f}}) {
    auto fx = instanceWith(kernels);
    setUp(*fx, m.sens, 0.9f, 48000.0f);
    EXPECT_EQ(firstDifference(runInBlocks(*fx, in, m.accumulate, m.inPlace),
                              runModel(kernels, in, m.accumulate, m.inPlace, m.sens)),
              "")
        << "accumulate " << m.accumulate << ", in place " << m.inPlace;
  }
}

// Small blocks, as hosts make them when they split a block at every
// parameter change: blocks of 1, 2, 3 and 4 frames in turn give, bit for
// bit, the output of blocks of 4096, across the steps' jumps and with
// "Sens" and "OutVol" changed (between blocks, at the same frames in both
// runs), replacing and accumulating.
TEST_P(FastPath, SmallBlocksGiveTheOutputOfLargeOnes) {
  constexpr int32_t kLarge = 4096;
  const std::vector<float> kernels = syntheticKernels(27);
  Stereo in = noiseWithJumps(28, 2 * kLarge);
  in.append(constant(kLarge, 0.5f, -0.5f));  // the step taking turns every frame
  // The values in force from each large block on.
  struct Values {
    float sens;
    float outVol;
  };
  constexpr Values kValues[] = {{0.5f, 0.9f}, {0.1f, 1.7f}, {0.8f, 0.25f}};
  static_assert(std::size(kValues) == 3, "one per large block");
  const auto run = [&](bool accumulate, bool small) {
    auto fx = instanceWith(kernels);
    setUp(*fx, kValues[0].sens, kValues[0].outVol, 48000.0f);
    Output out = initialOutput(in, false);
    int32_t b = 0;
    for (int32_t pos = 0; pos < in.frames(); ++b) {
      if (pos % kLarge == 0) {
        fx->setParameter(0, kValues[pos / kLarge].sens);
        fx->setParameter(1, kValues[pos / kLarge].outVol);
      }
      const int32_t toChange = kLarge - pos % kLarge;
      const int32_t n = small ? std::min(1 + b % 4, toChange) : kLarge;
      process(*fx, in.left.data() + pos, in.right.data() + pos, out.left.data() + pos,
              out.right.data() + pos, n, accumulate);
      pos += n;
    }
    return out;
  };
  for (bool accumulate : {false, true}) {
    EXPECT_EQ(firstDifference(run(accumulate, true), run(accumulate, false)), "")
        << "accumulate " << accumulate;
  }
}

TEST_P(FastPath, FollowsAKernelTableChangedAfterRunning) {
  // Silence first leaves the state as fresh as construction did (zero
  // envelope, zero histories), but the instance has used its kernels by
  // then; the new table must be the one the later frames use.
  auto fx = newCore();
  setUp(*fx, 0.0f, 0.9f, 48000.0f);
  runReplacing(*fx, constant(500, 0.0f, 0.0f));
  const std::vector<float> kernels = syntheticKernels(25);
  fx->loadKernelTable(kernels.data());
  const Stereo in = noiseWithJumps(26, 5000);
  EXPECT_EQ(firstDifference(runReplacing(*fx, in), runModel(kernels, in, false, false, 0.0f)), "");
}

TEST_P(FastPath, EveryFrameOfABatchGetsItsOwnStepAndGain) {
  // Steps in runs of every length, so that groups of frames side by side
  // sometimes share one kernel and sometimes do not, and a gain that
  // changes at every frame (as a host moving "OutVol" from another thread
  // can make it), for batches of every size that leaves a different
  // remainder.
  const std::vector<float> kernels = syntheticKernels(31);
  std::mt19937 random(32);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  auto history = std::make_unique<tw::FirHistory>();
  history->clear();
  // Step patterns: runs of random length; two steps taking turns frame by
  // frame (a level on a step boundary), which frames side by side share as
  // two kernels; and the same with a stray step now and then, which breaks
  // the turns of some groups of frames but not of others.
  enum class Steps { kRuns, kTakingTurns, kTurnsWithStrays };
  for (int32_t frames : {1, 2, 3, 5, 7, 8, 9, 10, 11, 12, 13, 31, 64, 100, 127, 128}) {
    for (bool accumulate : {false, true}) {
      for (Steps pattern : {Steps::kRuns, Steps::kTakingTurns, Steps::kTurnsWithStrays}) {
        // A batch in front of the history, its past made up here: every
        // paired entry the frames read is formed anew.
        auto batch = std::make_unique<tw::FirBatch>();
        history->startBatch(*batch, frames);
        batch->rows = kernels.data();
        tw::freshenWholeBatch(*batch);
        for (int32_t i = frames; i < frames + tw::kFirLength - 1; ++i) {
          batch->windowL[i] = sample(random);
          batch->windowR[i] = sample(random);
        }
        int32_t step = 0;
        const int32_t turns[2] = {static_cast<int32_t>(random() % tw::kNumKernelSteps),
                                  static_cast<int32_t>(random() % tw::kNumKernelSteps)};
        for (int32_t j = 0; j < frames; ++j) {
          if (random() % 5 == 0) step = static_cast<int32_t>(random() % tw::kNumKernelSteps);
          switch (pattern) {
            case Steps::kRuns:
              batch->step[j] = step;
              break;
            case Steps::kTakingTurns:
              batch->step[j] = turns[j % 2];
              break;
            case Steps::kTurnsWithStrays:
              batch->step[j] = random() % 11 == 0 ? step : turns[j % 2];
              break;
          }
          batch->gain[j] = 0.25f + 0.5f * (sample(random) + 1.0f);
          batch->windowL[frames - 1 - j] = sample(random);
          batch->windowR[frames - 1 - j] = sample(random);
        }
        std::vector<float> outL(frames), outR(frames);
        for (int32_t j = 0; j < frames; ++j) {
          outL[j] = sample(random);
          outR[j] = sample(random);
        }
        std::vector<float> wantL(frames), wantR(frames);
        for (int32_t j = 0; j < frames; ++j) {
          wantL[j] = batchRuleOutput(*batch, batch->windowL, j, outL[j], accumulate);
          wantR[j] = batchRuleOutput(*batch, batch->windowR, j, outR[j], accumulate);
        }
        tw::stereoFirFrames(*batch, outL.data(), outR.data(), accumulate);
        for (int32_t j = 0; j < frames; ++j) {
          ASSERT_EQ(bitsOf(outL[j]), bitsOf(wantL[j]))
              << frames << " frames, pattern " << static_cast<int>(pattern) << ", frame " << j;
          ASSERT_EQ(bitsOf(outR[j]), bitsOf(wantR[j]))
              << frames << " frames, pattern " << static_cast<int>(pattern) << ", frame " << j;
        }
      }
    }
  }
}

TW_ON_EACH_PATH(FastPath);

// The instance keeps its history in the layout the paths read, each path
// bringing it up to date for its own frames: a path taking over from
// another between two calls (as only a test makes it) carries on exactly,
// across the points where the history moves its newest samples back to the
// end of its buffer.
TEST(FirPathSwitch, EveryPathCarriesOnWhereAnotherLeftOff) {
  std::vector<tw::FirPath> paths;
  for (tw::FirPath path : tw::kAllFirPaths) {
    if (tw::firPathAvailable(path)) paths.push_back(path);
  }
  if (paths.size() < 2) GTEST_SKIP() << "this processor runs one path only";
  const tw::FirPath before = tw::firPath();
  const std::vector<float> kernels = syntheticKernels(41);
  auto fx = instanceWith(kernels);
  setUp(*fx, 0.3f, 0.9f, 48000.0f);
  const Stereo in = noiseWithJumps(42, 12000);
  Output out = initialOutput(in, false);
  Stereo work = in;
  size_t b = 0;
  for (int32_t pos = 0; pos < in.frames(); ++b) {
    ASSERT_TRUE(tw::forceFirPath(paths[b % paths.size()]));
    const int32_t n = std::min(kBlocks[b % std::size(kBlocks)], in.frames() - pos);
    process(*fx, work.left.data() + pos, work.right.data() + pos, out.left.data() + pos,
            out.right.data() + pos, n, false);
    pos += n;
  }
  tw::forceFirPath(before);
  EXPECT_EQ(firstDifference(out, runModel(kernels, in, false, false, 0.3f)), "");
}

// On a processor whose path is known (the emulated one of the nehalem
// test leg sets TW_EXPECT_FIR_PATH), the detection picks that path.
TEST(FirPathDetection, PicksThePathTheProcessorHas) {
  const char* expected = std::getenv("TW_EXPECT_FIR_PATH");
  if (!expected) GTEST_SKIP() << "TW_EXPECT_FIR_PATH not set";
  EXPECT_STREQ(tw::firPathName(tw::firPath()), expected);
  // Nothing faster than the expected path is offered either.
  if (std::string(expected) == "sse") {
    EXPECT_FALSE(tw::firPathAvailable(tw::FirPath::kAvx2));
  }
  if (std::string(expected) != "avx512") {
    EXPECT_FALSE(tw::firPathAvailable(tw::FirPath::kAvx512));
  }
}

}  // namespace
}  // namespace twtest
