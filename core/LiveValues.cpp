#include "core/LiveValues.h"

#include <cstring>

#include "core/ParameterText.h"

namespace tw {
namespace {

// Four lanes in the compiler's generic vector type: a batch is folded four
// frames at a time on every target (SSE2, NEON), several running values side
// by side so that none waits on another, the rest (fewer than four) as a
// short batch. The
// steps are folded as floats (exact for 0..127), which SSE2 compares and
// selects in one instruction. A greater-than select is the maximum that
// ignores a NaN sample, in vector and scalar form alike.
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));

template <typename V, typename T>
V load4(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Floats4 magnitudes4(const float* p) {
  constexpr int32_t kAbsMask = 0x7fffffff;
  const Ints4 mask = {kAbsMask, kAbsMask, kAbsMask, kAbsMask};
  return reinterpret_cast<Floats4>(load4<Ints4>(p) & mask);
}

Floats4 max4(Floats4 a, Floats4 b) { return a > b ? a : b; }
Floats4 min4(Floats4 a, Floats4 b) { return a < b ? a : b; }
float maxLane(Floats4 v) {
  return LiveCall::larger(LiveCall::larger(v[0], v[1]), LiveCall::larger(v[2], v[3]));
}

}  // namespace

float envelopeDecibels(float envelope) {
  if (!(envelope > 0.0f)) return kLiveFloorDb;
  const float db = gainToDecibels(envelope);
  return db > kLiveFloorDb ? db : kLiveFloorDb;
}

void LiveCall::addWideInputs(const int32_t* steps, const float* inL, const float* inR,
                             int32_t count) {
  const Floats4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  Floats4 low4 = __builtin_convertvector(load4<Ints4>(steps), Floats4);
  Floats4 high4 = low4;
  Floats4 left4 = zero, right4 = zero;
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const Floats4 s = __builtin_convertvector(load4<Ints4>(steps + i), Floats4);
    low4 = min4(s, low4);
    high4 = max4(s, high4);
    left4 = max4(magnitudes4(inL + i), left4);
    right4 = max4(magnitudes4(inR + i), right4);
  }
  const int32_t lowest = static_cast<int32_t>(-maxLane(-low4));
  const int32_t highest = static_cast<int32_t>(maxLane(high4));
  stepLow = lowest < stepLow ? lowest : stepLow;
  stepHigh = highest > stepHigh ? highest : stepHigh;
  inputPeak = larger(maxLane(max4(left4, right4)), inputPeak);
  if (i < count) addInputs(steps + i, inL + i, inR + i, count - i);
}

void LiveCall::addWideOutputs(const float* outL, const float* outR, int32_t count) {
  const Floats4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  Floats4 left4 = zero, right4 = zero;
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    left4 = max4(magnitudes4(outL + i), left4);
    right4 = max4(magnitudes4(outR + i), right4);
  }
  outputPeak = larger(maxLane(max4(left4, right4)), outputPeak);
  if (i < count) addOutputs(outL + i, outR + i, count - i);
}

LiveSnapshot LiveValues::read() const {
  const uint32_t s = steps.load(std::memory_order_relaxed);
  LiveSnapshot snapshot;
  snapshot.envelopeDb = envelopeDecibels(envelope.load(std::memory_order_relaxed));
  snapshot.stepLow = static_cast<int32_t>(s & 0xff);
  snapshot.stepHigh = static_cast<int32_t>((s >> 8) & 0xff);
  snapshot.stepEnd = static_cast<int32_t>((s >> 16) & 0xff);
  snapshot.inputPeak = inputPeak.load(std::memory_order_relaxed);
  snapshot.outputPeak = outputPeak.load(std::memory_order_relaxed);
  snapshot.sequence = sequence.load(std::memory_order_relaxed);
  return snapshot;
}

}  // namespace tw
