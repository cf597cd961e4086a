// The stereo FIR engine: the input history of both channels in the layout
// the dot products read, and the 100-tap dot products of both channels with
// one kernel of the table per frame, computed a batch of frames at a time.
// One output sample goes through core/EffectCore.cpp (the batch loop),
// dsp/LevelFollower.h (its step and gain, its samples into the windows),
// this file with StereoFir.cpp (the windows, the pairing, the choice of
// path), dsp/FrameOrder.h (the order of every sum) and the path's unit
// (StereoFirSse2.cpp, StereoFirAvx2.cpp, StereoFirAvx512.cpp or
// StereoFirNeon.cpp: its lane type).
#pragma once

#include <cstdint>

#include "kernels/KernelBank.h"
#include "platform/Architecture.h"

namespace tw {

constexpr int32_t kFirGroups = kFirLength / 4;  // four-tap groups of a kernel
constexpr int32_t kMaxBatchFrames = 128;        // frames laid out in one window

// The frames of one batch, ready for their dot products: each frame's
// kernel step and gain, and one window per channel that holds the batch's
// samples and the kFirLength - 1 before them, newest first. Frame j (0 = the
// oldest of the batch) finds the sample of k frames before it at
// window[frames - 1 - j + k]. The windows are a FirHistory's
// (FirHistory::startBatch).
struct FirBatch {
  int32_t frames;                 // 1..kMaxBatchFrames
  const float* rows;              // the kernel table: step s at rows + kFirLength s
  int32_t step[kMaxBatchFrames];  // kernel step of frame j
  float gain[kMaxBatchFrames];    // "OutVol" of frame j
  float* windowL;                 // the windows, kFirLength - 1 + frames floats each
  float* windowR;
#if TW_ARCH_X86
  // The paired entries of the windows, for the x86 paths, which read both
  // channels' groups at once: 64-byte aligned at entry 0 of the history,
  // entry m (eight floats at paired + 8 m) holds windowL[m..m+3], then
  // windowR[m..m+3]. stereoFirFrames first fills the freshPaired entries
  // from m = 0 from the windows; the others are already in place.
  float* paired;
  int32_t freshPaired;
#endif
};

// The input history of both channels kept in the layout the dot products
// read, so that a batch needs no copy of its past: one window per channel
// sliding down through a longer buffer, newest sample first, and (on x86)
// the paired entries of both (see FirBatch). A batch's frames go in front of
// the newest sample; when the front of the buffer is reached, the newest
// kFirLength - 1 samples (and their entries) move back to its end, once every
// few hundred frames.
class FirHistory {
 public:
  static constexpr int32_t kLength = 4 * kMaxBatchFrames + kFirLength - 1;
  // Entries a batch of n frames reads: one per window position a group can
  // start at.
  static constexpr int32_t pairedEntriesRead(int32_t n) { return n + kFirLength - 4; }

  // [setup] Silence, as before the first frame.
  void clear();
  // [audio] Points the batch's windows at room for count (1..kMaxBatchFrames)
  // new frames in front of the history: frame j's samples are to be stored
  // at windowL[count - 1 - j] and windowR[count - 1 - j] before the dot
  // products, and the samples before them are in place. Afterwards the
  // history's newest samples are the batch's.
  // Inline, so that the caller keeps the windows' addresses in registers
  // rather than reading back the batch's fields just stored.
  void startBatch(FirBatch& batch, int32_t count) {
    if (newest < count) [[unlikely]] {
      moveBack();
    }
    newest -= count;
    batch.frames = count;
    batch.windowL = historyL + newest;
    batch.windowR = historyR + newest;
#if TW_ARCH_X86
    batch.paired = pairedEntries() + 8 * newest;
    // The entries whose first element is one of the new samples.
    batch.freshPaired = count;
#endif
  }

 private:
  static constexpr int32_t kPast = kFirLength - 1;  // samples a batch reads before its own
  static constexpr int32_t kEnd = kLength - kPast;
  static_assert(kMaxBatchFrames <= kEnd - kPast, "the past moves back without overlap");
  // No room in front: the past goes back to the end of the buffer.
  void moveBack();

  float historyL[kLength];  // channel 0, newest sample at [newest], older ones after it
  float historyR[kLength];  // the same for channel 1
#if TW_ARCH_X86
  float* pairedEntries() {
    const uintptr_t at = reinterpret_cast<uintptr_t>(pairedSpace);
    return reinterpret_cast<float*>((at + 63) & ~static_cast<uintptr_t>(63));
  }
  float pairedSpace[8 * (kLength - 3) + 16];
#endif
  int32_t newest;  // position of the newest sample in historyL and historyR
};

// [tests] Marks every paired entry the batch reads as fresh, for a batch
// whose windows were written whole rather than frame by frame (nothing to
// do where there are no paired entries).
inline void freshenWholeBatch(FirBatch& batch) {
#if TW_ARCH_X86
  batch.freshPaired = FirHistory::pairedEntriesRead(batch.frames);
#else
  (void)batch;
#endif
}

// [audio] The outputs of the frames of a batch: out[j] = frame j's FIR sum
// x its gain, in double and rounded to float once; with accumulate, the
// float already in out[j] is added (in double) before the rounding. The
// order of every addition is part of the result; the frame order of
// dsp/FrameOrder.h defines it once, for every instruction-set path.
void stereoFirFrames(const FirBatch& batch, float* outL, float* outR, bool accumulate);

// The instruction-set paths: SSE2, AVX2 and AVX-512 on x86, NEON on 64-bit
// ARM. The fastest one the processor offers is chosen on first use (the
// environment variable TW_FIR_PATH, set to a path's name, picks that one
// instead where the processor runs it); tests may force another to compare
// the paths.
enum class FirPath : int32_t { kSse = 0, kAvx2 = 1, kNeon = 2, kAvx512 = 3 };
inline constexpr FirPath kAllFirPaths[] = {FirPath::kSse, FirPath::kAvx2, FirPath::kAvx512,
                                           FirPath::kNeon};
// Whether this build has the path and the processor runs it.
bool firPathAvailable(FirPath path);
FirPath firPath();
// [tests] Only while no audio call runs. Returns false (and changes
// nothing) for a path the processor does not offer.
bool forceFirPath(FirPath path);
const char* firPathName(FirPath path);

}  // namespace tw
