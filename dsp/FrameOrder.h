// The frame order: the one definition of a frame's FIR sums, from the
// products to the stored output, shared by every instruction-set path. Only
// the path units (StereoFir*.cpp) and their tests include it. A path
// supplies a lane type and its vector operations; the templates below fix
// which products are added in which order, how the four lane sums are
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
// internal linkage on purpose: the AVX2 and AVX-512 paths are translation
// units compiled for those instruction sets, and a shared inline function
// with external linkage could end up as such a unit's copy in the SSE2 path.
//
// A path type P provides, for what it sums side by side ("slots": one frame
// each, or P::kSlotFrames consecutive frames each):
//   P::Rows, P::Kernel, P::Windows, P::Sums     where a slot's kernel taps
//                     come from, one group of them, the windows of slot 0's
//                     first frame, and the running lane sums of one slot
//                     (both channels)
//   Windows windowsOf(const FirBatch&, pos)    the windows of the frame
//                     whose window starts at position pos
//   Kernel kernel(Rows, g)                     four-tap group g of a slot's
//                     kernel
//   Sums start(Kernel, Windows, pos)           group 0's products at
//                     window position pos (of the slot's first frame; the
//                     path knows where the slot's other frames start)
//   void add(Sums&, Kernel, Windows, pos)      adds a group's products lane
//                     by lane, in float
//   template <int n> bool sameSteps(const int32_t* steps)   whether n
//                     frames' steps give every slot the same kernel rows:
//                     all equal (one frame a slot), or repeating every two
//                     frames (two frames a slot)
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
// optionally, to finish a lone frame without padding it to a unit:
//   void finishOne(const Sums&, float gain, float* outL, float* outR, bool accumulate)
// A path with several frames a slot names the path of one frame a slot that
// sums the frames left over (fewer than a finishing unit):
//   P::kSlotFrames, P::Tail, Rows rowsOf(const float* table, const int32_t* steps)
//
// A path's unit instantiates pathFrames<Path, widths...> in its entry.
#pragma once

#include <concepts>
#include <cstdint>

#include "dsp/StereoFir.h"

namespace tw {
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

// A path whose slots hold several consecutive frames each.
template <class Path>
concept SumsFramesPerSlot = requires {
  Path::kSlotFrames;
  typename Path::Tail;
};

// A path that finishes a lone frame on its own.
template <class Path>
concept FinishesOneFrame = requires(const typename Path::Sums& s, float* out) {
  Path::finishOne(s, 0.0f, out, out, false);
};

template <class Path>
constexpr int32_t slotFrames() {
  if constexpr (SumsFramesPerSlot<Path>) {
    return Path::kSlotFrames;
  } else {
    return 1;
  }
}

// The kernel groups the slots of one group index multiply by. Slot i's
// kernel is that of row i % kPeriod: with kPeriod 1 all slots share one row,
// with 2 two rows take turns (a level near a step boundary flips the step
// frame by frame), and with kPeriod = the slot count each slot has its own.
// The shared rows are loaded once for all their slots: the same values.
template <class Path, int32_t kPeriod>
struct GroupKernels {
  static constexpr bool kLoadedOnce = kPeriod <= 2;
  GroupKernels(const typename Path::Rows* r, int32_t group) : rows(r), g(group) {
    if constexpr (kLoadedOnce) {
      for (int32_t i = 0; i < kPeriod; ++i) once[i] = Path::kernel(rows[i], g);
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

// The sums of sumSlots (below) with fewer loads: slot i + 4 / F (F frames
// a slot) multiplies at group g + 1 the window values slot i multiplied at
// group g (position 4 g - F i either way), so each operand loaded for the
// first slots is kept for the slot 4 / F further at the next group. The
// last 4 / F slots go first in each group, so that the operands they take
// are free before the new ones are loaded. Every slot still adds its groups
// in order; only the order of the independent slots changes.
template <class Path, int32_t kSlots, int32_t kPeriod>
inline void sumSlotsSharingLoads(const typename Path::Rows* rows,
                                 const typename Path::Windows& windows, typename Path::Sums* out) {
  constexpr int32_t kF = slotFrames<Path>();
  constexpr int32_t kApart = 4 / kF;  // slots one group apart
  constexpr int32_t kKept = kSlots - kApart;
  using Operand = typename Path::Operand;
  typename Path::Sums sums[kSlots];
  Operand kept[kKept];
  {
    const GroupKernels<Path, kPeriod> kernels(rows, 0);
#pragma GCC unroll 16
    for (int32_t i = 0; i < kSlots; ++i) {
      const Operand op = Path::operand(windows, -kF * i);
      sums[i] = Path::startWith(kernels.of(i), op);
      if (i < kKept) kept[i] = op;
    }
  }
  for (int32_t g = 1; g < kFirGroups; ++g) {
    const GroupKernels<Path, kPeriod> kernels(rows, g);
#pragma GCC unroll 16
    for (int32_t i = kKept; i < kSlots; ++i) {
      const Operand op = i >= kApart ? kept[i - kApart] : Path::operand(windows, 4 * g - kF * i);
      Path::addWith(sums[i], kernels.of(i), op);
    }
#pragma GCC unroll 16
    for (int32_t i = 0; i < kKept; ++i) {
      const Operand op = Path::operand(windows, 4 * g - kF * i);
      Path::addWith(sums[i], kernels.of(i), op);
      kept[i] = op;
    }
  }
  for (int32_t i = 0; i < kSlots; ++i) out[i] = sums[i];
}

// Slot i holds frames F i .. F i + F - 1 of consecutive frames (F frames a
// slot). The windows the path gets are those of slot 0's first frame; a
// newer frame's window starts one element earlier, so slot i finds group g
// at window position 4 g - F i (for its first frame). Slot i uses kernel
// row i % kPeriod (see GroupKernels).
template <class Path, int32_t kSlots, int32_t kPeriod>
inline void sumSlots(const typename Path::Rows* rows, const typename Path::Windows& windows,
                     typename Path::Sums* out) {
  constexpr int32_t kF = slotFrames<Path>();
  if constexpr (SplitsOperandLoads<Path> && kSlots > 4 / kF) {
    sumSlotsSharingLoads<Path, kSlots, kPeriod>(rows, windows, out);
    return;
  }
  typename Path::Sums sums[kSlots];  // local, so the running sums stay in registers
  {
    const GroupKernels<Path, kPeriod> kernels(rows, 0);
#pragma GCC unroll 8
    for (int32_t i = 0; i < kSlots; ++i) sums[i] = Path::start(kernels.of(i), windows, -kF * i);
  }
  for (int32_t g = 1; g < kFirGroups; ++g) {
    const GroupKernels<Path, kPeriod> kernels(rows, g);
#pragma GCC unroll 8
    for (int32_t i = 0; i < kSlots; ++i) Path::add(sums[i], kernels.of(i), windows, 4 * g - kF * i);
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

// The kernel rows of the first n slots from their frames' steps.
template <class Path>
inline void kernelRows(const FirBatch& batch, const int32_t* steps, int32_t n,
                       typename Path::Rows* rows) {
  constexpr int32_t kF = slotFrames<Path>();
  for (int32_t i = 0; i < n; ++i) {
    if constexpr (kF == 1) {
      rows[i] = batch.rows + kFirLength * steps[i];
    } else {
      rows[i] = Path::rowsOf(batch.rows, steps + kF * i);
    }
  }
}

// The lane sums of kFrames consecutive frames from frame first, side by
// side, kFrames / F slots.
template <class Path, int32_t kFrames>
inline void sumFrames(const FirBatch& batch, int32_t first, typename Path::Sums* sums) {
  constexpr int32_t kF = slotFrames<Path>();
  constexpr int32_t kSlots = kFrames / kF;
  static_assert(kFrames % kF == 0, "whole slots");
  const int32_t* steps = batch.step + first;
  // Frame first's window starts where its newest sample is.
  const typename Path::Windows windows = Path::windowsOf(batch, batch.frames - 1 - first);
  typename Path::Rows rows[kSlots];
  if constexpr (kF == 2) {
    // Two frames a slot: steps that repeat every two frames (the same step
    // throughout, or two taking turns) give every slot the same two rows.
    if (Path::template sameSteps<kFrames>(steps)) {
      kernelRows<Path>(batch, steps, 1, rows);
      sumSlots<Path, kSlots, 1>(rows, windows, sums);
    } else {
      kernelRows<Path>(batch, steps, kSlots, rows);
      sumSlots<Path, kSlots, kSlots>(rows, windows, sums);
    }
  } else {
    static_assert(kF == 1, "one or two frames a slot");
    if (Path::template sameSteps<kFrames>(steps)) {
      kernelRows<Path>(batch, steps, 1, rows);
      sumSlots<Path, kFrames, 1>(rows, windows, sums);
    } else if (kFrames > 2 && alternatingSteps<kFrames>(steps)) {
      kernelRows<Path>(batch, steps, 2, rows);
      sumSlots<Path, kFrames, 2>(rows, windows, sums);
    } else {
      kernelRows<Path>(batch, steps, kFrames, rows);
      sumSlots<Path, kFrames, kFrames>(rows, windows, sums);
    }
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
  constexpr int32_t kF = slotFrames<Path>();
  static_assert(kSide % Path::kFinishFrames == 0, "whole finishing units");
  static_assert(Path::kFinishFrames % kF == 0, "whole slots in a finishing unit");
  typename Path::Sums sums[kSide / kF];
  sumFrames<Path, kSide>(batch, first, sums);
  for (int32_t k = 0; k < kSide; k += Path::kFinishFrames) {
    finishFrames<Path>(sums + k / kF, batch.gain + first + k, outL + first + k, outR + first + k,
                       accumulate);
  }
}

// n frames (fewer than a finishing unit) from frame first, each summed on
// its own: finished one by one where the path can, else the unit is padded
// with copies of the last, whose outputs are dropped.
template <class Path>
inline void fewerThanAUnit(const FirBatch& batch, int32_t first, int32_t n, float* outL,
                           float* outR, bool accumulate) {
  if constexpr (FinishesOneFrame<Path>) {
    for (int32_t i = first; i < first + n; ++i) {
      typename Path::Sums sums;
      sumFrames<Path, 1>(batch, i, &sums);
      Path::finishOne(sums, batch.gain[i], outL + i, outR + i, accumulate);
    }
  } else {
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
}

// The path that sums the frames left over after the whole units.
template <class Path>
struct TailOf {
  using Type = Path;
};
template <SumsFramesPerSlot Path>
struct TailOf<Path> {
  using Type = typename Path::Tail;
};

// [audio] Every frame of the batch: kSides frames side by side while that
// many are left, the widest first, then the rest in finishing units, and
// what is left of a unit frame by frame.
template <class Path, int32_t... kSides>
inline void pathFrames(const FirBatch& batch, float* outL, float* outR, bool accumulate) {
  const int32_t count = batch.frames;
  int32_t i = 0;
  const auto run = [&]<int32_t kSide>() {
    for (; i + kSide <= count; i += kSide)
      sideBySide<Path, kSide>(batch, i, outL, outR, accumulate);
  };
  (run.template operator()<kSides>(), ...);
  for (; i + Path::kFinishFrames <= count; i += Path::kFinishFrames)
    sideBySide<Path, Path::kFinishFrames>(batch, i, outL, outR, accumulate);
  if (i < count)
    fewerThanAUnit<typename TailOf<Path>::Type>(batch, i, count - i, outL, outR, accumulate);
}

}  // namespace
}  // namespace tw
