// Bit patterns of floating-point values, for comparisons to the bit (signed
// zeros and NaN payloads included).
#pragma once

#include <bit>
#include <cstdint>

namespace twtest {

inline uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }
inline uint64_t bitsOf(double v) { return std::bit_cast<uint64_t>(v); }
inline float fromBits(uint32_t bits) { return std::bit_cast<float>(bits); }

}  // namespace twtest
