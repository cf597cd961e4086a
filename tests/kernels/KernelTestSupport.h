// Shared pieces of the kernel-bank tests: a constructed effect core and
// exact float comparison.
#pragma once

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

// Tap k of response r, and tap k of kernel step s.
inline float responseTap(const tw::EffectCore& fx, int32_t r, int32_t k) {
  return fx.responseTable()[r * tw::kIrCapacity + k];
}
inline float kernelTap(const tw::EffectCore& fx, int32_t s, int32_t k) {
  return fx.kernelTable()[tw::kFirLength * s + k];
}

}  // namespace twtest
