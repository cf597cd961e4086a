// The SSE2 path of the dot products: the frame order (dsp/FrameOrder.h) with
// the SSE2 lane type, one frame per slot, the four lanes of each channel in
// one register; a kernel load serves both channels. Four frames side by side
// on x86-64 (16 vector registers), two on 32-bit x86 (8); the horizontal
// sums run two frames at a time.
#include "platform/Architecture.h"

#if !TW_ARCH_X86
#error "the SSE2 path is for x86 processors"
#endif

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

#include "dsp/FrameOrder.h"

namespace tw {
namespace {

struct Sse2Path {
  using Rows = const float*;
  using Kernel = __m128;
  struct Windows {
    const float* left;
    const float* right;
  };
  struct Sums {
    __m128 left;
    __m128 right;
  };
  static Windows windowsOf(const FirBatch& batch, int32_t pos) {
    return {batch.windowL + pos, batch.windowR + pos};
  }
  static Kernel kernel(Rows row, int32_t g) { return _mm_loadu_ps(row + 4 * g); }
  static Sums start(Kernel k, const Windows& w, int32_t pos) {
    return {_mm_mul_ps(k, _mm_loadu_ps(w.left + pos)), _mm_mul_ps(k, _mm_loadu_ps(w.right + pos))};
  }
  static void add(Sums& s, Kernel k, const Windows& w, int32_t pos) {
    s.left = _mm_add_ps(s.left, _mm_mul_ps(k, _mm_loadu_ps(w.left + pos)));
    s.right = _mm_add_ps(s.right, _mm_mul_ps(k, _mm_loadu_ps(w.right + pos)));
  }
  template <int32_t n>
  static bool sameSteps(const int32_t* steps) {
    return sameStepsPlain<n>(steps);
  }

  // Two frames: left and right of the first frame in `first`, of the
  // second in `second`.
  static constexpr int32_t kFinishFrames = 2;
  struct Wide {
    __m128d first;
    __m128d second;
  };
  static void lanesInDouble(const Sums* s, Wide* lane) {
    __m128 a = s[0].left, b = s[0].right, c = s[1].left, d = s[1].right;
    _MM_TRANSPOSE4_PS(a, b, c, d);  // now a holds lane 0 of each, b lane 1, ...
    const __m128 byLane[4] = {a, b, c, d};
    for (int32_t j = 0; j < 4; ++j) {
      lane[j] = {_mm_cvtps_pd(byLane[j]), _mm_cvtps_pd(_mm_movehl_ps(byLane[j], byLane[j]))};
    }
  }
  static Wide plus(Wide x, Wide y) {
    return {_mm_add_pd(x.first, y.first), _mm_add_pd(x.second, y.second)};
  }
  static Wide times(Wide x, Wide y) {
    return {_mm_mul_pd(x.first, y.first), _mm_mul_pd(x.second, y.second)};
  }
  static Wide gains(const float* gain) {  // exact
    return {_mm_set1_pd(static_cast<double>(gain[0])), _mm_set1_pd(static_cast<double>(gain[1]))};
  }
  static Wide outputs(const float* outL, const float* outR) {
    return {_mm_set_pd(static_cast<double>(outR[0]), static_cast<double>(outL[0])),
            _mm_set_pd(static_cast<double>(outR[1]), static_cast<double>(outL[1]))};
  }
  static void store(Wide y, float* outL, float* outR) {
    const __m128 first = _mm_cvtpd_ps(y.first);
    const __m128 second = _mm_cvtpd_ps(y.second);
    outL[0] = _mm_cvtss_f32(first);
    outR[0] = _mm_cvtss_f32(_mm_shuffle_ps(first, first, 1));
    outL[1] = _mm_cvtss_f32(second);
    outR[1] = _mm_cvtss_f32(_mm_shuffle_ps(second, second, 1));
  }

  // A lone frame (of a small block), without padding it to two: the same
  // additions, both channels side by side.
  static void finishOne(const Sums& s, float gain, float* outL, float* outR, bool accumulate) {
    const __m128d left01 = _mm_cvtps_pd(s.left);
    const __m128d left23 = _mm_cvtps_pd(_mm_movehl_ps(s.left, s.left));
    const __m128d right01 = _mm_cvtps_pd(s.right);
    const __m128d right23 = _mm_cvtps_pd(_mm_movehl_ps(s.right, s.right));
    __m128d sum = _mm_add_pd(_mm_unpacklo_pd(left01, right01), _mm_unpackhi_pd(left01, right01));
    sum = _mm_add_pd(sum, _mm_unpacklo_pd(left23, right23));
    sum = _mm_add_pd(sum, _mm_unpackhi_pd(left23, right23));
    __m128d y = _mm_mul_pd(sum, _mm_set1_pd(static_cast<double>(gain)));
    if (accumulate) {
      y = _mm_add_pd(y, _mm_set_pd(static_cast<double>(*outR), static_cast<double>(*outL)));
    }
    const __m128 rounded = _mm_cvtpd_ps(y);
    *outL = _mm_cvtss_f32(rounded);
    *outR = _mm_cvtss_f32(_mm_shuffle_ps(rounded, rounded, 1));
  }
};

}  // namespace

void stereoFirFramesSse2(const FirBatch& batch, float* outL, float* outR, bool accumulate) {
#if TW_ARCH_X86_64
  pathFrames<Sse2Path, 4>(batch, outL, outR, accumulate);
#else
  pathFrames<Sse2Path, 2>(batch, outL, outR, accumulate);
#endif
}

}  // namespace tw
