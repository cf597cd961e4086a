// The demo signal: one and the same piece of material (a chord over soft
// noise, with a few plucked accents) played at a ladder of levels from quiet
// to loud, so that what the effect does with level is all that changes.
#pragma once

#include <vector>

namespace twcli {

inline constexpr int kDemoSampleRate = 44100;

struct DemoRung {
  double start = 0.0;  // s
  double end = 0.0;
  double peakDbfs = 0.0;  // the material's peak at this rung
};

// The rungs, quietest first, with short silences between them.
const std::vector<DemoRung>& demoRungs();

// Length of the whole signal in seconds.
double demoSeconds();

// The dry demo signal, interleaved stereo at kDemoSampleRate. The same
// samples on every run and every machine.
std::vector<float> demoSignal();

}  // namespace twcli
