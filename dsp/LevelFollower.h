// The level follower: a peak envelope over both input channels that jumps up
// at once and falls exponentially, and the kernel step it selects together
// with the "Sens" offset. Plain values in, plain values out.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tw {

constexpr double kReleaseTime = 0.25;     // s: a falling envelope halves every quarter second
constexpr double kAttackTime = 0.5;       // s: the attack factor doubles every half second
constexpr double kEnvelopeCeiling = 1.0;  // highest envelope value
constexpr double kEnvelopeFloor = 1e-6;   // a falling envelope below this becomes 0
constexpr double kStepScale = 127.0;      // envelope and "Sens" to kernel steps
constexpr int32_t kHighestStep = 127;

// The per-frame factors at one sample rate.
struct FollowerFactors {
  double release;  // 0.5^(1 / (0.25 sr)), just below 1
  double attack;   // 2^(1 / (0.5 sr)), just above 1
};

// [any] Both factors for a sample rate, computed the same way on every
// target (see PowerOfTwo.h).
FollowerFactors followerFactors(float sampleRate);

// [audio] The factors of the last rate asked for, recomputed only when the
// rate changes. Every frame gets exactly the values followerFactors() gives
// for the rate in force at that frame.
class FollowerFactorCache {
 public:
  // [setup] Starts with the factors of a first rate.
  explicit FollowerFactorCache(float sampleRate) { refresh(sampleRate, bitsOf(sampleRate)); }

  const FollowerFactors& at(float sampleRate) {
    const uint32_t bits = bitsOf(sampleRate);
    if (bits != rateBits) [[unlikely]] {
      refresh(sampleRate, bits);
    }
    return factors;
  }

 private:
  // Out of line and cold, so the per-frame loops keep their values in
  // registers instead of saving them for a call they almost never make.
  __attribute__((noinline, cold)) void refresh(float sampleRate, uint32_t bits) {
    factors = followerFactors(sampleRate);
    rateBits = bits;
  }
  static uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  }

  FollowerFactors factors;
  uint32_t rateBits;
};

// [audio] One frame of the envelope. A level above the envelope attacks
// (level x attack, capped at the ceiling); anything else, a level equal to
// the envelope and a NaN level included, releases (envelope x release, 0
// below the floor). The comparisons see the double value before rounding.
inline float nextEnvelope(float envelope, float left, float right, const FollowerFactors& f) {
  const float level = (std::fabs(left) + std::fabs(right)) / 2.0f;
  if (level > envelope) {
    const double e = static_cast<double>(level) * f.attack;
    return e > kEnvelopeCeiling ? static_cast<float>(kEnvelopeCeiling) : static_cast<float>(e);
  }
  const double e = static_cast<double>(envelope) * f.release;
  return e < kEnvelopeFloor ? 0.0f : static_cast<float>(e);
}

// [audio] The kernel step: 127 (envelope + sens), truncated toward zero and
// capped at 127. Values that would give no step (negative, NaN) take step 0;
// the conversion to an integer only ever sees a value within 0..127.
inline int32_t kernelStepFor(float envelope, float sens) {
  const double x =
      static_cast<double>(envelope) * kStepScale + static_cast<double>(sens) * kStepScale;
  if (x >= kStepScale) return kHighestStep;
  if (!(x > 0.0)) return 0;
  return static_cast<int32_t>(x);
}

// What the per-frame loop reads at every frame: the host may change each of
// these from another thread at any time, and a change holds from the next
// frame on.
struct FrameControls {
  const std::atomic<float>& sampleRate;
  const std::atomic<float>& sens;
  const std::atomic<float>& outVol;
};

// Where the per-frame loop leaves each frame's results: frame j's two input
// samples at newestL[-j] and newestR[-j] (the FIR windows, newest first),
// its kernel step at steps[j] and its "OutVol" at gains[j].
struct FrameResults {
  float* newestL;
  float* newestR;
  int32_t* steps;
  float* gains;
};

// [audio] The level follower over count frames, in order: each frame's
// envelope from the one before (starting from envelope), the sample rate,
// "Sens" and "OutVol" read for that frame. Returns the envelope after the
// last frame. This is the loop the audio call runs. Out of line: inlined
// into the audio call, the compiler keeps the envelope in memory, which
// lengthens the frame-to-frame chain.
__attribute__((noinline)) inline float followFrames(float envelope, FollowerFactorCache& factors,
                                                    const FrameControls& controls,
                                                    const float* left, const float* right,
                                                    int32_t count, const FrameResults& results) {
  // Locals, so that the stores below cannot make the compiler fetch them
  // again every frame.
  float* newestL = results.newestL;
  float* newestR = results.newestR;
  int32_t* steps = results.steps;
  float* gains = results.gains;
  float e = envelope;
  for (int32_t j = 0; j < count; ++j) {
    const float l = left[j];
    const float r = right[j];
    newestL[-j] = l;
    newestR[-j] = r;
    e = nextEnvelope(e, l, r, factors.at(controls.sampleRate.load(std::memory_order_relaxed)));
    steps[j] = kernelStepFor(e, controls.sens.load(std::memory_order_relaxed));
    gains[j] = controls.outVol.load(std::memory_order_relaxed);
  }
  return e;
}

}  // namespace tw
