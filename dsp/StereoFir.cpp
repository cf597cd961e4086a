#include "dsp/StereoFir.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstring>

#include "dsp/StereoFirSums.h"

namespace tw {

// The AVX2 path (StereoFirAvx2.cpp); only called when the processor has it.
void stereoFirBatchAvx2(const FirBatch& batch, StereoSums* sums);

namespace {

// Four lanes per channel; one kernel load serves both channels.
struct SsePath {
  using Source = FirBatch;
  struct Acc {
    __m128 left;
    __m128 right;
  };
  static Acc product(const FirBatch& b, const float* kernelGroup, int32_t pos) {
    const __m128 k = _mm_loadu_ps(kernelGroup);
    return {_mm_mul_ps(k, _mm_loadu_ps(b.windowL + pos)),
            _mm_mul_ps(k, _mm_loadu_ps(b.windowR + pos))};
  }
  static Acc add(const Acc& a, const Acc& p) {
    return {_mm_add_ps(a.left, p.left), _mm_add_ps(a.right, p.right)};
  }
  static StereoSums sums(const Acc& a) {
    float lanes[8];
    _mm_storeu_ps(lanes, a.left);
    _mm_storeu_ps(lanes + 4, a.right);
    return {laneSum(lanes), laneSum(lanes + 4)};
  }
};

// Frames side by side: as many accumulator pairs as the registers hold
// (16 vector registers on x86-64, 8 on 32-bit x86).
#if defined(__x86_64__) || defined(_M_X64)
constexpr int32_t kSseSideBySide = 4;
#else
constexpr int32_t kSseSideBySide = 2;
#endif

void stereoFirBatchSse(const FirBatch& batch, StereoSums* sums) {
  sumBatch<SsePath, kSseSideBySide>(batch, batch, sums);
}

bool processorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

FirPath fastestPath() { return processorHasAvx2() ? FirPath::kAvx2 : FirPath::kSse; }

// -1 until the first use picks the fastest path.
std::atomic<int32_t> gPath{-1};

}  // namespace

void StepMajorKernels::build(const float* tapMajor) {
  for (int32_t s = 0; s < kNumKernelSteps; ++s) {
    for (int32_t k = 0; k < kFirLength; ++k)
      taps[kFirLength * s + k] = tapMajor[s + kNumKernelSteps * k];
  }
  stale = false;
}

void FirBatch::setPast(const float* historyL, const float* historyR, int32_t pos) {
  std::memcpy(windowL + frames, historyL + pos, sizeof(float) * (kFirLength - 1));
  std::memcpy(windowR + frames, historyR + pos, sizeof(float) * (kFirLength - 1));
}

bool firPathAvailable(FirPath path) { return path == FirPath::kSse || processorHasAvx2(); }

FirPath firPath() {
  int32_t path = gPath.load(std::memory_order_relaxed);
  if (path < 0) {
    path = static_cast<int32_t>(fastestPath());
    gPath.store(path, std::memory_order_relaxed);
  }
  return static_cast<FirPath>(path);
}

bool forceFirPath(FirPath path) {
  if (!firPathAvailable(path)) return false;
  gPath.store(static_cast<int32_t>(path), std::memory_order_relaxed);
  return true;
}

const char* firPathName(FirPath path) { return path == FirPath::kAvx2 ? "avx2" : "sse"; }

void stereoFirBatch(const FirBatch& batch, StereoSums* sums) {
  if (firPath() == FirPath::kAvx2) {
    stereoFirBatchAvx2(batch, sums);
  } else {
    stereoFirBatchSse(batch, sums);
  }
}

}  // namespace tw
