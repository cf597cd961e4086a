// What the audio thread last did, for meters and editors on other threads.
#pragma once

#include <cstdint>

namespace tw {

// What one audio call did, published at its end by the audio thread with relaxed
// atomics, read by any thread. Stays readable after processing stops.
struct LiveSnapshot {
  float envelopeDb;   // the follower's envelope at the call's end, in dBFS (floor -120 for 0)
  int32_t stepLow;    // lowest kernel step the call used, 0..127
  int32_t stepHigh;   // highest kernel step the call used
  float inputPeak;    // largest |sample| of both inputs in the call, linear
  float outputPeak;   // largest |sample| of both outputs in the call, linear
  uint32_t sequence;  // counts published calls (0: none yet)
};

}  // namespace tw
