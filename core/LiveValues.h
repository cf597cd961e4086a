// What the effect did in its latest audio call, for meters and editors: the
// audio thread gathers it batch by batch while the samples are still in the
// cache and publishes it once at the end of the call; any other thread reads
// it. Plain values, no format's types.
//
// Threads:
//   [audio]  the thread that runs the effect's audio calls;
//   [any]    any thread, also while audio runs on another.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

namespace tw {

// What one audio call did, published at its end by the audio thread with
// relaxed atomics, read by any thread. Stays readable after processing
// stops.
struct LiveSnapshot {
  float envelopeDb;   // the follower's envelope at the call's end, in dBFS (floor -120 for 0)
  int32_t stepLow;    // lowest kernel step the call used, 0..127
  int32_t stepHigh;   // highest kernel step the call used
  float inputPeak;    // largest |sample| of both inputs in the call, linear
  float outputPeak;   // largest |sample| of both outputs in the call, linear
  uint32_t sequence;  // counts published calls (0: none yet)
  int32_t stepEnd;    // the kernel step the call's last frame ran at
};

// The level a silent envelope shows, and the lowest any envelope shows: the
// follower drops an envelope below 1e-6 (-120 dBFS) to 0.
inline constexpr float kLiveFloorDb = -120.0f;

// [any] An envelope (0..1) in dBFS, kLiveFloorDb for 0 and for anything
// that would read lower.
float envelopeDecibels(float envelope);

// [audio] The summary of the frames of one call so far, in plain values: the
// audio thread adds each batch to it and publishes it at the call's end. A
// NaN sample raises no peak; an infinite one does.
struct LiveCall {
  int32_t stepLow = INT32_MAX;
  int32_t stepHigh = INT32_MIN;
  float inputPeak = 0.0f;
  float outputPeak = 0.0f;

  bool empty() const { return stepLow > stepHigh; }
  // count >= 1 frames: their kernel steps and both inputs, taken before the
  // outputs are written (they may be the same buffers); then both outputs.
  void addInputs(const int32_t* steps, const float* inL, const float* inR, int32_t count) {
    if (count >= kWideBatch) return addWideInputs(steps, inL, inR, count);
    // A short call (a host's single frames) pays for no vector set-up. The
    // locals keep the compiler from reading the members back after every
    // store, which it would fear might change the steps.
    int32_t low = stepLow, high = stepHigh;
    float peak = inputPeak;
    for (int32_t i = 0; i < count; ++i) {
      low = steps[i] < low ? steps[i] : low;
      high = steps[i] > high ? steps[i] : high;
      peak = larger(magnitude(inL[i]), larger(magnitude(inR[i]), peak));
    }
    stepLow = low;
    stepHigh = high;
    inputPeak = peak;
  }
  void addOutputs(const float* outL, const float* outR, int32_t count) {
    if (count >= kWideBatch) return addWideOutputs(outL, outR, count);
    float peak = outputPeak;
    for (int32_t i = 0; i < count; ++i) {
      peak = larger(magnitude(outL[i]), larger(magnitude(outR[i]), peak));
    }
    outputPeak = peak;
  }
  void merge(const LiveCall& other) {
    stepLow = other.stepLow < stepLow ? other.stepLow : stepLow;
    stepHigh = other.stepHigh > stepHigh ? other.stepHigh : stepHigh;
    inputPeak = larger(other.inputPeak, inputPeak);
    outputPeak = larger(other.outputPeak, outputPeak);
  }

  // The larger of a sample magnitude and a peak; a NaN magnitude leaves the
  // peak.
  static float larger(float magnitude, float peak) { return magnitude > peak ? magnitude : peak; }
  static float magnitude(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7fffffffu;
    std::memcpy(&x, &bits, sizeof bits);
    return x;
  }

 private:
  static constexpr int32_t kWideBatch = 8;
  void addWideInputs(const int32_t* steps, const float* inL, const float* inR, int32_t count);
  void addWideOutputs(const float* outL, const float* outR, int32_t count);
};

// The published values: one lock-free atomic per value, stored by the audio
// thread with relaxed order and loaded the same way. A read while a call
// ends may take some values from that call and the others from the one
// before; the step range and the last step are one word, so they always
// belong together.
class LiveValues {
 public:
  // [audio] Publishes a non-empty call that ended with this envelope and
  // step.
  void publish(const LiveCall& call, float envelopeNow, int32_t stepEnd) {
    envelope.store(envelopeNow, std::memory_order_relaxed);
    steps.store(static_cast<uint32_t>(call.stepLow) | static_cast<uint32_t>(call.stepHigh) << 8 |
                    static_cast<uint32_t>(stepEnd) << 16,
                std::memory_order_relaxed);
    inputPeak.store(call.inputPeak, std::memory_order_relaxed);
    outputPeak.store(call.outputPeak, std::memory_order_relaxed);
    sequence.store(++published, std::memory_order_relaxed);
  }
  // [any]
  LiveSnapshot read() const;

 private:
  std::atomic<float> envelope{0.0f};
  std::atomic<uint32_t> steps{0};  // low | high << 8 | end << 16
  std::atomic<float> inputPeak{0.0f};
  std::atomic<float> outputPeak{0.0f};
  std::atomic<uint32_t> sequence{0};
  uint32_t published = 0;  // [audio] the writer's own count
};

}  // namespace tw
