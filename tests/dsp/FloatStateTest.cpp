// The host's floating-point state: hosts may run their audio thread with
// flush-to-zero, denormals-are-zero, another rounding mode, unmasked
// exceptions, or (32-bit) a reduced x87 precision. The audio routines give
// the output of the default IEEE state regardless, and hand the state back
// as they found it.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>
#include <memory>

#include "plugin/LevelConvolver.h"
#include "tests/support/ReferenceModel.h"
#include "tests/support/Signals.h"
#include "tests/support/TestHost.h"

namespace twtest {
namespace {

uint16_t x87ControlWord() {
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}

void setX87ControlWord(uint16_t cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }

constexpr unsigned kDefaultMxcsr = 0x1F80;
constexpr unsigned kStatusFlags = 0x3F;
constexpr uint16_t kDefaultX87 = 0x037F;

struct HostState {
  const char* name;
  unsigned mxcsr;
  uint16_t x87;
};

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
      auto fx = std::make_unique<tw::LevelConvolver>(&testHostCallback);
      fx->core().loadKernelTable(kernels.data());
      ReferenceModel model(kernels.data());
      Output want{std::vector<float>(in.frames(), 0.25f), std::vector<float>(in.frames(), -0.0f)};
      Output got = want;
      model.process(in.left.data(), in.right.data(), want.left.data(), want.right.data(),
                    in.frames(), accumulate);

      float* inputs[2] = {const_cast<float*>(in.left.data()), const_cast<float*>(in.right.data())};
      float* outputs[2] = {got.left.data(), got.right.data()};
      vst2::AEffect* e = fx->getAeffect();
      const unsigned mxcsrBefore = _mm_getcsr();
      const uint16_t x87Before = x87ControlWord();
      setX87ControlWord(state.x87);
      _mm_setcsr(state.mxcsr);
      if (accumulate) {
        e->process(e, inputs, outputs, in.frames());
      } else {
        e->processReplacing(e, inputs, outputs, in.frames());
      }
      const unsigned mxcsrAfter = _mm_getcsr();
      const uint16_t x87After = x87ControlWord();
      _mm_setcsr(mxcsrBefore);
      setX87ControlWord(x87Before);

      EXPECT_EQ(firstDifference(got, want), "") << state.name << ", accumulate " << accumulate;
      EXPECT_EQ(mxcsrAfter & ~kStatusFlags, state.mxcsr & ~kStatusFlags) << state.name;
      EXPECT_EQ(mxcsrAfter & state.mxcsr & kStatusFlags, state.mxcsr & kStatusFlags)
          << state.name << ": flags the host had set are gone";
      EXPECT_EQ(x87After, state.x87) << state.name;
    }
  }
}

}  // namespace
}  // namespace twtest
