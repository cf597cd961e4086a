// Reproducible test audio for the reliability programs: a small seeded
// generator and a stream of varied stereo material (silence, noise under fast
// and slow envelopes, tones, sweeps, DC, clicks, full-scale squares, levels
// near the follower's floor, one-sided and mono-identical passages), so the
// level follower visits the whole kernel table and both of its branches.
//
// Everything is derived from the seed alone; two generators with the same
// seed give the same samples in the same process.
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

// Varied stereo audio in segments of one frame to a few seconds.
class VariedAudio {
 public:
  VariedAudio(uint64_t seed, double sampleRate) : rng(seed), rate(sampleRate) {}

  void fill(float* left, float* right, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
      if (remaining == 0) startSegment();
      --remaining;
      double l = 0.0;
      double r = 0.0;
      frame(l, r);
      left[i] = static_cast<float>(l);
      right[i] = static_cast<float>(r);
    }
  }

 private:
  enum Kind {
    kSilence,
    kNoiseBurst,   // noise under a fast attack and an exponential decay
    kMovingNoise,  // noise under a fast wobbling envelope: a new step nearly every frame
    kTone,
    kSweep,
    kDc,
    kClicks,
    kSquare,     // full scale: the level hits the ceiling
    kNearFloor,  // levels around the follower's 1e-6 floor, subnormals included
    kOneSided,
    kMono,
    kHot,  // beyond full scale
    kNumKinds
  };

  void startSegment() {
    kind = static_cast<Kind>(rng.below(kNumKinds));
    const double seconds = rng.chance(0.1) ? 0.0 : rng.logUniform(1e-3, 3.0);
    remaining = 1 + static_cast<int64_t>(seconds * rate);
    amp = rng.logUniform(1e-3, 1.0);
    ampR = rng.chance(0.5) ? amp : rng.logUniform(1e-3, 1.0);
    decay = std::exp(-1.0 / (rng.logUniform(1e-3, 2.0) * rate));
    freq = rng.logUniform(20.0, 0.45 * rate);
    freq2 = rng.logUniform(20.0, 0.45 * rate);
    wobble = rng.logUniform(0.5, 200.0);
    phase = 0.0;
    t = 0;
  }

  double noise() { return rng.uniform(-1.0, 1.0); }

  void frame(double& l, double& r) {
    const double twoPi = 6.283185307179586;
    const double time = static_cast<double>(t++) / rate;
    switch (kind) {
      case kSilence:
        break;
      case kNoiseBurst: {
        const double env = std::pow(decay, static_cast<double>(t));
        l = amp * env * noise();
        r = ampR * env * noise();
        break;
      }
      case kMovingNoise: {
        const double env = std::fabs(std::sin(twoPi * wobble * time));
        l = env * noise();
        r = env * env * noise();
        break;
      }
      case kTone:
        l = amp * std::sin(twoPi * freq * time);
        r = ampR * std::sin(twoPi * freq2 * time + 0.5);
        break;
      case kSweep: {
        phase += twoPi * (freq + (freq2 - freq) * std::fmin(time / 3.0, 1.0)) / rate;
        l = amp * std::sin(phase);
        r = -l;
        break;
      }
      case kDc:
        l = amp;
        r = ampR;
        break;
      case kClicks:
        l = rng.chance(0.002) ? (rng.chance(0.5) ? 1.0 : -1.0) : 0.0;
        r = rng.chance(0.002) ? amp : 0.0;
        break;
      case kSquare:
        l = std::sin(twoPi * freq * time) >= 0.0 ? 1.0 : -1.0;
        r = l;
        break;
      case kNearFloor: {
        const double tiny = rng.chance(0.1) ? 1e-41 : rng.logUniform(1e-8, 1e-5);
        l = tiny * noise();
        r = rng.chance(0.5) ? l : 0.0;
        break;
      }
      case kOneSided:
        l = amp * noise();
        break;
      case kMono:
        l = amp * noise();
        r = l;
        break;
      case kHot:
        l = 2.0 * noise();
        r = 1.5 * noise();
        break;
      case kNumKinds:
        break;
    }
  }

  Rng rng;
  double rate;
  Kind kind = kSilence;
  int64_t remaining = 0;
  int64_t t = 0;
  double amp = 0.0, ampR = 0.0, decay = 0.0, freq = 0.0, freq2 = 0.0, wobble = 0.0, phase = 0.0;
};

}  // namespace twtest
