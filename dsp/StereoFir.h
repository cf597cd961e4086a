// The stereo FIR engine: the input history of both channels in the layout
// the dot products read, and the 100-tap dot products of both channels with
// one kernel of the table per frame, computed a batch of frames at a time.
#pragma once

#include <cstdint>

#include "kernels/KernelBank.h"

namespace tw {

constexpr int32_t kFirGroups = kFirLength / 4;  // four-tap groups of a kernel
constexpr int32_t kMaxBatchFrames = 128;        // frames laid out in one window

// A step-major copy of the kernel table's first kFirLength taps: the
// kernel of one step as one contiguous row, tap k at row(step)[k], so the
// dot product loads four taps at once instead of gathering them from four
// rows of the tap-major table.
class StepMajorKernels {
 public:
  // [setup] Copies taps 0..kFirLength-1 of every step from the tap-major
  // table (tap k of step s at tapMajor[s + kNumKernelSteps * k]).
  void build(const float* tapMajor);
  const float* row(int32_t step) const { return taps + kFirLength * step; }

 private:
  float taps[kNumKernelSteps * kFirLength];
};

// The frames of one batch, ready for their dot products: each frame's
// kernel step and gain, and one window per channel that holds the batch's
// samples and the kFirLength - 1 before them, newest first. Frame j (0 = the
// oldest of the batch) finds the sample of k frames before it at window[frames
// - 1 - j + k]. The windows are either the batch's own (startFromHistories,
// startNext) or a FirHistory's (FirHistory::startBatch).
struct FirBatch {
  static constexpr int32_t kWindowLength = kMaxBatchFrames + kFirLength - 1;
  // Eight floats (one group of each window) per window position a group can
  // start at, and room to align them to 32 bytes.
  static constexpr int32_t kPairedLength = 8 * (kWindowLength - 3) + 8;

  int32_t frames;                 // 1..kMaxBatchFrames
  const float* rows;              // the step-major kernels: step s at rows + kFirLength s
  int32_t step[kMaxBatchFrames];  // kernel step of frame j
  float gain[kMaxBatchFrames];    // "OutVol" of frame j
  float* windowL;                 // the windows, kFirLength - 1 + frames floats each
  float* windowR;
  // The paired entries of the windows, for the paths that read both
  // channels' groups at once (see StereoFirAvx2.cpp): 32-byte aligned, entry
  // m (eight floats at paired + 8 m) holds windowL[m..m+3], then
  // windowR[m..m+3]. The x86 paths first fill the freshPaired entries from
  // m = 0 from the windows (kAllPaired: every entry the frames read); the
  // others are already in place.
  static constexpr int32_t kAllPaired = -1;
  float* paired;
  int32_t freshPaired;

  // A batch in its own windows, as after startFromHistories but with the
  // windows' contents and frames left to the caller.
  FirBatch() { useOwnWindows(); }

  // The batch's own windows, when it has no FirHistory.
  float windowSpaceL[kWindowLength];
  float windowSpaceR[kWindowLength];
  float pairedSpace[kPairedLength];

  // [audio] Starts a batch of count frames in its own windows, whose past
  // is in both doubled histories, newest at element pos.
  void startFromHistories(const float* historyL, const float* historyR, int32_t pos, int32_t count);
  // [audio] Starts a batch of count frames right after this one, in its own
  // windows.
  void startNext(int32_t count);

 private:
  void useOwnWindows();
};

// The input history of both channels kept in the layout the dot products
// read, so that a batch needs no copy of its past: one window per channel
// sliding down through a longer buffer, newest sample first, and the
// paired entries of both (see FirBatch). A batch's frames go in front of the
// newest sample; when the front of the buffer is reached, the newest
// kFirLength - 1 samples (and their entries) move back to its end, once every
// few hundred frames.
class FirHistory {
 public:
  static constexpr int32_t kLength = 4 * kMaxBatchFrames + kFirLength - 1;

  // [setup] Silence, as before the first frame.
  void clear();
  // [audio] Points the batch's windows at room for count (1..kMaxBatchFrames)
  // new frames in front of the history: frame j's samples are to be stored
  // at windowL[count - 1 - j] and windowR[count - 1 - j] before the dot
  // products, and the samples before them are in place. Afterwards the
  // history's newest samples are the batch's.
  void startBatch(FirBatch& batch, int32_t count);

 private:
  float* pairedEntries() {
    const uintptr_t at = reinterpret_cast<uintptr_t>(pairedSpace);
    return reinterpret_cast<float*>((at + 31) & ~static_cast<uintptr_t>(31));
  }

  float historyL[kLength];  // channel 0, newest sample at [newest], older ones after it
  float historyR[kLength];  // the same for channel 1
  float pairedSpace[8 * (kLength - 3) + 8];
  int32_t newest;  // position of the newest sample in historyL and historyR
};

// [audio] The outputs of the frames of a batch: out[j] = frame j's FIR sum
// x its gain, in double and rounded to float once; with accumulate, the
// float already in out[j] is added (in double) before the rounding. The
// order of every addition is part of the result; FirFrameOrder.h defines
// it once, for every instruction-set path.
void stereoFirFrames(FirBatch& batch, float* outL, float* outR, bool accumulate);

// The instruction-set paths: SSE2 and AVX2 on x86, NEON on 64-bit ARM.
// The fastest one the processor offers is chosen on first use; tests may
// force another to compare the paths.
enum class FirPath : int32_t { kSse = 0, kAvx2 = 1, kNeon = 2 };
inline constexpr FirPath kAllFirPaths[] = {FirPath::kSse, FirPath::kAvx2, FirPath::kNeon};
// Whether this build has the path and the processor runs it.
bool firPathAvailable(FirPath path);
FirPath firPath();
// [tests] Only while no audio call runs. Returns false (and changes
// nothing) for a path the processor does not offer.
bool forceFirPath(FirPath path);
const char* firPathName(FirPath path);

}  // namespace tw
