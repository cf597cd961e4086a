// The machine's limit: the bare arithmetic of one frame's two 100-tap dot
// products, with every operand streaming from L1 and enough independent
// accumulator chains to keep the floating-point pipes busy. No follower, no
// gather, no history writes, no horizontal sums. The fast path is judged
// against the figure of the instruction set it uses.
//
// Four-lane SSE: per frame 25 kernel loads, 50 history loads, 50 multiplies
// and 48 adds (two channels x (25 multiplies + 24 adds)). Six frames run
// side by side: 12 accumulators, which with the kernel vector still fit the
// 16 registers of x86-64 (and spill a little on 32-bit x86).
//
// Eight-lane AVX2: left and right share one register, so per frame 25
// kernel loads (one four-tap group in both halves), 25 history loads, 25
// multiplies and 24 adds. Eight frames side by side: 8 accumulators.
//
// Sixteen-lane AVX-512 (the layout of the AVX-512 path): two consecutive
// frames x (left, right) in one register, so per frame 12.5 multiplies and
// 12 adds; the operand of a pair is one 64-byte load that the pair two
// frames on takes again at the next group (25 loads per 16 frames and
// group, against 8 x 25 without the sharing), and each pair's kernel is a
// broadcast of the newer frame's group with a masked broadcast of the older
// one's (two loads). Sixteen frames side by side: 8 accumulators and 6 kept
// operands, every load 64-byte aligned. "general": every pair has its own two rows (any steps);
// "alternating": all pairs share theirs (steps repeating every two frames),
// loaded once per group.
// GCC 12's AVX-512 intrinsics trip its -Wmaybe-uninitialized inside the
// header (GCC bug 105593, fixed in GCC 13); see dsp/StereoFirAvx512.cpp.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "bench/Signals.h"
#include "dsp/StereoFir.h"
#include "platform/Architecture.h"

namespace twbench {

namespace {

constexpr int32_t kGroups = 25;        // four-tap groups of a 100-tap kernel
constexpr int32_t kSideBySide = 8;     // frames computed together (AVX2)
constexpr int32_t kSideBySideSse = 6;  // the same for SSE
constexpr int32_t kFramesPerIteration = 48;
constexpr int32_t kSideBySide512 = 16;  // the same for AVX-512

// Eight kernel rows (one per frame of a batch) and a window long enough for
// every frame's 100 taps; 3.2 KB + 4 KB, all in L1.
struct RooflineData {
  alignas(64) float kernel[kSideBySide][4 * kGroups];
  alignas(64) float left[4 * kGroups + 68];
  alignas(64) float right[4 * kGroups + 68];
  alignas(64) float paired[4 * kGroups + 64][8];  // left and right halves side by side
  alignas(64) float kernel16[kSideBySide512][4 * kGroups];
  RooflineData() {
    for (int32_t j = 0; j < kSideBySide; ++j)
      for (int32_t k = 0; k < 4 * kGroups; ++k) kernel[j][k] = 0.001f * static_cast<float>(k - j);
    for (int32_t j = 0; j < kSideBySide512; ++j)
      for (int32_t k = 0; k < 4 * kGroups; ++k) kernel16[j][k] = 0.001f * static_cast<float>(k + j);
    for (int32_t m = 0; m < 4 * kGroups + 68; ++m) {
      left[m] = 0.25f - 0.001f * static_cast<float>(m);
      right[m] = -left[m];
    }
    for (int32_t m = 0; m < 4 * kGroups + 64; ++m) {
      for (int32_t l = 0; l < 4; ++l) {
        paired[m][l] = left[m + l];
        paired[m][4 + l] = right[m + l];
      }
    }
  }
};

RooflineData& data() {
  static RooflineData d;
  return d;
}

void benchRooflineSse(benchmark::State& state) {
  RooflineData& d = data();
  for (auto _ : state) {
    for (int32_t f = 0; f < kFramesPerIteration; f += kSideBySideSse) {
      __m128 accL[kSideBySideSse];
      __m128 accR[kSideBySideSse];
      for (int32_t j = 0; j < kSideBySideSse; ++j) {
        const __m128 k = _mm_load_ps(d.kernel[j]);
        accL[j] = _mm_mul_ps(k, _mm_loadu_ps(d.left + f + j));
        accR[j] = _mm_mul_ps(k, _mm_loadu_ps(d.right + f + j));
      }
      for (int32_t g = 1; g < kGroups; ++g) {
        for (int32_t j = 0; j < kSideBySideSse; ++j) {
          const __m128 k = _mm_load_ps(d.kernel[j] + 4 * g);
          accL[j] = _mm_add_ps(accL[j], _mm_mul_ps(k, _mm_loadu_ps(d.left + f + j + 4 * g)));
          accR[j] = _mm_add_ps(accR[j], _mm_mul_ps(k, _mm_loadu_ps(d.right + f + j + 4 * g)));
        }
      }
      for (int32_t j = 0; j < kSideBySideSse; ++j) {
        benchmark::DoNotOptimize(accL[j]);
        benchmark::DoNotOptimize(accR[j]);
      }
    }
  }
  const double frames = static_cast<double>(state.iterations()) * kFramesPerIteration;
  state.counters["frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#if TW_ARCH_X86
__attribute__((target("avx2"))) void rooflineAvx2Frames(RooflineData& d) {
  for (int32_t f = 0; f < kFramesPerIteration; f += kSideBySide) {
    __m256 acc[kSideBySide];
    for (int32_t j = 0; j < kSideBySide; ++j) {
      const __m256 k = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(d.kernel[j]));
      acc[j] = _mm256_mul_ps(k, _mm256_loadu_ps(d.paired[f + j]));
    }
    for (int32_t g = 1; g < kGroups; ++g) {
      for (int32_t j = 0; j < kSideBySide; ++j) {
        const __m256 k = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(d.kernel[j] + 4 * g));
        acc[j] = _mm256_add_ps(acc[j], _mm256_mul_ps(k, _mm256_loadu_ps(d.paired[f + j + 4 * g])));
      }
    }
    for (int32_t j = 0; j < kSideBySide; ++j) {
      alignas(32) float sink[8];
      _mm256_store_ps(sink, acc[j]);
      benchmark::DoNotOptimize(sink);
    }
  }
}

void benchRooflineAvx2(benchmark::State& state) {
  RooflineData& d = data();
  for (auto _ : state) rooflineAvx2Frames(d);
  const double frames = static_cast<double>(state.iterations()) * kFramesPerIteration;
  state.counters["frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
#endif

#if TW_ARCH_X86_64
// Group g of rows row + 1 (low half) and row (high half).
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), always_inline)) inline __m512
pairKernel(const RooflineData& d, int32_t row, int32_t g) {
  const __m512 newer = _mm512_broadcast_f32x4(_mm_load_ps(d.kernel16[row + 1] + 4 * g));
  return _mm512_mask_broadcast_f32x4(newer, 0xFF00, _mm_load_ps(d.kernel16[row] + 4 * g));
}

// kShared: one kernel register per group for all pairs.
template <bool kShared>
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void rooflineAvx512Frames(
    RooflineData& d) {
  constexpr int32_t kPairs = kSideBySide512 / 2;
  constexpr int32_t kKept = kPairs - 2;
  for (int32_t f = kSideBySide512; f < kFramesPerIteration + kSideBySide512; f += kSideBySide512) {
    __m512 acc[kPairs];
    __m512 kept[kKept];
    {
      const __m512 shared = pairKernel(d, 0, 0);
#pragma GCC unroll 16
      for (int32_t i = 0; i < kPairs; ++i) {
        const __m512 op = _mm512_loadu_ps(d.paired[f - 2 * i - 2]);
        acc[i] = _mm512_mul_ps(kShared ? shared : pairKernel(d, 2 * i, 0), op);
        if (i < kKept) kept[i] = op;
      }
    }
    for (int32_t g = 1; g < kGroups; ++g) {
      const __m512 shared = pairKernel(d, 0, g);
#pragma GCC unroll 16
      for (int32_t i = kKept; i < kPairs; ++i) {
        const __m512 op = kept[i - 2];
        acc[i] =
            _mm512_add_ps(acc[i], _mm512_mul_ps(kShared ? shared : pairKernel(d, 2 * i, g), op));
      }
#pragma GCC unroll 16
      for (int32_t i = 0; i < kKept; ++i) {
        const __m512 op = _mm512_loadu_ps(d.paired[f + 4 * g - 2 * i - 2]);
        acc[i] =
            _mm512_add_ps(acc[i], _mm512_mul_ps(kShared ? shared : pairKernel(d, 2 * i, g), op));
        kept[i] = op;
      }
    }
#pragma GCC unroll 16
    for (int32_t i = 0; i < kPairs; ++i) {
      alignas(64) float sink[16];
      _mm512_store_ps(sink, acc[i]);
      benchmark::DoNotOptimize(sink);
    }
  }
}

template <bool kShared>
void benchRooflineAvx512(benchmark::State& state) {
  RooflineData& d = data();
  for (auto _ : state) rooflineAvx512Frames<kShared>(d);
  const double frames = static_cast<double>(state.iterations()) * kFramesPerIteration;
  state.counters["frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
#endif

const bool kRegistered = [] {
  withFastest(benchmark::RegisterBenchmark("roofline/sse", benchRooflineSse));
#if TW_ARCH_X86
  if (__builtin_cpu_supports("avx2"))
    withFastest(benchmark::RegisterBenchmark("roofline/avx2", benchRooflineAvx2));
#endif
#if TW_ARCH_X86_64
  if (tw::firPathAvailable(tw::FirPath::kAvx512)) {
    withFastest(
        benchmark::RegisterBenchmark("roofline/avx512/general", benchRooflineAvx512<false>));
    withFastest(
        benchmark::RegisterBenchmark("roofline/avx512/alternating", benchRooflineAvx512<true>));
  }
#endif
  return true;
}();

}  // namespace

}  // namespace twbench
