// Shared pieces of the kernel-bank tests: a constructed instance and exact
// float comparison.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "kernels/KernelBank.h"
#include "tests/support/TestHost.h"
#include "vst2/Plugin.h"

namespace twtest {

inline std::unique_ptr<tw::LevelConvolver> newConvolver() {
  return std::make_unique<tw::LevelConvolver>(&testHostCallback);
}

inline uint32_t bitsOf(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Tap k of response r, and tap k of kernel step s.
inline float responseTap(const tw::LevelConvolver& fx, int32_t r, int32_t k) {
  return fx.core().responseTable()[r * tw::kIrCapacity + k];
}
inline float kernelTap(const tw::LevelConvolver& fx, int32_t s, int32_t k) {
  return fx.core().kernelTable()[s + tw::kNumKernelSteps * k];
}

}  // namespace twtest
