// The frame order of dsp/FrameOrder.h instantiated with a lane type
// of plain floats and doubles, as an instruction-set path instantiates it
// with its own (a template for a new path): the whole definition (lane
// sums, horizontal sum, gain, accumulation, rounding, the side-by-side and
// the padded frames) gives the rule's bits without any intrinsic, and the
// same bits as the path this processor runs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "dsp/FrameOrder.h"
#include "tests/dsp/BatchRule.h"
#include "tests/support/Bits.h"
#include "tests/support/Signals.h"

namespace twtest {
namespace {

struct PlainPath {
  using Rows = const float*;
  struct Kernel {
    float tap[4];
  };
  struct Windows {
    const float* left;
    const float* right;
  };
  struct Sums {
    float left[4];
    float right[4];
  };
  static Windows windowsOf(const tw::FirBatch& batch, int32_t pos) {
    return {batch.windowL + pos, batch.windowR + pos};
  }
  static Kernel kernel(Rows row, int32_t g) {
    return {{row[4 * g], row[4 * g + 1], row[4 * g + 2], row[4 * g + 3]}};
  }
  static Sums start(const Kernel& k, const Windows& w, int32_t pos) {
    Sums s;
    for (int32_t j = 0; j < 4; ++j) {
      s.left[j] = k.tap[j] * w.left[pos + j];
      s.right[j] = k.tap[j] * w.right[pos + j];
    }
    return s;
  }
  static void add(Sums& s, const Kernel& k, const Windows& w, int32_t pos) {
    for (int32_t j = 0; j < 4; ++j) {
      s.left[j] = s.left[j] + k.tap[j] * w.left[pos + j];
      s.right[j] = s.right[j] + k.tap[j] * w.right[pos + j];
    }
  }
  template <int32_t n>
  static bool sameSteps(const int32_t* steps) {
    return tw::sameStepsPlain<n>(steps);
  }

  // Three frames at a time: a unit size no real path has, so the padding
  // of the last frames shows too.
  static constexpr int32_t kFinishFrames = 3;
  struct Wide {
    double v[2 * kFinishFrames];  // left, right of frame 0, then of frame 1, ...
  };
  static void lanesInDouble(const Sums* s, Wide* lane) {
    for (int32_t j = 0; j < 4; ++j) {
      for (int32_t f = 0; f < kFinishFrames; ++f) {
        lane[j].v[2 * f] = s[f].left[j];
        lane[j].v[2 * f + 1] = s[f].right[j];
      }
    }
  }
  static Wide plus(const Wide& x, const Wide& y) {
    Wide r;
    for (int32_t i = 0; i < 2 * kFinishFrames; ++i) r.v[i] = x.v[i] + y.v[i];
    return r;
  }
  static Wide times(const Wide& x, const Wide& y) {
    Wide r;
    for (int32_t i = 0; i < 2 * kFinishFrames; ++i) r.v[i] = x.v[i] * y.v[i];
    return r;
  }
  static Wide gains(const float* gain) {
    Wide r;
    for (int32_t f = 0; f < kFinishFrames; ++f) r.v[2 * f] = r.v[2 * f + 1] = gain[f];
    return r;
  }
  static Wide outputs(const float* outL, const float* outR) {
    Wide r;
    for (int32_t f = 0; f < kFinishFrames; ++f) {
      r.v[2 * f] = outL[f];
      r.v[2 * f + 1] = outR[f];
    }
    return r;
  }
  static void store(const Wide& y, float* outL, float* outR) {
    for (int32_t f = 0; f < kFinishFrames; ++f) {
      outL[f] = static_cast<float>(y.v[2 * f]);
      outR[f] = static_cast<float>(y.v[2 * f + 1]);
    }
  }
};

TEST(FirFrameOrder, APlainLaneTypeGivesTheRuleAndThePathsBits) {
  const std::vector<float> kernels = syntheticKernels(41);
  auto history = std::make_unique<tw::FirHistory>();
  history->clear();
  std::mt19937 random(42);
  for (int32_t frames : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 64, 127, 128}) {
    for (bool accumulate : {false, true}) {
      // A batch in front of the history, its windows (and so every paired
      // entry the frames read) made up here.
      auto batch = std::make_unique<tw::FirBatch>();
      history->startBatch(*batch, frames);
      batch->rows = kernels.data();
      tw::freshenWholeBatch(*batch);
      // Each lane of every frame at its own magnitude (window element i in
      // the class of i mod 4), so that a lane mixed up with another shows.
      // (Which order the horizontal sum takes, the order probes show.)
      constexpr int kScale[4] = {-40, 36, -9, 17};
      for (int32_t i = 0; i < frames + tw::kFirLength - 1; ++i) {
        const int e = kScale[i % 4] + static_cast<int>(random() % 5);
        batch->windowL[i] = std::ldexp(signedFloat(random), e);
        batch->windowR[i] = std::ldexp(signedFloat(random), -e);
      }
      int32_t step = 0;
      for (int32_t j = 0; j < frames; ++j) {
        if (random() % 3 == 0) step = static_cast<int32_t>(random() % tw::kNumKernelSteps);
        batch->step[j] = step;
        batch->gain[j] = 0.5f + unitFloat(random);
      }
      std::vector<float> before(2 * frames);
      for (float& s : before) s = signedFloat(random);
      std::vector<float> plainL(before.begin(), before.begin() + frames);
      std::vector<float> plainR(before.begin() + frames, before.end());
      std::vector<float> pathL = plainL, pathR = plainR;
      tw::pathFrames<PlainPath, 6>(*batch, plainL.data(), plainR.data(), accumulate);
      tw::stereoFirFrames(*batch, pathL.data(), pathR.data(), accumulate);
      for (int32_t j = 0; j < frames; ++j) {
        const float wantL = batchRuleOutput(*batch, batch->windowL, j, before[j], accumulate);
        const float wantR =
            batchRuleOutput(*batch, batch->windowR, j, before[frames + j], accumulate);
        ASSERT_EQ(bitsOf(plainL[j]), bitsOf(wantL)) << frames << " frames, frame " << j;
        ASSERT_EQ(bitsOf(plainR[j]), bitsOf(wantR)) << frames << " frames, frame " << j;
        ASSERT_EQ(bitsOf(pathL[j]), bitsOf(wantL)) << frames << " frames, frame " << j;
        ASSERT_EQ(bitsOf(pathR[j]), bitsOf(wantR)) << frames << " frames, frame " << j;
      }
    }
  }
}

}  // namespace
}  // namespace twtest
