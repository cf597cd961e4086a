// The SIMD peer: VOLK's dot product kernel, as an SDR toolkit's FIR filters
// use it, doing the plainer job of two static 100-tap FIRs per frame (one
// kernel for the whole run, no follower). The input of each channel runs
// through a linear buffer, oldest first, the 99 samples before the block
// ahead of it; the taps are reversed, and kept in one copy per alignment
// offset, so every call of the aligned kernel starts on an aligned input
// address and skips the offset with leading zero taps.
#include <volk/volk.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/PluginBench.h"
#include "bench/Signals.h"
#include "kernels/KernelBank.h"

namespace twbench {

namespace {

constexpr int32_t kTaps = tw::kFirLength;
constexpr int32_t kPeerStep = 63;  // the step the default "Sens" picks at silence

class VolkStereoFir {
 public:
  VolkStereoFir(const float* taps, int32_t maxBlock)
      : align(static_cast<int32_t>(volk_get_alignment() / sizeof(float))),
        copyLength(kTaps + (align > 0 ? align : 1)) {
    if (align < 1) align = 1;
    for (int32_t off = 0; off < align; ++off) {
      float* copy = floats(copyLength);
      std::memset(copy, 0, sizeof(float) * copyLength);
      for (int32_t j = 0; j < kTaps; ++j) copy[off + j] = taps[kTaps - 1 - j];
      alignedTaps.push_back(copy);
    }
    for (float*& line : lines) {
      line = floats(kTaps - 1 + maxBlock + align);
      std::memset(line, 0, sizeof(float) * (kTaps - 1 + maxBlock + align));
    }
  }
  ~VolkStereoFir() {
    for (float* copy : alignedTaps) volk_free(copy);
    for (float* line : lines) volk_free(line);
  }
  VolkStereoFir(const VolkStereoFir&) = delete;
  VolkStereoFir& operator=(const VolkStereoFir&) = delete;

  void process(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
    channel(lines[0], inL, outL, frames);
    channel(lines[1], inR, outR, frames);
  }

 private:
  float* floats(int32_t count) {
    return static_cast<float*>(volk_malloc(sizeof(float) * count, volk_get_alignment()));
  }

  void channel(float* line, const float* in, float* out, int32_t frames) {
    std::memcpy(line + kTaps - 1, in, sizeof(float) * frames);
    for (int32_t n = 0; n < frames; ++n) {
      // Output n is the dot product of line[n .. n + 99] with the reversed taps.
      const int32_t off = n % align;
      volk_32f_x2_dot_prod_32f_a(out + n, line + (n - off), alignedTaps[off], kTaps + off);
    }
    std::memmove(line, line + frames, sizeof(float) * (kTaps - 1));
  }

  int32_t align;
  int32_t copyLength;
  std::vector<float*> alignedTaps;
  float* lines[2] = {nullptr, nullptr};
};

std::vector<float> peerTaps() {
  const float* table = freshKernelTable();
  std::vector<float> taps(kTaps);
  for (int32_t k = 0; k < kTaps; ++k) taps[k] = table[tw::kFirLength * kPeerStep + k];
  return taps;
}

// The peer must do the same job: its output is compared with a direct FIR
// in double precision (its own summation order differs, so only to within
// float rounding).
bool peerIsFir(benchmark::State& state, const std::vector<float>& taps, const StereoSignal& in,
               int32_t block) {
  VolkStereoFir fir(taps.data(), block);
  StereoSignal out = in;
  for (int32_t pos = 0; pos < in.frames(); pos += block) {
    fir.process(in.left.data() + pos, in.right.data() + pos, out.left.data() + pos,
                out.right.data() + pos, block);
  }
  for (const auto& [x, y] : {std::pair{&in.left, &out.left}, std::pair{&in.right, &out.right}}) {
    for (int32_t n = 0; n < in.frames(); ++n) {
      double sum = 0.0;
      double magnitude = 0.0;
      for (int32_t k = 0; k < kTaps && k <= n; ++k) {
        const double term = static_cast<double>(taps[k]) * (*x)[n - k];
        sum += term;
        magnitude += std::fabs(term);
      }
      if (!(std::fabs((*y)[n] - sum) <= 1e-5 * magnitude + 1e-30)) {
        fail(state, "VOLK's output is not the 100-tap FIR at frame " + std::to_string(n));
        return false;
      }
    }
  }
  return true;
}

void benchVolk(benchmark::State& state, SignalKind kind, int32_t block) {
  if (!pluginMatchesLiteral(state, kind, block)) return;
  const std::vector<float> taps = peerTaps();
  const StereoSignal& in = testSignal(kind);
  if (!peerIsFir(state, taps, in, block)) return;
  VolkStereoFir fir(taps.data(), block);
  std::vector<float> outL(block), outR(block);
  int32_t pos = 0;
  for (auto _ : state) {
    fir.process(in.left.data() + pos, in.right.data() + pos, outL.data(), outR.data(), block);
    benchmark::ClobberMemory();
    pos += block;
    if (pos == in.frames()) pos = 0;
  }
  setFrameCounters(state, block);
}

const bool kRegistered = [] {
  withFastest(benchmark::RegisterBenchmark("volk/hard/512", benchVolk, SignalKind::kHard, 512));
  return true;
}();

}  // namespace

}  // namespace twbench
