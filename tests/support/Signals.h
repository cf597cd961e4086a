// The test signals, one library for every test program: fixed signals
// built from a seeded std::mt19937 (whose output the standard fixes; the
// golden output hashes are of these signals, so they stay as they are) and
// basic float arithmetic, so every target produces the same samples; a
// stream of varied stereo material from the seeded generator of Random.h;
// the stereo buffer type; and the helpers to run signals through an effect
// and compare outputs.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/Random.h"
#include "vst2/Abi.h"

namespace twtest {

// The top 24 bits of a draw as a float in [0, 1): exact on every target.
inline float unitFloat(std::mt19937& rng) { return static_cast<float>(rng() >> 8) * 0x1p-24f; }
// A float in [-1, 1).
inline float signedFloat(std::mt19937& rng) { return unitFloat(rng) * 2.0f - 1.0f; }

struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
  int32_t frames() const { return static_cast<int32_t>(left.size()); }
  void add(float l, float r) {
    left.push_back(l);
    right.push_back(r);
  }
  void append(const Stereo& other);
};

// Noise whose level jumps between segments (silence to beyond full scale),
// the two channels at independent levels.
Stereo noiseWithJumps(uint32_t seed, int32_t frames);
// A rising-frequency tone whose amplitude moves from `from` to `to`.
Stereo sweep(int32_t frames, float from, float to);
// Constant values.
Stereo constant(int32_t frames, float left, float right);
// Loud noise, then silence long enough for the envelope to fall to 0.
Stereo loudThenSilent(uint32_t seed, int32_t loudFrames, int32_t silentFrames);
// Noise with NaN and infinities sprinkled in.
Stereo nonFinite(uint32_t seed, int32_t frames);
// Subnormal and tiny samples, some mixed with small normal ones.
Stereo denormals(uint32_t seed, int32_t frames);
// Full-scale and larger samples, up to the largest float.
Stereo beyondFullScale(uint32_t seed, int32_t frames);

// A kernel table (the layout of kernels/KernelBank.h) of random taps in
// -0.25..0.25.
std::vector<float> syntheticKernels(uint32_t seed);
// The table every instance builds for itself, as the product builds it.
std::vector<float> builtInKernels();

// One stereo output.
struct Output {
  std::vector<float> left;
  std::vector<float> right;
};

// Same bits, except that any NaN matches any NaN: which NaN payload an
// addition of two NaNs keeps is not something the rules fix. Returns a
// description of the first difference, or an empty string.
std::string firstDifference(const Output& got, const Output& want);
// The same with numeric equality: -0 matches +0.
std::string firstValueDifference(const Output& got, const Output& want);

// Every sample with the same bits, signed zeros and NaN payloads included.
// Returns a description of the first difference, or an empty string.
std::string firstBitDifference(const Stereo& got, const Stereo& want);

// FNV-1a over the bits of both channels, NaN counted as one pattern.
uint64_t outputHash(const Output& out);

// Sets the host-side values of an effect as a host would.
void setUp(tw::vst2::AEffect* fx, float sens, float outVol, float sampleRate);

// One processReplacing call over the whole signal.
Output runReplacing(tw::vst2::AEffect* fx, const Stereo& in);

// Varied stereo audio for the reliability programs and the fuzzer: silence,
// noise under fast and slow envelopes, tones, sweeps, DC, clicks, full-scale
// squares, levels near the follower's floor, one-sided and mono-identical
// passages, so the level follower visits the whole kernel table and both of
// its branches.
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
