// The stereo FIR engine: doubled circular histories and the 100-tap dot
// products of both channels with one kernel of the table per frame,
// computed a batch of frames at a time.
#pragma once

#include <cstdint>

#include "kernels/KernelBank.h"

namespace tw {

constexpr int32_t kFirGroups = kFirLength / 4;  // four-tap groups of a kernel
constexpr int32_t kMaxBatchFrames = 128;        // frames laid out in one window

// [audio] Stores a sample into slot pos and into its mirror pos + firLength,
// so the window of the last firLength samples is always contiguous.
inline void writeDoubled(float* history, int32_t pos, int32_t firLength, float sample) {
  history[pos] = sample;
  history[pos + firLength] = sample;
}

// A step-major copy of the kernel table's first kFirLength taps: the
// kernel of one step as one contiguous row, tap k at row(step)[k], so the
// dot product loads four taps at once instead of gathering them from four
// rows of the tap-major table.
class StepMajorKernels {
 public:
  // [setup] Copies taps 0..kFirLength-1 of every step from the tap-major
  // table (tap k of step s at tapMajor[s + kNumKernelSteps * k]).
  void build(const float* tapMajor);
  // [setup] Marks the copy out of date after the table was changed; the
  // next audio call builds it again before it uses it.
  void invalidate() { stale = true; }
  bool isStale() const { return stale; }
  const float* row(int32_t step) const { return taps + kFirLength * step; }

 private:
  float taps[kNumKernelSteps * kFirLength];
  bool stale = true;
};

// The frames of one batch, ready for their dot products: each frame's
// kernel step and gain, and one window per channel that holds the batch's
// samples and the kFirLength - 1 before them, newest first. Frame j (0 = the
// oldest of the batch) finds the sample of k frames before it at window[frames
// - 1 - j + k].
struct FirBatch {
  static constexpr int32_t kWindowLength = kMaxBatchFrames + kFirLength - 1;
  // Eight floats (one group of each window) per window position a group can
  // start at, and room to align them to 32 bytes.
  static constexpr int32_t kPairedLength = 8 * (kWindowLength - 3) + 8;

  int32_t frames;                 // 1..kMaxBatchFrames
  const float* rows;              // the step-major kernels: step s at rows + kFirLength s
  int32_t step[kMaxBatchFrames];  // kernel step of frame j
  float gain[kMaxBatchFrames];    // "OutVol" of frame j
  float windowL[kWindowLength];
  float windowR[kWindowLength];
  // Working space of the paths that read both channels' groups at once
  // (see StereoFirAvx2.cpp); the others leave it alone.
  float pairedSpace[kPairedLength];

  // [audio] Starts a batch of count frames whose past is in both doubled
  // histories, newest at element pos.
  void startFromHistories(const float* historyL, const float* historyR, int32_t pos, int32_t count);
  // [audio] Starts a batch of count frames right after this one.
  void startNext(int32_t count);
};

// [audio] Writes the newest count (at most firLength) samples of a window
// into a doubled history whose newest slot is pos: window[k] goes to slot
// pos + k (circularly) and to its mirror.
void writeNewest(float* history, int32_t pos, int32_t firLength, const float* window,
                 int32_t count);

// The outputs of the frames of a batch: out[j] = frame j's FIR
// sum x its gain, in double and rounded to float once; with accumulate, the
// float already in out[j] is added (in double) before the rounding.
//
// The summation order is part of the result. Per channel four
// single-precision lane sums, each starting from the product of its first
// tap:
//   lane j = t(j) + t(j + 4) + t(j + 8) + ... + t(j + 96),  j = 0..3,
// with every product t(k) = kernel tap k x window[k] and every addition
// rounded to float; then, in double, ((lane 0 + lane 1) + lane 2) + lane 3.
// Every instruction-set path forms exactly these sums (StereoFirSums.h).
void stereoFirFrames(FirBatch& batch, float* outL, float* outR, bool accumulate);

// The instruction-set paths. The fastest one the processor offers is
// chosen on first use; tests may force another to compare the paths.
enum class FirPath : int32_t { kSse = 0, kAvx2 = 1 };
bool firPathAvailable(FirPath path);
FirPath firPath();
// [setup, tests] Returns false (and changes nothing) for a path the
// processor does not offer.
bool forceFirPath(FirPath path);
const char* firPathName(FirPath path);

}  // namespace tw
