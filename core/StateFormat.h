// The saved state of one instance, as the CLAP and VST 3 builds hand it to
// the host (the VST 2.x and LV2 builds keep no state of their own): the two
// parameter values, each stored bit for bit.
//
//   offset  size  field
//        0     4  "TWst", the magic bytes
//        4     4  format version, unsigned little-endian: 1
//        8     4  "Sens" as IEEE binary32, little-endian
//       12     4  "OutVol" as IEEE binary32, little-endian
//
// Sixteen bytes exactly: a shorter or longer block, another magic or another
// version is refused, and so is a value outside the parameters' declared
// range 0..1 (a NaN or an infinity among them): no instance holds one. A later version that adds
// values gets a new number and a size of its own; this build still reads version 1 blocks then.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tw {

struct StateValues {
  float sens;
  float outVol;
};

inline constexpr uint32_t kStateVersion = 1;
inline constexpr size_t kStateSize = 16;
using StateBlock = std::array<uint8_t, kStateSize>;

// [any thread] The block for these values.
StateBlock encodeState(const StateValues& values);

// [any thread] The values of a block of size bytes, or nothing when the
// block is not a version 1 state of exactly kStateSize bytes or holds a
// value outside 0..1.
std::optional<StateValues> decodeState(const uint8_t* data, size_t size);

}  // namespace tw
