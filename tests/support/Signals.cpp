/*
 * Builds repeatable stereo signals and kernel tables, passes signals through an effect, and
 * compares or hashes the results. The random generators seed a std::mt19937 of their own, so a
 * signal depends on its arguments alone. The number and order of the draws are part of the result:
 * one draw added, dropped or moved changes the samples after it. The three comparisons share one
 * walk over both channels and differ in the test that decides whether two samples match.
 */
#include "tests/support/Signals.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "kernels/KernelBank.h"
#include "tests/support/Bits.h"

namespace twtest {

void Stereo::append(const Stereo& other) {
  left.insert(left.end(), other.left.begin(), other.left.end());
  right.insert(right.end(), other.right.begin(), other.right.end());
}

Stereo noiseWithJumps(uint32_t seed, int32_t frames) {
  static constexpr float kLevels[] = {0.0f, 1e-5f, 0.003f, 0.05f, 0.2f, 0.5f, 0.9f, 1.0f, 1.7f};
  constexpr int32_t kNumLevels = sizeof kLevels / sizeof kLevels[0];
  std::mt19937 rng(seed);
  Stereo s;
  // The frame limit is tested again in the inner loop, which cuts the last segment so that the
  // signal has exactly the frames asked for.
  while (s.frames() < frames) {
    const int32_t length = 1 + static_cast<int32_t>(rng() % 3000);
    const float levelL = kLevels[rng() % kNumLevels];
    // One segment in three, on average, draws a level for the right channel, which may equal the
    // left one. The extra draw happens just in that case, so segments differ in how many draws
    // they use.
    const float levelR = (rng() % 3 == 0) ? kLevels[rng() % kNumLevels] : levelL;
    for (int32_t i = 0; i < length && s.frames() < frames; ++i) {
      const float l = levelL * signedFloat(rng);  // one draw per statement: the order
      const float r = levelR * signedFloat(rng);  // of function arguments is unspecified
      s.add(l, r);
    }
  }
  return s;
}

Stereo sweep(int32_t frames, float from, float to) {
  // A parabolic sine of a phase in -1..1 whose step rises linearly.
  Stereo s;
  double phase = 0.0;
  for (int32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / frames;
    // A cycle spans 2.0 of phase, so it shrinks from about 4000 frames (2 / 0.0005) to about 40 (2
    // / 0.0505).
    phase += 0.0005 + 0.05 * t;
    // The step stays far below 2, so one subtraction brings the phase back into range.
    if (phase >= 1.0) phase -= 2.0;
    // This is 0 at phase 0 and at both ends, 1 at 0.5 (4 * 0.5 * 0.5) and -1 at -0.5. It needs no
    // std::sin, whose last bits can differ between math libraries.
    const double shape = 4.0 * phase * (1.0 - std::fabs(phase));
    const double amplitude = from + (to - from) * t;
    const float v = static_cast<float>(amplitude * shape);
    s.add(v, static_cast<float>(0.5 * v));
  }
  return s;
}

Stereo constant(int32_t frames, float left, float right) {
  Stereo s;
  for (int32_t i = 0; i < frames; ++i) s.add(left, right);
  return s;
}

Stereo loudThenSilent(uint32_t seed, int32_t loudFrames, int32_t silentFrames) {
  std::mt19937 rng(seed);
  Stereo s;
  for (int32_t i = 0; i < loudFrames; ++i) {
    const float l = signedFloat(rng);
    // With a single draw left in the call, the order in which the arguments are evaluated cannot
    // matter.
    s.add(l, signedFloat(rng));
  }
  // This frame comes on top of the two counts: the result has loudFrames + 1 + silentFrames
  // frames.
  s.add(1.0f, -1.0f);  // the envelope starts its fall from exactly 1.0
  s.append(constant(silentFrames, 0.0f, 0.0f));
  return s;
}

Stereo nonFinite(uint32_t seed, int32_t frames) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {kNaN, kInf, -kInf, -kNaN};
  std::mt19937 rng(seed);
  Stereo s;
  for (int32_t i = 0; i < frames; ++i) {
    float l = 0.3f * signedFloat(rng);
    float r = 0.3f * signedFloat(rng);
    // About one frame in 400 is replaced, separately for the two channels. A hit costs one more
    // draw, so the noise after it depends on the hits before it.
    if (rng() % 400 == 0) l = specials[rng() % 4];
    if (rng() % 400 == 0) r = specials[rng() % 4];
    s.add(l, r);
  }
  return s;
}

Stereo denormals(uint32_t seed, int32_t frames) {
  std::mt19937 rng(seed);
  Stereo s;
  for (int32_t i = 0; i < frames; ++i) {
    // Subnormal floats lie below 2^-126; scale noise down into them.
    const float tiny = signedFloat(rng) * 0x1p-127f;
    // Floats this small are multiples of 2^-149, so at most 512 steps remain on either side of
    // zero.
    const float tinier = signedFloat(rng) * 0x1p-140f;
    // Frames 0 to 499 add nothing, 500 to 999 add small normal noise, and so on in turn. The draw
    // is skipped in the zero stretches.
    const float small = (i / 500) % 2 ? 1e-30f * signedFloat(rng) : 0.0f;
    s.add(tiny + small, tinier);
  }
  return s;
}

Stereo beyondFullScale(uint32_t seed, int32_t frames) {
  const float levels[] = {1.0f, -1.0f, 3.0f, 1e20f, std::numeric_limits<float>::max()};
  std::mt19937 rng(seed);
  Stereo s;
  for (int32_t i = 0; i < frames; ++i) {
    // The level changes every 700 frames and the list repeats after 3500: frame 2100 is the first
    // at 1e20.
    const float level = levels[(i / 700) % 5];
    // Left sits at plus or minus the full level while right is noise within it. Both factors are
    // at most 1 in size, so even the largest float stays finite.
    const float l = level * ((rng() & 1) ? 1.0f : -1.0f);
    s.add(l, level * signedFloat(rng));
  }
  return s;
}

std::vector<float> syntheticKernels(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<float> table(tw::kKernelTableSize);
  // Tap by tap, each over all steps: the order the values were first drawn
  // in, which the golden outputs of these tables depend on.
  for (int32_t k = 0; k < tw::kFirLength; ++k) {
    for (int32_t s = 0; s < tw::kNumKernelSteps; ++s) {
      // The taps of one step lie next to each other, so this loop writes with a stride of
      // kFirLength.
      table[tw::kFirLength * s + k] = 0.25f * signedFloat(rng);
    }
  }
  return table;
}

std::vector<float> builtInKernels() {
  std::vector<float> responses(tw::kResponsesSize);
  std::vector<float> table(tw::kKernelTableSize);
  // The table is computed from the responses, so they have to be filled first.
  tw::fillResponses(responses.data());
  tw::buildKernelTable(responses.data(), table.data());
  return table;
}

namespace {

// A NaN against a number is a difference. Comparing bits tells -0 from +0, which == would not.
bool sameSample(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return bitsOf(a) == bitsOf(b);
}

bool sameBits(float a, float b) { return bitsOf(a) == bitsOf(b); }

bool sameValue(float a, float b) {
  // Without this test two NaNs would count as different, since == is false for them.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b;
}

// Goes frame by frame, left before right, and stops at the first mismatch, so the earliest frame
// is the one reported. The right channels are indexed by the length of the left one, so both
// channels of an output must be equally long.
std::string describeFirstDifference(const Output& got, const Output& want,
                                    bool (*same)(float, float)) {
  if (got.left.size() != want.left.size() || got.right.size() != want.right.size()) {
    return "lengths differ";
  }
  for (size_t i = 0; i < got.left.size(); ++i) {
    for (int c = 0; c < 2; ++c) {
      const float g = c == 0 ? got.left[i] : got.right[i];
      const float w = c == 0 ? want.left[i] : want.right[i];
      if (!same(g, w)) {
        std::ostringstream text;
        // Nine significant digits tell any two different finite floats apart; the hex bits also
        // show NaN payloads.
        text.precision(9);
        text << "channel " << c << " frame " << i << ": got " << g << " (0x" << std::hex
             << bitsOf(g) << std::dec << "), want " << w << " (0x" << std::hex << bitsOf(w) << ")";
        return text.str();
      }
    }
  }
  return {};
}

}  // namespace

std::string firstDifference(const Output& got, const Output& want) {
  return describeFirstDifference(got, want, sameSample);
}

std::string firstValueDifference(const Output& got, const Output& want) {
  return describeFirstDifference(got, want, sameValue);
}

std::string firstBitDifference(const Stereo& got, const Stereo& want) {
  return describeFirstDifference({got.left, got.right}, {want.left, want.right}, sameBits);
}

// The whole left channel is hashed before the right, so swapping different channels changes the
// hash. Bytes are taken from the value by shifts, lowest first, which makes the result independent
// of the machine's byte order. -0 and +0 hash differently.
uint64_t outputHash(const Output& out) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](float v) {
    const uint32_t b = std::isnan(v) ? 0x7fc00000u : bitsOf(v);
    for (int i = 0; i < 4; ++i) {
      h ^= (b >> (8 * i)) & 0xffu;
      h *= 1099511628211ull;
    }
  };
  for (float v : out.left) mix(v);
  for (float v : out.right) mix(v);
  return h;
}

void setUp(tw::vst2::AEffect* fx, float sens, float outVol, float sampleRate) {
  fx->setParameter(fx, 0, sens);
  fx->setParameter(fx, 1, outVol);
  // The rate travels in the float argument of the dispatcher.
  fx->dispatcher(fx, tw::vst2::effSetSampleRate, 0, 0, nullptr, sampleRate);
}

Output runReplacing(tw::vst2::AEffect* fx, const Stereo& in) {
  Output out{std::vector<float>(in.left.size(), 0.0f), std::vector<float>(in.left.size(), 0.0f)};
  // The call takes non-const pointers, but these are the caller's own samples, not a copy: the
  // effect must not write to its inputs.
  float* inputs[2] = {const_cast<float*>(in.left.data()), const_cast<float*>(in.right.data())};
  float* outputs[2] = {out.left.data(), out.right.data()};
  fx->processReplacing(fx, inputs, outputs, in.frames());
  return out;
}

}  // namespace twtest
