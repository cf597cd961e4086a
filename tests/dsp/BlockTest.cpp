// Block structure and host traffic between blocks: the output depends only
// on the frames and the values in force at each frame, never on how a host
// splits the signal, which routine it calls, or whether it processes in
// place. Each case runs on an effect core with its built-in kernels and on
// one with random kernels, and is compared with the reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <random>

#include "tests/support/CoreRun.h"
#include "tests/support/ReferenceModel.h"
#include "tests/support/Signals.h"

namespace twtest {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Runs body on a fresh core with its built-in kernels (the model with its
// own morph of them) and on one with random kernels (the model with the
// same table).
void forEachTarget(const std::function<void(tw::EffectCore&, ReferenceModel&)>& body) {
  {
    SCOPED_TRACE("built-in kernels");
    auto fx = newCore();
    ReferenceModel model;
    body(*fx, model);
  }
  {
    SCOPED_TRACE("random kernels");
    const std::vector<float> kernels = syntheticKernels(40);
    auto fx = coreWith(kernels);
    ReferenceModel model(kernels.data());
    body(*fx, model);
  }
}

Stereo mixedSignal() {
  Stereo s = noiseWithJumps(41, 30000);
  s.append(nonFinite(42, 3000));
  s.append(sweep(10000, 0.0f, 1.1f));
  s.append(denormals(43, 2000));
  return s;
}

int32_t blockLength(std::mt19937& rng) {
  static constexpr int32_t kLengths[] = {1, 1, 1, 2, 3, 4, 7, 31, 64, 100, 101, 128, 511, 1000};
  if (rng() % 8 == 0) return 1 + static_cast<int32_t>(rng() % 4000);
  return kLengths[rng() % (sizeof kLengths / sizeof kLengths[0])];
}

void emptyCalls(tw::EffectCore& fx, std::mt19937& rng) {
  static constexpr int32_t kEmpty[] = {0, -1, -4096, std::numeric_limits<int32_t>::min()};
  const int32_t frames = kEmpty[rng() % 4];
  fx.process(nullptr, nullptr, frames, modeFor(rng() % 2));
}

TEST(Blocks, AnySplitGivesTheOutputOfOneCall) {
  // Random block lengths (many of one frame) with empty and negative calls
  // in between give, bit for bit, the output of one processReplacing call
  // over the whole signal (the model's). Calling process on zeroed buffers
  // for some of the blocks gives the same values (a -0 sum added to a +0
  // buffer is +0, so only the sign of zeros may differ there).
  const Stereo in = mixedSignal();
  for (bool mixRoutines : {false, true}) {
    forEachTarget([&](tw::EffectCore& fx, ReferenceModel& model) {
      Output want{std::vector<float>(in.frames()), std::vector<float>(in.frames())};
      model.process(in.left.data(), in.right.data(), want.left.data(), want.right.data(),
                    in.frames(), false);

      Output got{std::vector<float>(in.frames(), 0.0f), std::vector<float>(in.frames(), 0.0f)};
      std::mt19937 rng(44);
      for (int32_t start = 0; start < in.frames();) {
        const int32_t n = std::min(blockLength(rng), in.frames() - start);
        if (rng() % 3 == 0) emptyCalls(fx, rng);
        const bool accumulate = mixRoutines && rng() % 2;
        process(fx, &in.left[start], &in.right[start], &got.left[start], &got.right[start], n,
                accumulate);
        start += n;
      }
      if (mixRoutines) {
        EXPECT_EQ(firstValueDifference(got, want), "");
      } else {
        EXPECT_EQ(firstDifference(got, want), "");
      }
    });
  }
}

TEST(Blocks, RangesOfTheHostsBuffersGiveTheOutputOfOneCall) {
  // The entry points for unsigned counts and sub-ranges, as the adapters
  // call them: random ranges of one pair of buffers, empty and reversed
  // ones in between, replacing and accumulating (onto zeros), and the last
  // part through processFrames on offset pointers.
  const Stereo in = mixedSignal();
  forEachTarget([&](tw::EffectCore& fx, ReferenceModel& model) {
    Output want{std::vector<float>(in.frames()), std::vector<float>(in.frames())};
    model.process(in.left.data(), in.right.data(), want.left.data(), want.right.data(), in.frames(),
                  false);
    Output got{std::vector<float>(in.frames(), 0.0f), std::vector<float>(in.frames(), 0.0f)};
    const float* inputs[2] = {in.left.data(), in.right.data()};
    float* outputs[2] = {got.left.data(), got.right.data()};
    const auto total = static_cast<size_t>(in.frames());
    const size_t tail = total - 4321;
    std::mt19937 rng(46);
    size_t start = 0;
    while (start < tail) {
      const size_t n = std::min<size_t>(static_cast<size_t>(blockLength(rng)), tail - start);
      if (rng() % 3 == 0) fx.processRange(inputs, outputs, start, start, modeFor(rng() % 2));
      if (rng() % 3 == 0)
        fx.processRange(inputs, outputs, start + n, start, tw::OutputMode::Replace);
      fx.processRange(inputs, outputs, start, start + n, modeFor(rng() % 2));
      start += n;
    }
    fx.processFrames(inputs, outputs, 0, tw::OutputMode::Replace);
    const float* restIn[2] = {in.left.data() + tail, in.right.data() + tail};
    float* restOut[2] = {got.left.data() + tail, got.right.data() + tail};
    fx.processFrames(restIn, restOut, total - tail, tw::OutputMode::Replace);
    EXPECT_EQ(firstValueDifference(got, want), "");
  });
}

TEST(Blocks, RoutinesInPlaceAndHostChangesBetweenBlocksFollowTheModel) {
  // Between blocks the host changes the sample rate (also to values that
  // are no rate at all, which must be ignored), "Sens" and "OutVol"; blocks
  // are accumulated onto pre-filled buffers or replaced, some in place.
  const Stereo in = mixedSignal();
  static constexpr float kRates[] = {44100.0f, 48000.0f,  8000.0f, 192000.0f, 44100.5f,
                                     0.0f,     -48000.0f, kNaN,    kInf,      -kInf};
  static constexpr float kSens[] = {0.5f, 0.0f, 1.0f, 0.37f, -0.2f, kNaN, 3.0f};
  static constexpr float kOutVol[] = {0.9f, 1.0f, 0.0f, 2.5f, -0.7f};
  forEachTarget([&](tw::EffectCore& fx, ReferenceModel& model) {
    std::mt19937 rng(45);
    int32_t block = 0;
    for (int32_t start = 0; start < in.frames(); ++block) {
      const int32_t n = std::min(blockLength(rng), in.frames() - start);
      switch (rng() % 6) {
        case 0: {
          const float rate = kRates[rng() % 10];
          fx.setSampleRate(rate);
          model.setSampleRate(rate);
          break;
        }
        case 1: {
          const float sens = kSens[rng() % 7];
          fx.setParameter(0, sens);
          model.setSens(sens);
          break;
        }
        case 2: {
          const float outVol = kOutVol[rng() % 5];
          fx.setParameter(1, outVol);
          model.setOutVol(outVol);
          break;
        }
        default:
          break;
      }
      const bool accumulate = rng() % 2;
      const bool inPlace = rng() % 3 == 0;
      Output prefill{std::vector<float>(n), std::vector<float>(n)};
      for (int32_t i = 0; i < n; ++i) {
        prefill.left[i] = inPlace ? in.left[start + i] : 0.5f * signedFloat(rng);
        prefill.right[i] = inPlace ? in.right[start + i] : 0.5f * signedFloat(rng);
      }
      Output got = prefill;
      Output want = prefill;
      const float* inL = inPlace ? got.left.data() : &in.left[start];
      const float* inR = inPlace ? got.right.data() : &in.right[start];
      process(fx, inL, inR, got.left.data(), got.right.data(), n, accumulate);
      const float* modelL = inPlace ? want.left.data() : &in.left[start];
      const float* modelR = inPlace ? want.right.data() : &in.right[start];
      model.process(modelL, modelR, want.left.data(), want.right.data(), n, accumulate);
      const std::string diff = firstDifference(got, want);
      ASSERT_EQ(diff, "") << "block " << block << " at frame " << start << ", " << n
                          << " frames, accumulate " << accumulate << ", in place " << inPlace;
      start += n;
    }
  });
}

}  // namespace
}  // namespace twtest
