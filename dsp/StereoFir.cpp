#include "dsp/StereoFir.h"

#include <atomic>
#include <cstring>

namespace tw {

#if defined(__x86_64__) || defined(__i386__)
// The x86 paths (StereoFirSse2.cpp, StereoFirAvx2.cpp); AVX2 is called only
// when the processor has it.
void stereoFirFramesSse2(const FirBatch& batch, float* outL, float* outR, bool accumulate);
void stereoFirFramesAvx2(FirBatch& batch, float* outL, float* outR, bool accumulate);
#elif defined(__aarch64__)
// The 64-bit ARM path (StereoFirNeon.cpp); every such processor has NEON.
void stereoFirFramesNeon(const FirBatch& batch, float* outL, float* outR, bool accumulate);
#else
#error "no FIR path for this processor: add one (a lane type for FirFrameOrder.h)"
#endif

namespace {

#if defined(__aarch64__)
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

}  // namespace

void StepMajorKernels::build(const float* tapMajor) {
  // Row by row of the source, so its reads run along memory.
  for (int32_t k = 0; k < kFirLength; ++k) {
    for (int32_t s = 0; s < kNumKernelSteps; ++s)
      taps[kFirLength * s + k] = tapMajor[s + kNumKernelSteps * k];
  }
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

bool firPathAvailable(FirPath path) {
#if defined(__aarch64__)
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

void stereoFirFrames(FirBatch& batch, float* outL, float* outR, bool accumulate) {
#if defined(__aarch64__)
  stereoFirFramesNeon(batch, outL, outR, accumulate);
#else
  if (firPath() == FirPath::kAvx2) {
    stereoFirFramesAvx2(batch, outL, outR, accumulate);
  } else {
    stereoFirFramesSse2(batch, outL, outR, accumulate);
  }
#endif
}

}  // namespace tw
