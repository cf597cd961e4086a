// [audio] Runs a scope in the default IEEE state of the SSE unit (round to
// nearest, no flush-to-zero, no denormals-are-zero, all exceptions masked)
// and gives the host its own control state back at the end. Hosts may run
// with flush-to-zero or another rounding mode; the output must not depend
// on it. The x87 unit is not used and not touched.
#pragma once

#if !(defined(__x86_64__) || defined(__i386__))
#error "no floating-point environment for this processor yet"
#endif

#include <xmmintrin.h>

namespace tw {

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

}  // namespace tw
