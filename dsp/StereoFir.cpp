#include "dsp/StereoFir.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/Architecture.h"

#if TW_ARCH_X86
#include <cpuid.h>
#include <emmintrin.h>
#endif

namespace tw {

#if TW_ARCH_X86
// The x86 paths (StereoFirSse2.cpp, StereoFirAvx2.cpp, StereoFirAvx512.cpp);
// AVX2 and AVX-512 are called only when the processor has them.
void stereoFirFramesSse2(const FirBatch& batch, float* outL, float* outR, bool accumulate);
void stereoFirFramesAvx2(const FirBatch& batch, float* outL, float* outR, bool accumulate);
void stereoFirFramesAvx512(const FirBatch& batch, float* outL, float* outR, bool accumulate);
#elif TW_ARCH_AARCH64
// The 64-bit ARM path (StereoFirNeon.cpp); every such processor has NEON.
void stereoFirFramesNeon(const FirBatch& batch, float* outL, float* outR, bool accumulate);
#else
#error "no FIR path for this processor: add one (a lane type for the frame order of FrameOrder.h)"
#endif

namespace {

#if TW_ARCH_X86
bool processorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// AVX-512 F, BW, DQ and VL in the processor (CPUID leaf 7), and the
// operating system saving the opmask and all 512-bit registers on a context
// switch (XCR0 bits 5..7, with the SSE and AVX state of bits 1 and 2).
bool processorHasAvx512() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  constexpr unsigned kOsXsave = 1u << 27;
  if (!(ecx & kOsXsave)) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  constexpr unsigned kF = 1u << 16, kDq = 1u << 17, kBw = 1u << 30, kVl = 1u << 31;
  constexpr unsigned kAll = kF | kDq | kBw | kVl;
  if ((ebx & kAll) != kAll) return false;
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__ __volatile__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  constexpr unsigned kZmmState = 0xE6;  // SSE, AVX, opmask, ZMM0-15 upper halves, ZMM16-31
  return (xcr0Low & kZmmState) == kZmmState;
}
#endif

bool processorRuns(FirPath path) {
#if TW_ARCH_X86
  switch (path) {
    case FirPath::kSse:
      return true;
    case FirPath::kAvx2:
      return processorHasAvx2();
    case FirPath::kAvx512:
      return processorHasAvx2() && processorHasAvx512();
    case FirPath::kNeon:
      return false;
  }
  return false;
#else
  return path == FirPath::kNeon;
#endif
}

// The fastest path, or the one TW_FIR_PATH names where the processor runs it.
FirPath firstPath() {
  if (const char* wanted = std::getenv("TW_FIR_PATH")) {
    for (FirPath path : kAllFirPaths) {
      if (std::strcmp(wanted, firPathName(path)) == 0 && processorRuns(path)) return path;
    }
  }
  for (FirPath path : {FirPath::kAvx512, FirPath::kAvx2, FirPath::kNeon}) {
    if (processorRuns(path)) return path;
  }
  return FirPath::kSse;
}

// -1 until the first use picks the path.
std::atomic<int32_t> gPath{-1};

#if TW_ARCH_X86
// [audio] The batch's fresh paired entries (see FirBatch) from its windows,
// for every x86 path, so that any can take over from another.
void pairFreshEntries(const FirBatch& batch) {
  float* paired = batch.paired;
  const float* left = batch.windowL;
  const float* right = batch.windowR;
  const int32_t count = batch.freshPaired;
  // Oldest position first: the follower stored the batch's oldest samples
  // first, and the paths read the oldest frames' entries first, so each
  // load finds its stores long done (a wide load of data that narrower
  // stores still hold in flight waits for them).
#pragma GCC unroll 4
  for (int32_t m = count - 1; m >= 0; --m) {
    _mm_store_ps(paired + 8 * m, _mm_loadu_ps(left + m));
    _mm_store_ps(paired + 8 * m + 4, _mm_loadu_ps(right + m));
  }
}
#endif

}  // namespace

void FirHistory::clear() {
  std::memset(historyL, 0, sizeof historyL);
  std::memset(historyR, 0, sizeof historyR);
#if TW_ARCH_X86
  std::memset(pairedSpace, 0, sizeof pairedSpace);
#endif
  newest = kLength - (kFirLength - 1);
}

void FirHistory::moveBack() {
  // The regions cannot overlap, as newest < kMaxBatchFrames <= kEnd - kPast.
  std::memcpy(historyL + kEnd, historyL + newest, sizeof(float) * kPast);
  std::memcpy(historyR + kEnd, historyR + newest, sizeof(float) * kPast);
#if TW_ARCH_X86
  constexpr int32_t kPastEntries = kFirLength - 4;
  float* entries = pairedEntries();
  std::memcpy(entries + 8 * kEnd, entries + 8 * newest, sizeof(float) * 8 * kPastEntries);
#endif
  newest = kEnd;
}

bool firPathAvailable(FirPath path) { return processorRuns(path); }

FirPath firPath() {
  int32_t path = gPath.load(std::memory_order_relaxed);
  if (path < 0) {
    path = static_cast<int32_t>(firstPath());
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
    case FirPath::kAvx512:
      return "avx512";
    case FirPath::kNeon:
      return "neon";
  }
  return "?";
}

void stereoFirFrames(const FirBatch& batch, float* outL, float* outR, bool accumulate) {
#if TW_ARCH_X86
  pairFreshEntries(batch);
  switch (firPath()) {
    case FirPath::kAvx512:
      stereoFirFramesAvx512(batch, outL, outR, accumulate);
      break;
    case FirPath::kAvx2:
      stereoFirFramesAvx2(batch, outL, outR, accumulate);
      break;
    default:
      stereoFirFramesSse2(batch, outL, outR, accumulate);
      break;
  }
#else
  stereoFirFramesNeon(batch, outL, outR, accumulate);
#endif
}

}  // namespace tw
