/*
 * Packs the two host-set parameters into a fixed block and reads them back, through streams that
 * may move only part of a request per call. Saving encodes first, then loops over the writes;
 * loading collects the bytes first and leaves every check of their content to decodeState.
 */
#include "core/StateFormat.h"

#include <bit>
#include <cstring>

#include "core/Parameters.h"

namespace tw {
namespace {

constexpr uint8_t kMagic[4] = {'T', 'W', 's', 't'};

void putLittleEndian(uint8_t* out, uint32_t v) {
  // Shifting makes the byte order independent of the machine: 0.5f, bits 0x3F000000, is stored as
  // 00 00 00 3F.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getLittleEndian(const uint8_t* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return v;
}

}  // namespace

StateBlock encodeState(const StateValues& values) {
  StateBlock block{};
  std::memcpy(block.data(), kMagic, sizeof kMagic);
  putLittleEndian(block.data() + 4, kStateVersion);
  putLittleEndian(block.data() + 8, std::bit_cast<uint32_t>(values.sens));
  putLittleEndian(block.data() + 12, std::bit_cast<uint32_t>(values.outVol));
  return block;
}

std::optional<StateValues> decodeState(const uint8_t* data, size_t size) {
  // Must come first: the reads below reach up to byte 15.
  if (!data || size != kStateSize) return std::nullopt;
  if (std::memcmp(data, kMagic, sizeof kMagic) != 0) return std::nullopt;
  if (getLittleEndian(data + 4) != kStateVersion) return std::nullopt;
  const StateValues values{std::bit_cast<float>(getLittleEndian(data + 8)),
                           std::bit_cast<float>(getLittleEndian(data + 12))};
  if (!inParamRange(values.sens) || !inParamRange(values.outVol)) return std::nullopt;
  return values;
}

bool writeState(const StateValues& values, StateWriter write) {
  const StateBlock block = encodeState(values);
  size_t written = 0;
  while (written < block.size()) {
    const int64_t n = write(block.data() + written, block.size() - written);
    // Testing n <= 0 first keeps a negative count out of the unsigned cast; the upper bound keeps
    // the remaining size from wrapping below zero.
    if (n <= 0 || static_cast<uint64_t>(n) > block.size() - written) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

std::optional<StateValues> readState(StateReader read) {
  uint8_t buffer[kStateSize + 1];
  size_t size = 0;
  while (size < sizeof buffer) {
    const int64_t n = read(buffer + size, sizeof buffer - size);
    if (n == 0) break;
    if (n < 0 || static_cast<uint64_t>(n) > sizeof buffer - size) return std::nullopt;
    size += static_cast<size_t>(n);
  }
  // A short stream fails the size test here, so unfilled buffer bytes are never looked at.
  return decodeState(buffer, size);
}

}  // namespace tw
