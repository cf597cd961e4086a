// The fuzzers' invariant check: a broken invariant prints what broke and
// aborts, which libFuzzer reports as a finding with its input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace twfuzz {

[[noreturn]] inline void broken(const char* what, long long detail) {
  std::fprintf(stderr, "invariant broken: %s (%lld)\n", what, detail);
  std::abort();
}

}  // namespace twfuzz

#define TW_CHECK(cond, what, detail)                                   \
  do {                                                                 \
    if (!(cond)) twfuzz::broken(what, static_cast<long long>(detail)); \
  } while (0)
