// One instance's life as a host runs it, derived from a seed: the sample
// rate, the input, the block sizes, which audio routine each block uses, and
// parameter changes between blocks. Everything goes through the descriptor.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/support/Signals.h"
#include "vst2/Abi.h"

namespace twtest {

struct Rendered {
  std::vector<float> left, right;

  // Bit for bit: the output is specified to the bit, NaN payloads included.
  bool operator==(const Rendered& other) const {
    return left.size() == other.left.size() && right.size() == other.right.size() &&
           std::memcmp(left.data(), other.left.data(), left.size() * sizeof(float)) == 0 &&
           std::memcmp(right.data(), other.right.data(), right.size() * sizeof(float)) == 0;
  }

  // True when every sample is finite and some are not zero: what a working
  // effect gives for the moderate input and parameters of a session.
  bool audible() const {
    bool nonZero = false;
    for (const std::vector<float>* channel : {&left, &right}) {
      for (float v : *channel) {
        if (!std::isfinite(v)) return false;
        nonZero = nonZero || v != 0.0f;
      }
    }
    return nonZero;
  }
};

class Session {
 public:
  // Replacing blocks start from NaN output and accumulating blocks from 0.25,
  // so a routine that writes nothing, or the wrong routine, cannot pass.
  static constexpr float kAccumulateBase = 0.25f;
  static constexpr int32_t kQuietFrames = 512;

  Session(tw::vst2::AEffect* effect, uint64_t seed, int32_t frames)
      : fx(effect), rng(seed), inL(frames), inR(frames) {
    static constexpr float kRates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f};
    const float rate = kRates[rng.below(4)];
    VariedAudio audio(seed * 0x2545F4914F6CDD1Dull + 1, rate);
    audio.fill(inL.data(), inR.data(), frames);
    // A quiet start: any state left over from elsewhere (an envelope above
    // this level, old samples in the history) changes these frames.
    Rng quiet(seed + 1);
    for (int32_t i = 0; i < frames && i < kQuietFrames; ++i) {
      inL[i] = static_cast<float>(quiet.uniform(-0.01, 0.01));
      inR[i] = static_cast<float>(quiet.uniform(-0.01, 0.01));
    }
    out.left.assign(frames, std::numeric_limits<float>::quiet_NaN());
    out.right.assign(frames, std::numeric_limits<float>::quiet_NaN());
    fx->dispatcher(fx, tw::vst2::effSetSampleRate, 0, 0, nullptr, rate);
    fx->dispatcher(fx, tw::vst2::effSetBlockSize, 0, 1024, nullptr, 0.0f);
    fx->dispatcher(fx, tw::vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
  }

  bool done() const { return pos == static_cast<int32_t>(inL.size()); }

  // Processes the next block; false when the session is over.
  bool step() {
    if (done()) return false;
    const int32_t n = std::min(randomBlockSize(rng, 1024), static_cast<int32_t>(inL.size()) - pos);
    if (rng.chance(0.2)) fx->setParameter(fx, 0, static_cast<float>(rng.uniform(0.0, 1.2)));
    if (rng.chance(0.2)) fx->setParameter(fx, 1, static_cast<float>(rng.uniform(0.0, 1.5)));
    float* ins[2] = {inL.data() + pos, inR.data() + pos};
    float* outs[2] = {out.left.data() + pos, out.right.data() + pos};
    if (rng.chance(0.3)) {
      std::fill_n(outs[0], n, kAccumulateBase);
      std::fill_n(outs[1], n, kAccumulateBase);
      fx->process(fx, ins, outs, n);
    } else {
      fx->processReplacing(fx, ins, outs, n);
    }
    pos += n;
    if (done()) fx->dispatcher(fx, tw::vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
    return true;
  }

  Rendered run() {
    while (step()) {
    }
    return out;
  }

  const Rendered& result() const { return out; }

 private:
  tw::vst2::AEffect* fx;
  Rng rng;
  std::vector<float> inL, inR;
  Rendered out;
  int32_t pos = 0;
};

}  // namespace twtest
