// The host's floating-point state: hosts may run their audio thread with
// flush-to-zero, denormals-are-zero, default-NaN, another rounding mode,
// unmasked exceptions, or (32-bit x86) a reduced x87 precision. The audio
// routines give the output of the default IEEE state regardless, and hand
// the state back as they found it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "platform/Architecture.h"
#include "tests/support/CoreRun.h"
#include "tests/support/ReferenceModel.h"
#include "tests/support/Signals.h"

#if TW_ARCH_X86
#include <xmmintrin.h>
#endif

namespace twtest {
namespace {

#if TW_ARCH_X86

// Runs an effect core on a thread whose floating-point control registers have been changed, then
// checks its output against a reference model and the registers against the values that were set.
// The x86 and AArch64 branches define the same names, HostState, SavedState and their helpers, so
// one test body compiles against either. For each table row it saves the state, enters the row's,
// runs the core, reads the state back and restores the saved one. The registers belong to the
// thread, so every enterState needs its restoreState, or later code computes under the altered
// rules.
uint16_t x87ControlWord() {
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}

void setX87ControlWord(uint16_t cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }

constexpr unsigned kDefaultMxcsr = 0x1F80;
// The processor sets these exception flags as operations raise them and does not clear them by
// itself, so ordinary arithmetic may add some.
constexpr unsigned kStatusFlags = 0x3F;
constexpr uint16_t kDefaultX87 = 0x037F;

struct HostState {
  const char* name;
  unsigned mxcsr;
  uint16_t x87;
};

// The default has its rounding bits clear, so a mode can simply be ORed in: 0x1F80 | 0x6000 is
// 0x7F80. The row with 0x0000 clears the exception masks, so even an inexact result would trap
// there.
const HostState kHostStates[] = {
    {"flush-to-zero and denormals-are-zero", kDefaultMxcsr | 0x8040, kDefaultX87},
    {"round toward zero", kDefaultMxcsr | 0x6000, kDefaultX87},
    {"round up, flush-to-zero", kDefaultMxcsr | 0x4000 | 0x8000, kDefaultX87},
    {"round down, denormals-are-zero", kDefaultMxcsr | 0x2000 | 0x0040, kDefaultX87},
    {"all exceptions unmasked", 0x0000, kDefaultX87},
    {"sticky flags already set", kDefaultMxcsr | kStatusFlags, kDefaultX87},
    // x87: single precision, round toward zero.
    {"x87 single precision, chopping", kDefaultMxcsr, 0x0C7F},
};

// The state of the calling thread, set and read back whole.
struct SavedState {
  unsigned mxcsr;
  uint16_t x87;
};
SavedState currentState() { return {_mm_getcsr(), x87ControlWord()}; }
void enterState(const HostState& state) {
  setX87ControlWord(state.x87);
  _mm_setcsr(state.mxcsr);
}
void restoreState(const SavedState& saved) {
  _mm_setcsr(saved.mxcsr);
  setX87ControlWord(saved.x87);
}
// Control bits must match exactly, while flags may be gained but not lost: entering with 0x1F80
// and leaving with 0x1FA0 passes, entering with 0x1FBF and leaving with 0x1F80 fails.
void expectStateKept(const SavedState& after, const HostState& state) {
  EXPECT_EQ(after.mxcsr & ~kStatusFlags, state.mxcsr & ~kStatusFlags) << state.name;
  EXPECT_EQ(after.mxcsr & state.mxcsr & kStatusFlags, state.mxcsr & kStatusFlags)
      << state.name << ": flags the host had set are gone";
  EXPECT_EQ(after.x87, state.x87) << state.name;
}

#elif TW_ARCH_AARCH64

uint64_t readFpcr() {
  uint64_t value;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(value));
  return value;
}
void writeFpcr(uint64_t value) { __asm__ __volatile__("msr fpcr, %0" : : "r"(value) : "memory"); }

constexpr uint64_t kDefaultNan = uint64_t{1} << 25;
constexpr uint64_t kFlushToZero = uint64_t{1} << 24;
// Rounding is a two-bit field at bits 22 and 23, so these three are alternatives and must not be
// ORed together.
constexpr uint64_t kRoundUp = uint64_t{1} << 22;
constexpr uint64_t kRoundDown = uint64_t{2} << 22;
constexpr uint64_t kRoundToZero = uint64_t{3} << 22;
constexpr uint64_t kFlushToZeroHalf = uint64_t{1} << 19;
constexpr uint64_t kAlternativeHalf = uint64_t{1} << 26;  // no effect on float arithmetic

struct HostState {
  const char* name;
  uint64_t fpcr;
};

const HostState kHostStates[] = {
    {"flush-to-zero", kFlushToZero},
    {"default-NaN", kDefaultNan},
    {"round toward zero", kRoundToZero},
    {"round up, flush-to-zero", kRoundUp | kFlushToZero},
    {"round down, default-NaN, half-precision flush", kRoundDown | kDefaultNan | kFlushToZeroHalf},
    {"alternative half precision, which stays", kAlternativeHalf | kFlushToZero},
};

using SavedState = uint64_t;
SavedState currentState() { return readFpcr(); }
void enterState(const HostState& state) { writeFpcr(state.fpcr); }
void restoreState(SavedState saved) { writeFpcr(saved); }
// The whole register can be compared because AArch64 keeps its cumulative exception flags in FPSR,
// not in FPCR.
void expectStateKept(SavedState after, const HostState& state) {
  EXPECT_EQ(after, state.fpcr) << state.name;
}

#endif

Stereo testSignal() {
  Stereo s = denormals(51, 4000);
  s.append(noiseWithJumps(52, 8000));
  s.append(nonFinite(53, 3000));
  s.append(beyondFullScale(54, 3000));
  s.append(denormals(55, 2000));
  return s;
}

TEST(HostFloatState, OutputIsThatOfTheDefaultStateAndTheStateIsRestored) {
  const Stereo in = testSignal();
  const std::vector<float> kernels = syntheticKernels(50);
  for (const HostState& state : kHostStates) {
    for (bool accumulate : {false, true}) {
      auto fx = coreWith(kernels);
      ReferenceModel model(kernels.data());
      // The right buffer's -0.0 is sensitive to rounding when accumulating: adding +0 gives +0 in
      // the default mode but -0 when rounding down.
      Output want{std::vector<float>(in.frames(), 0.25f), std::vector<float>(in.frames(), -0.0f)};
      Output got = want;
      // The model has to run before enterState, so that its arithmetic uses the default state.
      model.process(in.left.data(), in.right.data(), want.left.data(), want.right.data(),
                    in.frames(), accumulate);

      const SavedState before = currentState();
      enterState(state);
      run(*fx, in, got, accumulate);
      const SavedState after = currentState();
      // Restored before the expectations, so that comparing and printing do not run in the host
      // state, where an unmasked exception could trap.
      restoreState(before);

      EXPECT_EQ(firstDifference(got, want), "") << state.name << ", accumulate " << accumulate;
      expectStateKept(after, state);
    }
  }
}

}  // namespace
}  // namespace twtest
