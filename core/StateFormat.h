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
#include <type_traits>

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

// A host's stream, as a function of a buffer and its size: it moves up to
// size bytes and returns how many it moved; 0 is the end of the stream, a
// negative count an error. The function is only borrowed for the call it is
// passed to.
template <typename Byte>
class ByteStream {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ByteStream>>>
  ByteStream(F&& function)  // NOLINT: a lambda converts in place
      : context(const_cast<void*>(static_cast<const void*>(&function))),
        thunk([](void* f, Byte* data, size_t size) -> int64_t {
          return (*static_cast<std::remove_reference_t<F>*>(f))(data, size);
        }) {}
  int64_t operator()(Byte* data, size_t size) const { return thunk(context, data, size); }

 private:
  void* context;
  int64_t (*thunk)(void*, Byte*, size_t);
};
using StateWriter = ByteStream<const uint8_t>;
using StateReader = ByteStream<uint8_t>;

// [any thread] The block for values, written in as many calls as the stream
// takes: true when every byte went. A call that moves nothing, or more than
// it was given, fails the save.
bool writeState(const StateValues& values, StateWriter write);

// [any thread] The values of the block the stream holds: read to its end,
// up to one byte more than a state holds, so that a longer block is refused
// too. Nothing when a read fails or the block is refused (decodeState).
std::optional<StateValues> readState(StateReader read);

}  // namespace tw
