// Shared by the LV2 tests: a generated stereo signal (in the stereo buffer
// type of tests/support), the reference render
// through the VST 2.x build (loaded as a host loads it), and a bit-for-bit
// comparison of two renders.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/Signals.h"

namespace twtest::lv2 {

using twtest::Stereo;

// A deterministic signal that sweeps the level follower through its range:
// two tones under a rising and falling envelope, a full-scale burst, a
// silent stretch and low noise, different on each channel.
Stereo testSignal(size_t frames, double rate);

struct Controls {
  float sens;
  float outVol;
};

// The VST 2.x build's output for input at rate, processed in blocks whose
// sizes repeat the list blocks. Before block k the host sets the parameters
// to controls[k % controls.size()]; an empty list leaves the defaults.
Stereo renderVst(const Stereo& input, float rate, const std::vector<uint32_t>& blocks,
                 const std::vector<Controls>& controls);

// Equal length and every sample equal bit for bit; names the first
// difference otherwise.
::testing::AssertionResult sameBits(const Stereo& expected, const Stereo& actual);

}  // namespace twtest::lv2
