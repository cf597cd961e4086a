// Sessions with parameter changes at given frames, rendered through the
// VST 2.x build: the reference the other formats' builds are compared with,
// bit for bit, when they get the same changes inside their blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/Signals.h"

namespace twtest {

// A value a host sends for a parameter, at an absolute frame of the session.
struct ParamChange {
  size_t frame;
  uint32_t param;
  double value;
};

// What the VST 2.x build is given for a value a host sends: the float of
// the value clamped to 0..1. A NaN is dropped (false): the value stays.
bool vst2Value(double sent, float* value);

// count changes of random parameters (0 or 1) to random values at random
// frames in [0, frames), sorted by frame (changes at one frame keep their
// order: the later one wins). OutVol stays at 0.05 and above.
std::vector<ParamChange> randomParamChanges(size_t frames, uint64_t seed, size_t count);

// The VST 2.x build's output at rate: the host cuts its blocks at every
// change and calls setParameter between two audio calls. Empty when no
// instance opens.
Stereo renderVst2Session(const Stereo& input, float rate, const std::vector<ParamChange>& changes);

// frames of VariedAudio from seed at rate.
Stereo variedSignal(size_t frames, uint64_t seed, double rate);

}  // namespace twtest
