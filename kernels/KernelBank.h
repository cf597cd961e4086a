// The kernel bank: five built-in impulse responses and the 128-step table of
// kernels morphed between them. Plain data in, plain data out: no host types.
#pragma once

#include <cstdint>

namespace tw {

constexpr int32_t kFirLength = 100;       // taps of every kernel and of every history window
constexpr int32_t kIrCapacity = 200;      // tap capacity of a built-in response (taps 100.. are 0)
constexpr int32_t kNumResponses = 5;      // built-in responses, quietest (0) to loudest (4)
constexpr int32_t kNumKernelSteps = 128;  // morph steps of the kernel table

// Size in floats of the two tables as the effect instance holds them.
constexpr int32_t kResponsesSize = kNumResponses * kIrCapacity;
constexpr int32_t kKernelTableSize = kNumKernelSteps * kFirLength;

// Tap k of response r is responses[r * kIrCapacity + k].
// Writes all kResponsesSize values: the built-in responses.
void fillResponses(float* responses);

// Tap k of step s is kernels[kFirLength * s + k] (step-major): the kernel of
// one step is one contiguous row, the layout the dot products read.
// Writes all kKernelTableSize values from the responses.
void buildKernelTable(const float* responses, float* kernels);

}  // namespace tw
