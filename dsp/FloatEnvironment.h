// [audio] Runs a scope in the default IEEE floating-point state and gives
// the host its own control state back at the end. Hosts may run with
// flush-to-zero, default-NaN or another rounding mode; the output must not
// depend on it.
//
// x86: the SSE unit's MXCSR (round to nearest, no flush-to-zero, no
// denormals-are-zero, all exceptions masked); the sticky exception flags
// the host had are kept. The x87 unit is not used and not touched.
//
// 64-bit ARM: the FPCR (round to nearest, no flush-to-zero, no default-NaN,
// no half-precision flush, no exception traps). The status flags live in
// the FPSR, which is left alone; the FPCR's other bits are kept.
#pragma once

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#elif defined(__aarch64__)
#include <cstdint>
#else
#error "the floating-point state guard knows x86 and 64-bit ARM only"
#endif

namespace tw {

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)

class DefaultFloatEnvironment {
 public:
  DefaultFloatEnvironment() : saved(_mm_getcsr()) {
    changed = (saved & ~kStatusFlags) != kDefaultControl;
    if (changed) _mm_setcsr(kDefaultControl | (saved & kStatusFlags));
  }
  ~DefaultFloatEnvironment() {
    if (changed) _mm_setcsr(saved);
  }
  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

  static constexpr unsigned kDefaultControl = 0x1F80;  // all exceptions masked, nearest
  static constexpr unsigned kStatusFlags = 0x3F;       // sticky exception flags

 private:
  unsigned saved;
  bool changed;
};

#else  // __aarch64__

class DefaultFloatEnvironment {
 public:
  DefaultFloatEnvironment() : saved(readFpcr()) {
    changed = (saved & kControlled) != 0;
    if (changed) writeFpcr(saved & ~kControlled);
  }
  ~DefaultFloatEnvironment() {
    if (changed) writeFpcr(saved);
  }
  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

  // The FPCR bits that change results: default-NaN (25), flush-to-zero
  // (24), the rounding mode (23:22), half-precision flush-to-zero (19) and
  // the exception trap enables (15, 12:8). All clear is the IEEE default.
  static constexpr uint64_t kDefaultNan = uint64_t{1} << 25;
  static constexpr uint64_t kFlushToZero = uint64_t{1} << 24;
  static constexpr uint64_t kRoundingMode = uint64_t{3} << 22;
  static constexpr uint64_t kFlushToZeroHalf = uint64_t{1} << 19;
  static constexpr uint64_t kTrapEnables = (uint64_t{1} << 15) | (uint64_t{0x1F} << 8);
  static constexpr uint64_t kControlled =
      kDefaultNan | kFlushToZero | kRoundingMode | kFlushToZeroHalf | kTrapEnables;

  static uint64_t readFpcr() {
    uint64_t value;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(value));
    return value;
  }
  static void writeFpcr(uint64_t value) {
    __asm__ __volatile__("msr fpcr, %0" : : "r"(value) : "memory");
  }

 private:
  uint64_t saved;
  bool changed;
};

#endif

}  // namespace tw
