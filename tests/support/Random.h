// The seeded generator of the tests, the benchmarks' checks, the soak run
// and the fuzzer, and the block sizes hosts use. Everything is derived from
// the seed alone: the same seed gives the same numbers on every target.
#pragma once

#include <cmath>
#include <cstdint>

namespace twtest {

// SplitMix64: tiny, fast and the same on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state(seed) {}

  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Uniform in 0..n-1 (n > 0).
  int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint64_t>(n)); }
  bool chance(double p) { return uniform() < p; }
  // Log-uniform in [lo, hi] (both > 0).
  double logUniform(double lo, double hi) { return std::exp(uniform(std::log(lo), std::log(hi))); }

 private:
  uint64_t state;
};

// A block size as hosts use them: mostly powers of two and small odd sizes,
// sometimes anything up to maxBlock, sometimes a single frame.
inline int32_t randomBlockSize(Rng& rng, int32_t maxBlock) {
  const int32_t kind = rng.below(8);
  int32_t size = 1;
  if (kind == 0) {
    size = 1;
  } else if (kind <= 3) {
    size = int32_t{1} << rng.below(13);  // 1..4096
  } else if (kind <= 5) {
    size = 1 + rng.below(64);
  } else {
    size = 1 + rng.below(maxBlock);
  }
  return size < maxBlock ? size : maxBlock;
}

}  // namespace twtest
