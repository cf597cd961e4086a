// Deterministic test signals and the helpers to run them through an effect
// and through the reference model. Everything is built from a seeded
// std::mt19937 (whose output the standard fixes) and basic float
// arithmetic, so every target produces the same samples.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vst2/vst2.h"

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

// A kernel table of random taps 0..99 in -0.25..0.25; the rows of taps
// 100..199 hold NaN, which any read of them would spread into the output.
std::vector<float> syntheticKernels(uint32_t seed);
// The table every instance builds for itself.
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

// FNV-1a over the bits of both channels, NaN counted as one pattern.
uint64_t outputHash(const Output& out);

// Sets the host-side values of an effect as a host would.
void setUp(vst2::AEffect* fx, float sens, float outVol, float sampleRate);

// One processReplacing call over the whole signal.
Output runReplacing(vst2::AEffect* fx, const Stereo& in);

}  // namespace twtest
