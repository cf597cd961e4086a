// The stereo FIR engine: the input history of both channels in the layout
// the dot products read, and the 100-tap dot products of both channels with
// one kernel of the table per frame, computed a batch of frames at a time.
// Then, for the instruction-set paths' units, the order of every sum
// (below). One output sample goes through core/EffectCore.cpp (the batch
// loop), dsp/LevelFollower.h (its step and gain, its samples into the
// windows), this file with StereoFir.cpp (the windows, the pairing, the
// choice of path, the order) and the path's unit (StereoFirSse2.cpp,
// StereoFirAvx2.cpp or StereoFirNeon.cpp: its lane type).
#pragma once

#include <concepts>
#include <cstdint>

#include "kernels/KernelBank.h"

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
  // The paired entries of the windows, for the x86 paths, which read both
  // channels' groups at once: 32-byte aligned, entry m (eight floats at
  // paired + 8 m) holds windowL[m..m+3], then windowR[m..m+3]. On x86,
  // stereoFirFrames first fills the freshPaired entries from m = 0 from the
  // windows; the others are already in place.
  float* paired;
  int32_t freshPaired;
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
// order of every addition is part of the result; the frame order below
// defines it once, for every instruction-set path.
void stereoFirFrames(const FirBatch& batch, float* outL, float* outR, bool accumulate);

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

// The frame order: the one definition of a frame's FIR sums, from the
// products to the stored output, shared by every instruction-set path. A
// path supplies a lane type and its vector operations; the templates below
// fix which products are added in which order, how the four lane sums are
// reduced, and where the one rounding happens. Per channel of a frame:
//
//   lane j = t(j) + t(j + 4) + t(j + 8) + ... + t(j + 96),  j = 0..3,
//            every product t(k) = kernel tap k x window[k] and every
//            addition rounded to float, each lane starting from its group
//            0 product (not from +0) and adding groups 1..24 in order;
//   sum    = ((lane 0 + lane 1) + lane 2) + lane 3, in double, each lane
//            converted exactly;
//   out    = float(sum x gain), or accumulating float(sum x gain + out):
//            in double, rounded once when stored.
//
// No intrinsics here: a path's unit brings its own. Everything has
// internal linkage on purpose: the AVX2 path is a translation unit compiled
// for AVX2, and a shared inline function with external linkage could end up
// as that unit's AVX2 copy in the SSE2 path.
//
// A path type P provides, for the frames it sums side by side ("slots"):
//   P::Rows, P::Kernel, P::Windows, P::Sums     where a slot's kernel taps
//                     come from, one group of them, the windows of slot 0's
//                     frame, and the running lane sums of one slot (both
//                     channels)
//   Windows windowsOf(const FirBatch&, pos)    the windows of the frame
//                     whose window starts at position pos
//   Kernel kernel(Rows, g), sharedKernel(Rows, g)   four-tap group g of a
//                     slot's kernel, or of the one all slots share
//   Sums start(Kernel, Windows, pos)           group 0's products at
//                     window position pos
//   void add(Sums&, Kernel, Windows, pos)      adds a group's products lane
//                     by lane, in float
//   template <int n> bool sameSteps(const int32_t* steps)
// optionally, to load a window operand once for two slots (see sumSlots):
//   P::Operand        the windows' values one group of a slot multiplies
//   Operand operand(Windows, pos), Sums startWith(Kernel, Operand),
//   void addWith(Sums&, Kernel, Operand)       start and add, split into
//                     the load and its use
// and, to finish kFinishFrames frames at once:
//   P::Wide           doubles, one per output sample of those frames
//   void lanesInDouble(const Sums*, Wide lane[4])   lane j of every output,
//                     converted exactly
//   Wide plus(Wide, Wide), times(Wide, Wide)   double arithmetic
//   Wide gains(const float*), outputs(const float* outL, const float* outR)
//   void store(Wide, float* outL, float* outR) the rounding to float
//
// A path's unit instantiates pathFrames<Path, widths...> in its entry.
namespace {

// A path that can split start and add into the load of the windows'
// operand and its use.
template <class Path>
concept SplitsOperandLoads = requires(typename Path::Windows w, typename Path::Kernel k,
                                      typename Path::Operand o, typename Path::Sums& s) {
  { Path::operand(w, int32_t{0}) } -> std::same_as<typename Path::Operand>;
  { Path::startWith(k, o) } -> std::same_as<typename Path::Sums>;
  Path::addWith(s, k, o);
};

// The kernel groups the slots of one group index multiply by. Slot i's
// kernel is that of row i % kPeriod: with kPeriod 1 all slots share one row,
// with 2 two rows take turns (a level near a step boundary flips the step
// frame by frame), and with kPeriod = the slot count each slot has its own.
// The shared rows are loaded once for all their slots: the same values.
template <class Path, int32_t kPeriod>
struct GroupKernels {
  static constexpr bool kLoadedOnce = kPeriod <= 2;
  GroupKernels(const typename Path::Rows* r, int32_t group) : rows(r), g(group) {
    if constexpr (kPeriod == 1) {
      once[0] = Path::sharedKernel(rows[0], g);
    } else if constexpr (kPeriod == 2) {
      once[0] = Path::kernel(rows[0], g);
      once[1] = Path::kernel(rows[1], g);
    }
  }
  typename Path::Kernel of(int32_t slot) const {
    if constexpr (kLoadedOnce) {
      return once[slot % kPeriod];
    } else {
      return Path::kernel(rows[slot], g);
    }
  }
  const typename Path::Rows* rows;
  int32_t g;
  typename Path::Kernel once[kLoadedOnce ? kPeriod : 1];
};

// The sums of sumSlots (below) with fewer loads: slot i + 4 multiplies at
// group g + 1 the window values slot i multiplied at group g (position
// 4 g - i either way), so each operand loaded for slots 0..kSlots-5 is kept
// for slot i + 4 at the next group. Slots kSlots-4.. go first in each
// group, so that the operands they take are free before the new ones are
// loaded. Every slot still adds its groups in order; only the order of the
// independent slots changes.
template <class Path, int32_t kSlots, int32_t kPeriod>
inline void sumSlotsSharingLoads(const typename Path::Rows* rows,
                                 const typename Path::Windows& windows, typename Path::Sums* out) {
  constexpr int32_t kKept = kSlots - 4;
  using Operand = typename Path::Operand;
  typename Path::Sums sums[kSlots];
  Operand kept[kKept];
  {
    const GroupKernels<Path, kPeriod> kernels(rows, 0);
#pragma GCC unroll 8
    for (int32_t i = 0; i < kSlots; ++i) {
      const Operand op = Path::operand(windows, -i);
      sums[i] = Path::startWith(kernels.of(i), op);
      if (i < kKept) kept[i] = op;
    }
  }
  for (int32_t g = 1; g < kFirGroups; ++g) {
    const GroupKernels<Path, kPeriod> kernels(rows, g);
#pragma GCC unroll 8
    for (int32_t i = kKept; i < kSlots; ++i) {
      const Operand op = i >= 4 ? kept[i - 4] : Path::operand(windows, 4 * g - i);
      Path::addWith(sums[i], kernels.of(i), op);
    }
#pragma GCC unroll 8
    for (int32_t i = 0; i < kKept; ++i) {
      const Operand op = Path::operand(windows, 4 * g - i);
      Path::addWith(sums[i], kernels.of(i), op);
      kept[i] = op;
    }
  }
  for (int32_t i = 0; i < kSlots; ++i) out[i] = sums[i];
}

// Slot i holds frame i of kSlots consecutive frames. The windows the path
// gets are those of slot 0's frame; a newer frame's window starts one
// element earlier, so slot i finds group g at window position 4 g - i.
// Slot i uses kernel row i % kPeriod (see GroupKernels).
template <class Path, int32_t kSlots, int32_t kPeriod>
inline void sumSlots(const typename Path::Rows* rows, const typename Path::Windows& windows,
                     typename Path::Sums* out) {
  if constexpr (SplitsOperandLoads<Path> && kSlots > 4) {
    sumSlotsSharingLoads<Path, kSlots, kPeriod>(rows, windows, out);
    return;
  }
  typename Path::Sums sums[kSlots];  // local, so the running sums stay in registers
  {
    const GroupKernels<Path, kPeriod> kernels(rows, 0);
#pragma GCC unroll 8
    for (int32_t i = 0; i < kSlots; ++i) sums[i] = Path::start(kernels.of(i), windows, -i);
  }
  for (int32_t g = 1; g < kFirGroups; ++g) {
    const GroupKernels<Path, kPeriod> kernels(rows, g);
#pragma GCC unroll 8
    for (int32_t i = 0; i < kSlots; ++i) Path::add(sums[i], kernels.of(i), windows, 4 * g - i);
  }
  for (int32_t i = 0; i < kSlots; ++i) out[i] = sums[i];
}

template <int32_t kFrames>
inline bool sameStepsPlain(const int32_t* steps) {
  for (int32_t i = 1; i < kFrames; ++i) {
    if (steps[i] != steps[0]) return false;
  }
  return true;
}

// Whether the steps take turns between two rows: frame i's step is frame
// i - 2's for every i.
template <int32_t kFrames>
inline bool alternatingSteps(const int32_t* steps) {
  bool same = true;
  for (int32_t i = 2; i < kFrames; ++i) same &= steps[i] == steps[i - 2];
  return same;
}

// The kernel rows of the first n frames from their steps.
inline void kernelRows(const FirBatch& batch, const int32_t* steps, int32_t n, const float** rows) {
  for (int32_t i = 0; i < n; ++i) rows[i] = batch.rows + kFirLength * steps[i];
}

// The lane sums of kFrames consecutive frames from frame first, side by side.
template <class Path, int32_t kFrames>
inline void sumFrames(const FirBatch& batch, int32_t first, typename Path::Sums* sums) {
  const int32_t* steps = batch.step + first;
  // Frame first's window starts where its newest sample is.
  const typename Path::Windows windows = Path::windowsOf(batch, batch.frames - 1 - first);
  const float* rows[kFrames];
  if (Path::template sameSteps<kFrames>(steps)) {
    kernelRows(batch, steps, 1, rows);
    sumSlots<Path, kFrames, 1>(rows, windows, sums);
  } else if (kFrames > 2 && alternatingSteps<kFrames>(steps)) {
    kernelRows(batch, steps, 2, rows);
    sumSlots<Path, kFrames, 2>(rows, windows, sums);
  } else {
    kernelRows(batch, steps, kFrames, rows);
    sumSlots<Path, kFrames, kFrames>(rows, windows, sums);
  }
}

// The horizontal sums, the gain, the accumulation and the one rounding of
// Path::kFinishFrames frames: out = float((((l0 + l1) + l2) + l3) x gain
// (+ out)), all in double.
template <class Path>
inline void finishFrames(const typename Path::Sums* sums, const float* gain, float* outL,
                         float* outR, bool accumulate) {
  typename Path::Wide lane[4];
  Path::lanesInDouble(sums, lane);
  const typename Path::Wide sum =
      Path::plus(Path::plus(Path::plus(lane[0], lane[1]), lane[2]), lane[3]);
  typename Path::Wide y = Path::times(sum, Path::gains(gain));
  if (accumulate) y = Path::plus(y, Path::outputs(outL, outR));
  Path::store(y, outL, outR);
}

// kSide frames from frame first, side by side, in finishing units.
template <class Path, int32_t kSide>
inline void sideBySide(const FirBatch& batch, int32_t first, float* outL, float* outR,
                       bool accumulate) {
  static_assert(kSide % Path::kFinishFrames == 0, "whole finishing units");
  typename Path::Sums sums[kSide];
  sumFrames<Path, kSide>(batch, first, sums);
  for (int32_t k = 0; k < kSide; k += Path::kFinishFrames) {
    finishFrames<Path>(sums + k, batch.gain + first + k, outL + first + k, outR + first + k,
                       accumulate);
  }
}

// n frames (fewer than a finishing unit) from frame first, each summed on
// its own; the unit is padded with copies of the last, whose outputs are
// dropped.
template <class Path>
inline void fewerThanAUnit(const FirBatch& batch, int32_t first, int32_t n, float* outL,
                           float* outR, bool accumulate) {
  constexpr int32_t kUnit = Path::kFinishFrames;
  typename Path::Sums sums[kUnit];
  float gain[kUnit] = {};
  float partL[kUnit] = {};
  float partR[kUnit] = {};
  for (int32_t i = 0; i < kUnit; ++i) {
    if (i < n) {
      sumFrames<Path, 1>(batch, first + i, sums + i);
      gain[i] = batch.gain[first + i];
      partL[i] = outL[first + i];
      partR[i] = outR[first + i];
    } else {
      sums[i] = sums[n - 1];
      gain[i] = gain[n - 1];
    }
  }
  finishFrames<Path>(sums, gain, partL, partR, accumulate);
  for (int32_t i = 0; i < n; ++i) {
    outL[first + i] = partL[i];
    outR[first + i] = partR[i];
  }
}

// [audio] Every frame of the batch: kSides frames side by side while that
// many are left, the widest first, then the rest in finishing units.
template <class Path, int32_t... kSides>
inline void pathFrames(const FirBatch& batch, float* outL, float* outR, bool accumulate) {
  const int32_t count = batch.frames;
  int32_t i = 0;
  const auto run = [&]<int32_t kSide>() {
    for (; i + kSide <= count; i += kSide)
      sideBySide<Path, kSide>(batch, i, outL, outR, accumulate);
  };
  (run.template operator()<kSides>(), ...);
  for (; i < count; i += Path::kFinishFrames) {
    const int32_t n = count - i < Path::kFinishFrames ? count - i : Path::kFinishFrames;
    if (n == Path::kFinishFrames) {
      sideBySide<Path, Path::kFinishFrames>(batch, i, outL, outR, accumulate);
    } else {
      fewerThanAUnit<Path>(batch, i, n, outL, outR, accumulate);
    }
  }
}

}  // namespace
}  // namespace tw
