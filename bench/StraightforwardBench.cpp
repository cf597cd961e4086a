// The straightforward implementation: the rules written plainly, as a first
// version of the effect would be, with only the one obvious saving of
// computing both follower factors once per sample rate. Per frame: the
// follower, the doubled histories, and per channel one four-lane
// accumulator whose kernel lanes are gathered from the tap-major table and
// whose history lanes are set in their stated order. Its output is checked
// against the literal form's before it is timed, like the plug-in's.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/PluginBench.h"
#include "bench/Signals.h"
#include "dsp/LevelFollower.h"
#include "kernels/KernelBank.h"

namespace twbench {

namespace {

class Straightforward {
 public:
  explicit Straightforward(const float* table) : kernels(table) { setSampleRate(44100.0f); }

  void setSampleRate(float rate) {
    const tw::FollowerFactors f = tw::followerFactors(rate);
    release = f.release;
    attack = f.attack;
  }

  void processReplacing(const float* inL, const float* inR, float* outL, float* outR,
                        int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
      const float left = inL[i];
      const float right = inR[i];
      follow(left, right);
      if (--writePos < 0) writePos = kFirLength - 1;
      historyL[writePos] = historyL[writePos + kFirLength] = left;
      historyR[writePos] = historyR[writePos + kFirLength] = right;
      fir(outL[i], outR[i]);
    }
  }

 private:
  static constexpr int32_t kFirLength = tw::kFirLength;
  static constexpr int32_t kSteps = tw::kNumKernelSteps;

  void follow(float left, float right) {
    const float level = (std::fabs(left) + std::fabs(right)) / 2.0f;
    if (level > envelope) {
      const double e = static_cast<double>(level) * attack;
      envelope = e > 1.0 ? 1.0f : static_cast<float>(e);
    } else {
      const double e = static_cast<double>(envelope) * release;
      envelope = e < 1e-6 ? 0.0f : static_cast<float>(e);
    }
    const double x = static_cast<double>(envelope) * 127.0 + static_cast<double>(sens) * 127.0;
    if (x >= 127.0) {
      kernelIndex = 127;
    } else if (x > 0.0) {
      kernelIndex = static_cast<int32_t>(x);
    } else {
      kernelIndex = 0;
    }
  }

  // Both channels' FIR sums, one kernel gather serving both.
  void fir(float& outL, float& outR) const {
    const float* k = kernels + kernelIndex;
    const float* hl = historyL + writePos;
    const float* hr = historyR + writePos;
    __m128 accL = _mm_setzero_ps();
    __m128 accR = _mm_setzero_ps();
    for (int32_t g = 0; g < kFirLength / 4; ++g) {
      const int32_t t = 4 * g;
      // Lanes 0..3 hold taps t + 3, t + 2, t + 1, t.
      const __m128 kv =
          _mm_set_ps(k[kSteps * t], k[kSteps * (t + 1)], k[kSteps * (t + 2)], k[kSteps * (t + 3)]);
      const __m128 productL = _mm_mul_ps(kv, _mm_set_ps(hl[t], hl[t + 1], hl[t + 2], hl[t + 3]));
      const __m128 productR = _mm_mul_ps(kv, _mm_set_ps(hr[t], hr[t + 1], hr[t + 2], hr[t + 3]));
      accL = g == 0 ? productL : _mm_add_ps(accL, productL);
      accR = g == 0 ? productR : _mm_add_ps(accR, productR);
    }
    outL = scaled(accL);
    outR = scaled(accR);
  }

  float scaled(__m128 acc) const {
    float lane[4];
    _mm_storeu_ps(lane, acc);
    double y = static_cast<double>(lane[3]) + static_cast<double>(lane[2]);
    y = y + static_cast<double>(lane[1]);
    y = y + static_cast<double>(lane[0]);
    return static_cast<float>(y * static_cast<double>(outVol));
  }

  const float* kernels;  // tap-major: tap k of step s at s + 128 k
  double release = 0.0;
  double attack = 0.0;
  float sens = 0.5f;
  float outVol = 0.9f;
  float envelope = 0.0f;
  int32_t kernelIndex = 0;
  int32_t writePos = 0;
  float historyL[2 * kFirLength] = {};
  float historyR[2 * kFirLength] = {};
};

bool matchesLiteral(benchmark::State& state, SignalKind kind) {
  const StereoSignal& in = testSignal(kind);
  StereoSignal out = in;
  Straightforward plain(tapMajorKernelTable());
  plain.setSampleRate(kSampleRate);
  plain.processReplacing(in.left.data(), in.right.data(), out.left.data(), out.right.data(),
                         in.frames());
  const StereoSignal& expected = literalOutput(kind);
  for (int32_t i = 0; i < in.frames(); ++i) {
    if (std::memcmp(&out.left[i], &expected.left[i], sizeof(float)) != 0 ||
        std::memcmp(&out.right[i], &expected.right[i], sizeof(float)) != 0) {
      fail(state, "the straightforward form differs from the literal form at frame " +
                      std::to_string(i) + " of the " + signalName(kind) + " signal");
      return false;
    }
  }
  return true;
}

void benchStraightforward(benchmark::State& state, SignalKind kind, int32_t block) {
  if (!matchesLiteral(state, kind)) return;
  Straightforward plain(tapMajorKernelTable());
  plain.setSampleRate(kSampleRate);
  const StereoSignal& in = testSignal(kind);
  std::vector<float> outL(block), outR(block);
  int32_t pos = 0;
  for (auto _ : state) {
    plain.processReplacing(in.left.data() + pos, in.right.data() + pos, outL.data(), outR.data(),
                           block);
    benchmark::ClobberMemory();
    pos += block;
    if (pos == in.frames()) pos = 0;
  }
  setFrameCounters(state, block);
}

const bool kRegistered = [] {
  for (SignalKind kind : {SignalKind::kHard, SignalKind::kMoving}) {
    const std::string name = std::string("straightforward/") + signalName(kind) + "/512";
    withFastest(benchmark::RegisterBenchmark(name.c_str(), benchStraightforward, kind, 512));
  }
  return true;
}();

}  // namespace

}  // namespace twbench
