#include "dsp/StereoFir.h"

#include <atomic>
#include <cstring>

#include "platform/Architecture.h"

#if TW_ARCH_X86
#include <emmintrin.h>
#endif

namespace tw {

#if TW_ARCH_X86
// The x86 paths (StereoFirSse2.cpp, StereoFirAvx2.cpp); AVX2 is called only
// when the processor has it.
void stereoFirFramesSse2(const FirBatch& batch, float* outL, float* outR, bool accumulate);
void stereoFirFramesAvx2(const FirBatch& batch, float* outL, float* outR, bool accumulate);
#elif TW_ARCH_AARCH64
// The 64-bit ARM path (StereoFirNeon.cpp); every such processor has NEON.
void stereoFirFramesNeon(const FirBatch& batch, float* outL, float* outR, bool accumulate);
#else
#error "no FIR path for this processor: add one (a lane type for the frame order of StereoFir.h)"
#endif

namespace {

#if TW_ARCH_AARCH64
FirPath fastestPath() { return FirPath::kNeon; }
#else
bool processorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

FirPath fastestPath() { return processorHasAvx2() ? FirPath::kAvx2 : FirPath::kSse; }
#endif

// -1 until the first use picks the fastest path.
std::atomic<int32_t> gPath{-1};

#if TW_ARCH_X86
// [audio] The batch's fresh paired entries (see FirBatch) from its windows,
// for both x86 paths, so that either can take over from the other.
void pairFreshEntries(const FirBatch& batch) {
  float* paired = batch.paired;
  const float* left = batch.windowL;
  const float* right = batch.windowR;
  const int32_t count = batch.freshPaired;
#pragma GCC unroll 4
  for (int32_t m = 0; m < count; ++m) {
    _mm_store_ps(paired + 8 * m, _mm_loadu_ps(left + m));
    _mm_store_ps(paired + 8 * m + 4, _mm_loadu_ps(right + m));
  }
}
#endif

}  // namespace

void FirHistory::clear() {
  std::memset(historyL, 0, sizeof historyL);
  std::memset(historyR, 0, sizeof historyR);
  std::memset(pairedSpace, 0, sizeof pairedSpace);
  newest = kLength - (kFirLength - 1);
}

void FirHistory::startBatch(FirBatch& batch, int32_t count) {
  constexpr int32_t kPast = kFirLength - 1;  // samples a batch reads before its own
  constexpr int32_t kPastEntries = kFirLength - 4;
  constexpr int32_t kEnd = kLength - kPast;
  static_assert(kMaxBatchFrames <= kEnd - kPast, "the past moves back without overlap");
  float* entries = pairedEntries();
  if (newest < count) [[unlikely]] {
    // No room in front: the past goes back to the end (the regions cannot
    // overlap, as newest < kMaxBatchFrames <= kEnd - kPast).
    std::memcpy(historyL + kEnd, historyL + newest, sizeof(float) * kPast);
    std::memcpy(historyR + kEnd, historyR + newest, sizeof(float) * kPast);
    std::memcpy(entries + 8 * kEnd, entries + 8 * newest, sizeof(float) * 8 * kPastEntries);
    newest = kEnd;
  }
  newest -= count;
  batch.frames = count;
  batch.windowL = historyL + newest;
  batch.windowR = historyR + newest;
  batch.paired = entries + 8 * newest;
  // The entries whose first element is one of the new samples.
  batch.freshPaired = count;
}

bool firPathAvailable(FirPath path) {
#if TW_ARCH_AARCH64
  return path == FirPath::kNeon;
#else
  switch (path) {
    case FirPath::kSse:
      return true;
    case FirPath::kAvx2:
      return processorHasAvx2();
    case FirPath::kNeon:
      return false;
  }
  return false;
#endif
}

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

const char* firPathName(FirPath path) {
  switch (path) {
    case FirPath::kSse:
      return "sse";
    case FirPath::kAvx2:
      return "avx2";
    case FirPath::kNeon:
      return "neon";
  }
  return "?";
}

void stereoFirFrames(const FirBatch& batch, float* outL, float* outR, bool accumulate) {
#if TW_ARCH_AARCH64
  stereoFirFramesNeon(batch, outL, outR, accumulate);
#else
  pairFreshEntries(batch);
  if (firPath() == FirPath::kAvx2) {
    stereoFirFramesAvx2(batch, outL, outR, accumulate);
  } else {
    stereoFirFramesSse2(batch, outL, outR, accumulate);
  }
#endif
}

}  // namespace tw
