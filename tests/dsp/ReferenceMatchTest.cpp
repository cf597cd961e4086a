// The effect's output against the reference model, to the bit, over long
// signals that move through every kernel step. Two targets: the plug-in
// module loaded as a host loads it (with its own built-in kernel table), and
// an instance in this process whose kernel table is replaced by random taps
// (so every tap of every step weighs in, whatever the built-in table holds).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>

#include "tests/support/ReferenceModel.h"
#include "tests/support/Signals.h"
#include "tests/support/TestHost.h"
#include "vst2/Plugin.h"

namespace twtest {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Settings {
  float sens;
  float outVol;
  float sampleRate;
};

// Default values first, then the parameter corners and sample rates that
// change the follower's factors; "Sens" outside 0..1 too.
const Settings kSettings[] = {
    {0.5f, 0.9f, 44100.0f},  {0.0f, 1.0f, 48000.0f},  {1.0f, 0.5f, 96000.0f},
    {0.25f, 2.0f, 22050.0f}, {-0.3f, 0.9f, 44100.5f}, {kNaN, 0.7f, 8000.0f},
};

struct SignalCase {
  const char* name;
  std::function<Stereo()> make;
};

const SignalCase kSignals[] = {
    {"noise with level jumps", [] { return noiseWithJumps(11, 40000); }},
    {"sweeps at several levels",
     [] {
       Stereo s = sweep(30000, 0.0f, 1.2f);
       s.append(sweep(8000, 0.01f, 0.01f));
       s.append(sweep(8000, 0.3f, 0.3f));
       s.append(sweep(8000, 1.0f, 1.0f));
       return s;
     }},
    {"beyond full scale", [] { return beyondFullScale(12, 8000); }},
    {"left only",
     [] {
       Stereo s = noiseWithJumps(13, 10000);
       s.right.assign(s.right.size(), 0.0f);
       return s;
     }},
    {"right only",
     [] {
       Stereo s = noiseWithJumps(14, 10000);
       s.left.assign(s.left.size(), 0.0f);
       return s;
     }},
    {"DC 0.5", [] { return constant(3000, 0.5f, 0.5f); }},
    {"NaN and infinities", [] { return nonFinite(15, 12000); }},
    {"denormals", [] { return denormals(16, 6000); }},
};

Output runModel(const std::vector<float>& kernels, const Settings& s, const Stereo& in) {
  ReferenceModel model(kernels.data());
  model.setSens(s.sens);
  model.setOutVol(s.outVol);
  model.setSampleRate(s.sampleRate);
  Output out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
  model.process(in.left.data(), in.right.data(), out.left.data(), out.right.data(), in.frames(),
                false);
  return out;
}

std::unique_ptr<tw::LevelConvolver> syntheticInstance(const std::vector<float>& kernels) {
  auto fx = std::make_unique<tw::LevelConvolver>(&testHostCallback);
  fx->core().loadKernelTable(kernels.data());
  return fx;
}

TEST(ReferenceMatch, LoadedModuleMatchesTheModel) {
  const std::vector<float> kernels = builtInKernels();
  for (const SignalCase& signal : kSignals) {
    const Stereo in = signal.make();
    for (const Settings& s : kSettings) {
      Instance fx;
      ASSERT_TRUE(fx);
      setUp(fx.get(), s.sens, s.outVol, s.sampleRate);
      const std::string diff =
          firstDifference(runReplacing(fx.get(), in), runModel(kernels, s, in));
      EXPECT_EQ(diff, "") << signal.name << ", sens " << s.sens << ", rate " << s.sampleRate;
    }
  }
}

TEST(ReferenceMatch, RandomKernelsMatchTheModel) {
  const std::vector<float> kernels = syntheticKernels(1);
  for (const SignalCase& signal : kSignals) {
    const Stereo in = signal.make();
    for (const Settings& s : kSettings) {
      auto fx = syntheticInstance(kernels);
      setUp(fx->getAeffect(), s.sens, s.outVol, s.sampleRate);
      const std::string diff =
          firstDifference(runReplacing(fx->getAeffect(), in), runModel(kernels, s, in));
      EXPECT_EQ(diff, "") << signal.name << ", sens " << s.sens << ", rate " << s.sampleRate;
    }
  }
}

TEST(ReferenceMatch, EnvelopeFallsToExactlyZeroAfterLoudInput) {
  // About 5.3 s of silence after loud input: the envelope falls below the
  // floor after just under five seconds and from then on is exactly 0, in
  // the effect and in the model alike.
  const std::vector<float> kernels = syntheticKernels(2);
  const Stereo in = loudThenSilent(17, 3000, 235000);
  for (float rate : {44100.0f, 44100.5f}) {
    const Settings s{0.0f, 0.9f, rate};
    auto fx = syntheticInstance(kernels);
    setUp(fx->getAeffect(), s.sens, s.outVol, s.sampleRate);
    const Output got = runReplacing(fx->getAeffect(), in);
    EXPECT_EQ(firstDifference(got, runModel(kernels, s, in)), "") << rate;
    const float envelope = fx->core().currentEnvelope();
    EXPECT_EQ(std::memcmp(&envelope, "\0\0\0\0", 4), 0) << envelope;
    EXPECT_EQ(fx->core().currentKernelIndex(), 0);
  }
}

TEST(ReferenceMatch, FrameByFrameStateFollowsTheModelThroughEveryStep) {
  // A slow crescendo from silence to full scale, a tone, and a decay back:
  // with "Sens" 0 the kernel step climbs through 0..127. Envelope, step and
  // output agree with the model after every frame.
  const std::vector<float> kernels = syntheticKernels(3);
  Stereo in;
  for (int32_t i = 0; i < 20000; ++i) in.add(i / 19000.0f, -(i / 19000.0f));
  in.append(sweep(20000, 0.7f, 0.9f));
  in.append(constant(60000, 0.0f, 0.0f));
  auto fx = syntheticInstance(kernels);
  setUp(fx->getAeffect(), 0.0f, 0.9f, 44100.0f);
  ReferenceModel model(kernels.data());
  model.setSens(0.0f);
  std::set<int32_t> steps;
  int mismatches = 0;
  for (int32_t i = 0; i < in.frames(); ++i) {
    float got[2];
    float want[2];
    float* inputs[2] = {&in.left[i], &in.right[i]};
    float* outputs[2] = {&got[0], &got[1]};
    fx->getAeffect()->processReplacing(fx->getAeffect(), inputs, outputs, 1);
    model.process(&in.left[i], &in.right[i], &want[0], &want[1], 1, false);
    steps.insert(fx->core().currentKernelIndex());
    const float envelope = fx->core().currentEnvelope();
    const float modelEnvelope = model.envelope();
    if (std::memcmp(&envelope, &modelEnvelope, 4) != 0 ||
        fx->core().currentKernelIndex() != model.kernelIndex() ||
        std::memcmp(got, want, sizeof got) != 0) {
      if (++mismatches < 5) ADD_FAILURE() << "frame " << i;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(steps.size(), 128u);
  EXPECT_EQ(*steps.begin(), 0);
  EXPECT_EQ(*steps.rbegin(), 127);
}

// Cross-target identity: a fixed signal whose output hash was computed on
// Linux. The 32-bit and 64-bit Windows builds must reproduce it exactly.
Stereo goldenSignal() {
  Stereo s = noiseWithJumps(21, 20000);
  s.append(sweep(20000, 0.0f, 1.1f));
  s.append(denormals(22, 2000));
  s.append(constant(2000, 0.5f, -0.5f));
  return s;
}

TEST(ReferenceMatch, GoldenOutputWithRandomKernels) {
  auto fx = syntheticInstance(syntheticKernels(4));
  setUp(fx->getAeffect(), 0.2f, 0.9f, 48000.0f);
  EXPECT_EQ(outputHash(runReplacing(fx->getAeffect(), goldenSignal())), 0xBF86E153DEDAFD70ull);
}

// Keyed to the built-in kernel table: when the table changes, regenerate
// the value from the failure message on Linux (after checking that the
// comparisons with the model above pass).
TEST(ReferenceMatch, GoldenOutputOfTheLoadedModule) {
  Instance fx;
  ASSERT_TRUE(fx);
  setUp(fx.get(), 0.2f, 0.9f, 48000.0f);
  EXPECT_EQ(outputHash(runReplacing(fx.get(), goldenSignal())), 0xC9F8CF101BFB7CA6ull);
}

}  // namespace
}  // namespace twtest
