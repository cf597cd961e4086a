// The AVX-512 path of the dot products: the frame order (dsp/FrameOrder.h)
// with an AVX-512 lane type, compiled for AVX-512 F, BW, DQ and VL (without
// FMA) and called only when the processor and the operating system have it.
//
// One 512-bit register holds two consecutive frames x (left, right) x the
// four lane sums: in 128-bit quarters, the newer frame's left and right
// lanes, then the older frame's. The newer frame's window starts one
// position before the older one's, so its paired entry (FirBatch::paired)
// comes first in memory: one 64-byte load of two neighbouring entries is
// the operand of both frames, and the slot two further on takes the same
// load at the next group. The kernel operand puts the newer frame's group
// in the low half and the older frame's in the high half; where the steps
// repeat every two frames (the same step, or two taking turns) every slot
// shares it. Each lane does exactly the arithmetic of the four-lane path.
// Sixteen frames (eight slots) are summed side by side, then eight; the
// horizontal sums, the gain and the rounding run on four frames (one
// 512-bit register of doubles), and the one to three frames left over go
// through the AVX2 lane type, frame by frame.
#include "platform/Architecture.h"

#if !TW_ARCH_X86
#error "the AVX-512 path is for x86 processors"
#endif
#if !(defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && \
      defined(__AVX512VL__))
#error "the AVX-512 unit is compiled for AVX-512 F, BW, DQ and VL"
#endif

// GCC 12's own AVX-512 intrinsics pass a deliberately undefined vector as
// the unused merge source, and its -Wmaybe-uninitialized reports that
// inside the header wherever they are inlined (GCC bug 105593, fixed in
// GCC 13). The header's lines must be in the region, so this comes first.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstdint>

#include "dsp/Avx2Lanes.h"
#include "dsp/FrameOrder.h"

namespace tw {
namespace {

struct Avx512Path {
  static constexpr int32_t kSlotFrames = 2;
  using Tail = Avx2Path;
  struct Rows {
    const float* newer;  // the slot's second frame's kernel row
    const float* older;  // its first frame's
  };
  static Rows rowsOf(const float* table, const int32_t* steps) {
    return {table + kFirLength * steps[1], table + kFirLength * steps[0]};
  }
  using Kernel = __m512;
  using Windows = const float*;  // the paired entries: window position p at 8 p
  using Sums = __m512;
  static Windows windowsOf(const FirBatch& batch, int32_t pos) { return batch.paired + 8 * pos; }
  static Kernel kernel(Rows rows, int32_t g) {
    const __m512 newer = _mm512_broadcast_f32x4(_mm_loadu_ps(rows.newer + 4 * g));
    return _mm512_mask_broadcast_f32x4(newer, 0xFF00, _mm_loadu_ps(rows.older + 4 * g));
  }
  // The slot whose older frame's window starts at pos: its newer frame's
  // entry, then the older frame's.
  using Operand = __m512;
  static Operand operand(Windows paired, int32_t pos) {
    return _mm512_loadu_ps(paired + 8 * (pos - 1));
  }
  static Sums startWith(Kernel k, Operand op) { return _mm512_mul_ps(k, op); }
  static void addWith(Sums& s, Kernel k, Operand op) { s = _mm512_add_ps(s, _mm512_mul_ps(k, op)); }
  static Sums start(Kernel k, Windows paired, int32_t pos) {
    return startWith(k, operand(paired, pos));
  }
  static void add(Sums& s, Kernel k, Windows paired, int32_t pos) {
    addWith(s, k, operand(paired, pos));
  }
  // Whether every slot of n frames gets the same two rows: frame i's step
  // is frame i - 2's throughout.
  template <int32_t n>
  static bool sameSteps(const int32_t* steps) {
    if constexpr (n == 16) {
      const __m512i all = _mm512_loadu_si512(steps);
      const __m512i twoOn = _mm512_permutexvar_epi32(
          _mm512_setr_epi32(2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 14, 15), all);
      return _mm512_cmpeq_epi32_mask(all, twoOn) == 0xFFFF;
    } else if constexpr (n == 8) {
      const __m256i all = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps));
      const __m256i twoOn =
          _mm256_permutexvar_epi32(_mm256_setr_epi32(2, 3, 4, 5, 6, 7, 6, 7), all);
      return _mm256_cmpeq_epi32_mask(all, twoOn) == 0xFF;
    } else {
      return alternatingSteps<n>(steps);
    }
  }

  // Four frames (two slots): the eight outputs in one register of doubles,
  // the left ones of frames 0..3, then the right ones.
  static constexpr int32_t kFinishFrames = 4;
  using Wide = __m512d;
  // Float index, in s[0] (0..15) and s[1] (16..31), of lane j of each
  // output: s[0] holds frame 1 left, frame 1 right, frame 0 left, frame 0
  // right in its quarters, s[1] frames 3 and 2 likewise.
  static __m512i laneIndices(int32_t j) {
    const __m256i first = _mm256_setr_epi32(8, 0, 24, 16, 12, 4, 28, 20);
    const __m256i lane = _mm256_set1_epi32(j);
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_add_epi32(first, lane)),
                              _mm256_add_epi32(first, _mm256_set1_epi32(j + 1)), 1);
  }
  static void lanesInDouble(const Sums* s, Wide* lane) {
    for (int32_t j = 0; j < 4; j += 2) {
      const __m512 two = _mm512_permutex2var_ps(s[0], laneIndices(j), s[1]);
      lane[j] = _mm512_cvtps_pd(_mm512_castps512_ps256(two));
      lane[j + 1] = _mm512_cvtps_pd(_mm512_extractf32x8_ps(two, 1));
    }
  }
  static Wide plus(Wide x, Wide y) { return _mm512_add_pd(x, y); }
  static Wide times(Wide x, Wide y) { return _mm512_mul_pd(x, y); }
  static Wide gains(const float* gain) {  // exact
    const __m128 g = _mm_loadu_ps(gain);
    return _mm512_cvtps_pd(_mm256_set_m128(g, g));
  }
  static Wide outputs(const float* outL, const float* outR) {
    return _mm512_cvtps_pd(_mm256_set_m128(_mm_loadu_ps(outR), _mm_loadu_ps(outL)));
  }
  static void store(Wide y, float* outL, float* outR) {
    const __m256 rounded = _mm512_cvtpd_ps(y);
    _mm_storeu_ps(outL, _mm256_castps256_ps128(rounded));
    _mm_storeu_ps(outR, _mm256_extractf128_ps(rounded, 1));
  }
};

}  // namespace

void stereoFirFramesAvx512(const FirBatch& batch, float* outL, float* outR, bool accumulate) {
  // Frames summed side by side: eight slots' running sums and the six
  // operands kept for the slots two further on fit the 32 registers of
  // x86-64; 32-bit x86 has 8, enough for the two slots of one unit.
#if TW_ARCH_X86_64
  pathFrames<Avx512Path, 16, 8>(batch, outL, outR, accumulate);
#else
  pathFrames<Avx512Path>(batch, outL, outR, accumulate);
#endif
}

}  // namespace tw
