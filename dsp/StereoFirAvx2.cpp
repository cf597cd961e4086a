// The AVX2 path of the dot products, compiled for AVX2 (without FMA) and
// called only when the processor has it.
//
// One 256-bit register holds the four lane sums of both channels of one
// frame: left in the low half, right in the high half, so one kernel group
// broadcast to both halves serves both channels, and each lane does exactly
// the arithmetic of the four-lane path. The operands come from a paired
// copy of the batch's windows, one aligned 32-byte entry per window
// position m holding the left window's elements m..m+3 and then the right
// window's: a frame's group is then one aligned load, never split across
// cache lines. Eight frames (four on 32-bit x86) are summed side by side,
// and the horizontal sums, the gain and the rounding run on four frames at
// a time.
#include <immintrin.h>

#include <cstdint>

#include "dsp/StereoFir.h"
#include "dsp/StereoFirSums.h"

namespace tw {

namespace {

struct PairedPath {
  using Rows = const float*;
  using Kernel = __m256;
  using Windows = const float*;  // slot 0's paired entries: window position p at 8 p
  using Sums = __m256;
  static Kernel kernel(Rows row, int32_t g) {
    return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(row + 4 * g));
  }
  static Kernel sharedKernel(Rows row, int32_t g) { return kernel(row, g); }
  static Sums start(Kernel k, Windows paired, int32_t pos) {
    return _mm256_mul_ps(k, _mm256_load_ps(paired + 8 * pos));
  }
  static void add(Sums& s, Kernel k, Windows paired, int32_t pos) {
    s = _mm256_add_ps(s, _mm256_mul_ps(k, _mm256_load_ps(paired + 8 * pos)));
  }
};

// Frames summed side by side: as many running sums as the registers hold
// next to a kernel group and a product (16 vector registers on x86-64, 8 on
// 32-bit x86).
#if defined(__x86_64__) || defined(_M_X64)
constexpr int32_t kSide = 8;
#else
constexpr int32_t kSide = 4;
#endif

// The paired entries, 32-byte aligned inside the batch's working space.
float* pairedEntries(FirBatch& batch) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(batch.pairedSpace);
  return reinterpret_cast<float*>((at + 31) & ~static_cast<uintptr_t>(31));
}

// Entries from..to-1 from the windows.
void pairWindows(const FirBatch& batch, float* paired, int32_t from, int32_t to) {
#pragma GCC unroll 4
  for (int32_t m = from; m < to; ++m) {
    const __m128 left = _mm_loadu_ps(batch.windowL + m);
    const __m128 right = _mm_loadu_ps(batch.windowR + m);
    _mm256_store_ps(paired + 8 * m, _mm256_insertf128_ps(_mm256_castps128_ps256(left), right, 1));
  }
}

// The four lane sums of a channel, ((0 + 1) + 2) + 3 in double, for four
// frames at once: lane l of the four frames arrives in the argument lane<l>.
__attribute__((always_inline)) inline __m256d laneSums(__m128 lane0, __m128 lane1, __m128 lane2,
                                                       __m128 lane3) {
  const __m256d sum01 = _mm256_add_pd(_mm256_cvtps_pd(lane0), _mm256_cvtps_pd(lane1));
  return _mm256_add_pd(_mm256_add_pd(sum01, _mm256_cvtps_pd(lane2)), _mm256_cvtps_pd(lane3));
}

// out[0..3] = float(sum x gain (+ out)) of one channel of four frames.
__attribute__((always_inline)) inline void storeFour(float* out, __m256d sums, __m256d gain,
                                                     bool accumulate) {
  __m256d y = _mm256_mul_pd(sums, gain);
  if (accumulate) y = _mm256_add_pd(y, _mm256_cvtps_pd(_mm_loadu_ps(out)));
  _mm_storeu_ps(out, _mm256_cvtpd_ps(y));
}

// The outputs of four consecutive frames from their lane sums s[0..3].
__attribute__((always_inline)) inline void finishFour(const __m256* s, const float* gain,
                                                      float* outL, float* outR, bool accumulate) {
  // A 4 x 4 transpose in each half: lane l of the four frames into lane<l>.
  const __m256 t0 = _mm256_unpacklo_ps(s[0], s[1]);
  const __m256 t1 = _mm256_unpackhi_ps(s[0], s[1]);
  const __m256 t2 = _mm256_unpacklo_ps(s[2], s[3]);
  const __m256 t3 = _mm256_unpackhi_ps(s[2], s[3]);
  const __m256 lane0 = _mm256_shuffle_ps(t0, t2, 0x44);
  const __m256 lane1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 lane2 = _mm256_shuffle_ps(t1, t3, 0x44);
  const __m256 lane3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256d g = _mm256_cvtps_pd(_mm_loadu_ps(gain));  // exact
  storeFour(outL,
            laneSums(_mm256_castps256_ps128(lane0), _mm256_castps256_ps128(lane1),
                     _mm256_castps256_ps128(lane2), _mm256_castps256_ps128(lane3)),
            g, accumulate);
  storeFour(outR,
            laneSums(_mm256_extractf128_ps(lane0, 1), _mm256_extractf128_ps(lane1, 1),
                     _mm256_extractf128_ps(lane2, 1), _mm256_extractf128_ps(lane3, 1)),
            g, accumulate);
}

// Whether kFrames steps are all equal; eight at once in one comparison.
template <int32_t kFrames>
bool sameStepsAvx2(const int32_t* steps) {
  if constexpr (kFrames == 8) {
    const __m256i all = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps));
    const __m256i firstStep = _mm256_set1_epi32(steps[0]);
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(all, firstStep)) == -1;
  } else {
    return sameSteps(steps, kFrames);
  }
}

// kFrames consecutive frames from frame first of the batch, side by side.
template <int32_t kFrames>
void sumFrames(const FirBatch& batch, const float* paired, int32_t first, __m256* sums) {
  const int32_t* steps = batch.step + first;
  const float* windows = paired + 8 * (batch.frames - 1 - first);  // frame first's entries
  const float* rows[kFrames];
  if (sameStepsAvx2<kFrames>(steps)) {
    kernelRows<true>(batch, steps, kFrames, rows);
    sumSlots<PairedPath, kFrames, true>(rows, windows, sums);
  } else {
    kernelRows<false>(batch, steps, kFrames, rows);
    sumSlots<PairedPath, kFrames, false>(rows, windows, sums);
  }
}

}  // namespace

void stereoFirFramesAvx2(FirBatch& batch, float* outL, float* outR, bool accumulate) {
  const int32_t count = batch.frames;
  if (count < kSide) {
    // Too few frames to repay pairing the 96 samples before them: the
    // four-lane sums, one frame after the other.
    fourLaneRange<4>(batch, outL, outR, accumulate);
    return;
  }
  float* paired = pairedEntries(batch);
  // Frame j's groups sit at window positions frames - 1 - j + 4 g: those of
  // the batch's frames and of the kFirLength - 4 samples before them.
  pairWindows(batch, paired, 0, batch.frames + kFirLength - 4);
  int32_t i = 0;
  for (; i + kSide <= count; i += kSide) {
    __m256 sums[kSide];
    sumFrames<kSide>(batch, paired, i, sums);
    for (int32_t k = 0; k < kSide; k += 4) {
      finishFour(sums + k, batch.gain + i + k, outL + i + k, outR + i + k, accumulate);
    }
  }
  for (; i + 4 <= count; i += 4) {
    __m256 sums[4];
    sumFrames<4>(batch, paired, i, sums);
    finishFour(sums, batch.gain + i, outL + i, outR + i, accumulate);
  }
  if (i < count) {
    // The last one to three frames, padded to four with copies of the
    // last; only the real frames' outputs are kept.
    const int32_t left = count - i;
    __m256 sums[4];
    float gain[4];
    float partL[4] = {};
    float partR[4] = {};
    for (int32_t n = 0; n < 4; ++n) {
      if (n < left) {
        sumFrames<1>(batch, paired, i + n, sums + n);
        gain[n] = batch.gain[i + n];
        partL[n] = outL[i + n];
        partR[n] = outR[i + n];
      } else {
        sums[n] = sums[left - 1];
        gain[n] = gain[left - 1];
      }
    }
    finishFour(sums, gain, partL, partR, accumulate);
    for (int32_t n = 0; n < left; ++n) {
      outL[i + n] = partL[n];
      outR[i + n] = partR[n];
    }
  }
}

}  // namespace tw
