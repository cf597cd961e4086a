// Block structure and host traffic between blocks: the output depends only
// on the frames and the values in force at each frame, never on how a host
// splits the signal, which routine it calls, or whether it processes in
// place. Each case runs on the loaded module and on an in-process instance
// with random kernels, and is compared with the reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <random>

#include "tests/support/ReferenceModel.h"
#include "tests/support/Signals.h"
#include "tests/support/TestHost.h"
#include "vst2/Plugin.h"

namespace twtest {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Runs body on the loaded module (with its built-in kernels) and on an
// in-process instance with random kernels, each fresh.
void forEachTarget(const std::function<void(vst2::AEffect*, const std::vector<float>&)>& body) {
  {
    SCOPED_TRACE("loaded module");
    Instance fx;
    ASSERT_TRUE(fx);
    body(fx.get(), builtInKernels());
  }
  {
    SCOPED_TRACE("in-process instance with random kernels");
    const std::vector<float> kernels = syntheticKernels(40);
    auto fx = std::make_unique<tw::LevelConvolver>(&testHostCallback);
    fx->core().loadKernelTable(kernels.data());
    body(fx->getAeffect(), kernels);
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

void emptyCalls(vst2::AEffect* fx, std::mt19937& rng) {
  static constexpr int32_t kEmpty[] = {0, -1, -4096, std::numeric_limits<int32_t>::min()};
  const int32_t frames = kEmpty[rng() % 4];
  if (rng() % 2) {
    fx->process(fx, nullptr, nullptr, frames);
  } else {
    fx->processReplacing(fx, nullptr, nullptr, frames);
  }
}

TEST(Blocks, AnySplitGivesTheOutputOfOneCall) {
  // Random block lengths (many of one frame) with empty and negative calls
  // in between give, bit for bit, the output of one processReplacing call
  // over the whole signal (the model's). Calling process on zeroed buffers
  // for some of the blocks gives the same values (a -0 sum added to a +0
  // buffer is +0, so only the sign of zeros may differ there).
  const Stereo in = mixedSignal();
  for (bool mixRoutines : {false, true}) {
    forEachTarget([&](vst2::AEffect* fx, const std::vector<float>& kernels) {
      ReferenceModel model(kernels.data());
      Output want{std::vector<float>(in.frames()), std::vector<float>(in.frames())};
      model.process(in.left.data(), in.right.data(), want.left.data(), want.right.data(),
                    in.frames(), false);

      Output got{std::vector<float>(in.frames(), 0.0f), std::vector<float>(in.frames(), 0.0f)};
      std::mt19937 rng(44);
      for (int32_t start = 0; start < in.frames();) {
        const int32_t n = std::min(blockLength(rng), in.frames() - start);
        if (rng() % 3 == 0) emptyCalls(fx, rng);
        float* inputs[2] = {const_cast<float*>(&in.left[start]),
                            const_cast<float*>(&in.right[start])};
        float* outputs[2] = {&got.left[start], &got.right[start]};
        if (mixRoutines && rng() % 2) {
          fx->process(fx, inputs, outputs, n);
        } else {
          fx->processReplacing(fx, inputs, outputs, n);
        }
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

TEST(Blocks, RoutinesInPlaceAndHostChangesBetweenBlocksFollowTheModel) {
  // Between blocks the host changes the sample rate (also to values that
  // are no rate at all, which must be ignored), "Sens" and "OutVol"; blocks
  // are accumulated onto pre-filled buffers or replaced, some in place.
  const Stereo in = mixedSignal();
  static constexpr float kRates[] = {44100.0f, 48000.0f,  8000.0f, 192000.0f, 44100.5f,
                                     0.0f,     -48000.0f, kNaN,    kInf,      -kInf};
  static constexpr float kSens[] = {0.5f, 0.0f, 1.0f, 0.37f, -0.2f, kNaN, 3.0f};
  static constexpr float kOutVol[] = {0.9f, 1.0f, 0.0f, 2.5f, -0.7f};
  forEachTarget([&](vst2::AEffect* fx, const std::vector<float>& kernels) {
    ReferenceModel model(kernels.data());
    std::mt19937 rng(45);
    int32_t block = 0;
    for (int32_t start = 0; start < in.frames(); ++block) {
      const int32_t n = std::min(blockLength(rng), in.frames() - start);
      switch (rng() % 6) {
        case 0: {
          const float rate = kRates[rng() % 10];
          fx->dispatcher(fx, vst2::effSetSampleRate, 0, 0, nullptr, rate);
          model.setSampleRate(rate);
          break;
        }
        case 1: {
          const float sens = kSens[rng() % 7];
          fx->setParameter(fx, 0, sens);
          model.setSens(sens);
          break;
        }
        case 2: {
          const float outVol = kOutVol[rng() % 5];
          fx->setParameter(fx, 1, outVol);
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
      float* inputs[2] = {const_cast<float*>(&in.left[start]),
                          const_cast<float*>(&in.right[start])};
      if (inPlace) {
        inputs[0] = got.left.data();
        inputs[1] = got.right.data();
      }
      float* outputs[2] = {got.left.data(), got.right.data()};
      if (accumulate) {
        fx->process(fx, inputs, outputs, n);
      } else {
        fx->processReplacing(fx, inputs, outputs, n);
      }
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
