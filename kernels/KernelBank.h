// The kernel bank: five built-in impulse responses and the 128-step table of
// kernels morphed between them. Plain data in, plain data out: no host types.
#pragma once

#include <cstdint>

namespace tw {

constexpr int32_t kFirLength = 100;       // active taps of every kernel and history window
constexpr int32_t kIrCapacity = 200;      // tap capacity of a response, a history, a table row set
constexpr int32_t kNumResponses = 5;      // built-in responses, quietest (0) to loudest (4)
constexpr int32_t kNumKernelSteps = 128;  // morph steps of the kernel table

// Size in floats of the two tables as the effect instance holds them.
constexpr int32_t kResponsesSize = kNumResponses * kIrCapacity;
constexpr int32_t kKernelTableSize = kIrCapacity * kNumKernelSteps;

// Tap k of response r is responses[r * kIrCapacity + k].
// Writes all kResponsesSize values: the built-in responses.
void fillResponses(float* responses);

// Tap k of step s is kernels[s + kNumKernelSteps * k] (tap-major).
// Builds taps 0..firLength-1 of every step from the responses; the rows for
// taps firLength..kIrCapacity-1 are not written.
void buildKernelTable(const float* responses, float* kernels, int32_t firLength);

}  // namespace tw
