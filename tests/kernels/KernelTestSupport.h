// Shared pieces of the kernel-bank tests: a constructed effect core, the
// built-in responses and exact float comparison.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/EffectCore.h"
#include "kernels/KernelBank.h"

namespace twtest {

inline std::unique_ptr<tw::EffectCore> newCore() { return std::make_unique<tw::EffectCore>(); }

inline uint32_t bitsOf(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The built-in responses, filled as the instance fills them before it
// builds its kernel table from them.
struct BuiltInResponses {
  BuiltInResponses() { tw::fillResponses(taps.data()); }
  // Tap k of response r.
  float tap(int32_t r, int32_t k) const { return taps[r * tw::kIrCapacity + k]; }
  std::array<float, tw::kResponsesSize> taps;
};

// Tap k of kernel step s.
inline float kernelTap(const tw::EffectCore& fx, int32_t s, int32_t k) {
  return fx.kernelTable()[tw::kFirLength * s + k];
}

}  // namespace twtest
