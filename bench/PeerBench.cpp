// The peer: a well-kept FIR library doing the plainer job of a fixed 100-tap
// stereo FIR on the same frames, one filter object per channel, block API.
#include <liquid/liquid.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/PluginBench.h"
#include "bench/Signals.h"
#include "kernels/KernelBank.h"

namespace twbench {

namespace {

constexpr int32_t kPeerStep = 63;  // the step the default "Sens" picks at silence

std::vector<float> peerTaps() {
  const float* table = freshKernelTable();
  std::vector<float> taps(tw::kFirLength);
  for (int32_t k = 0; k < tw::kFirLength; ++k) taps[k] = table[tw::kFirLength * kPeerStep + k];
  return taps;
}

// The peer must do the same job: its output is compared with a direct FIR
// in double precision (the peer's own summation order differs, so only to
// within float rounding).
bool peerIsFir(benchmark::State& state, const std::vector<float>& taps, const StereoSignal& in) {
  std::vector<float> h = taps;
  firfilt_rrrf q = firfilt_rrrf_create(h.data(), static_cast<unsigned>(h.size()));
  std::vector<float> x = in.left;
  std::vector<float> y(x.size());
  firfilt_rrrf_execute_block(q, x.data(), static_cast<unsigned>(x.size()), y.data());
  firfilt_rrrf_destroy(q);
  for (size_t n = 0; n < x.size(); ++n) {
    double sum = 0.0;
    double magnitude = 0.0;
    for (size_t k = 0; k < taps.size() && k <= n; ++k) {
      sum += static_cast<double>(taps[k]) * x[n - k];
      magnitude += std::fabs(static_cast<double>(taps[k]) * x[n - k]);
    }
    if (std::fabs(y[n] - sum) > 1e-5 * magnitude + 1e-30) {
      fail(state, "the peer's output is not the 100-tap FIR at frame " + std::to_string(n));
      return false;
    }
  }
  return true;
}

void benchPeer(benchmark::State& state, SignalKind kind, int32_t block) {
  if (!pluginMatchesLiteral(state, kind, block)) return;
  const std::vector<float> taps = peerTaps();
  StereoSignal in = testSignal(kind);
  if (!peerIsFir(state, taps, in)) return;
  std::vector<float> h = taps;
  firfilt_rrrf left = firfilt_rrrf_create(h.data(), static_cast<unsigned>(h.size()));
  firfilt_rrrf right = firfilt_rrrf_create(h.data(), static_cast<unsigned>(h.size()));
  std::vector<float> outL(block), outR(block);
  int32_t pos = 0;
  for (auto _ : state) {
    firfilt_rrrf_execute_block(left, in.left.data() + pos, block, outL.data());
    firfilt_rrrf_execute_block(right, in.right.data() + pos, block, outR.data());
    benchmark::ClobberMemory();
    pos += block;
    if (pos == in.frames()) pos = 0;
  }
  firfilt_rrrf_destroy(left);
  firfilt_rrrf_destroy(right);
  setFrameCounters(state, block);
}

const bool kRegistered = [] {
  withFastest(benchmark::RegisterBenchmark("peer/moving/512", benchPeer, SignalKind::kMoving, 512));
  return true;
}();

}  // namespace

}  // namespace twbench
