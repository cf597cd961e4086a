#include "dsp/StereoFir.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstring>

#include "dsp/StereoFirSums.h"

namespace tw {

// The AVX2 path (StereoFirAvx2.cpp); only called when the processor has it.
void stereoFirFramesAvx2(FirBatch& batch, float* outL, float* outR, bool accumulate);

namespace {

// Frames side by side: as many accumulator pairs as the registers hold
// (16 vector registers on x86-64, 8 on 32-bit x86).
#if defined(__x86_64__) || defined(_M_X64)
constexpr int32_t kSseSideBySide = 4;
#else
constexpr int32_t kSseSideBySide = 2;
#endif

void stereoFirFramesSse(const FirBatch& batch, float* outL, float* outR, bool accumulate) {
  fourLaneRange<kSseSideBySide>(batch, outL, outR, accumulate);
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
  // Row by row of the source, so its reads run along memory.
  for (int32_t k = 0; k < kFirLength; ++k) {
    for (int32_t s = 0; s < kNumKernelSteps; ++s)
      taps[kFirLength * s + k] = tapMajor[s + kNumKernelSteps * k];
  }
  stale = false;
}

void FirBatch::startFromHistories(const float* historyL, const float* historyR, int32_t pos,
                                  int32_t count) {
  frames = count;
  std::memcpy(windowL + frames, historyL + pos, sizeof(float) * (kFirLength - 1));
  std::memcpy(windowR + frames, historyR + pos, sizeof(float) * (kFirLength - 1));
}

void FirBatch::startNext(int32_t count) {
  // The newest kFirLength - 1 samples of this batch are the next one's past.
  std::memmove(windowL + count, windowL, sizeof(float) * (kFirLength - 1));
  std::memmove(windowR + count, windowR, sizeof(float) * (kFirLength - 1));
  frames = count;
}

void writeNewest(float* history, int32_t pos, int32_t firLength, const float* window,
                 int32_t count) {
  // Elements pos..pos+count-1 are the newest slots of the live window, in
  // one run; each then goes to its twin firLength away, up for the elements
  // below firLength and down for those above.
  std::memcpy(history + pos, window, sizeof(float) * count);
  const int32_t below = pos + count < firLength ? count : firLength - pos;
  std::memcpy(history + pos + firLength, window, sizeof(float) * below);
  if (below < count) std::memcpy(history, window + below, sizeof(float) * (count - below));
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

void stereoFirFrames(FirBatch& batch, float* outL, float* outR, bool accumulate) {
  if (firPath() == FirPath::kAvx2) {
    stereoFirFramesAvx2(batch, outL, outR, accumulate);
  } else {
    stereoFirFramesSse(batch, outL, outR, accumulate);
  }
}

}  // namespace tw
