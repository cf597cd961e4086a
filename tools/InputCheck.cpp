#include "tools/InputCheck.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace twcli {

namespace {

// Reads little- or big-endian integers from a header buffer.
uint64_t bytesLE(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint64_t bytesBE(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

std::optional<uint64_t> declaredAudioEnd(int fd) {
  unsigned char head[4096];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got < 12) return std::nullopt;
  const size_t n = static_cast<size_t>(got);
  if (std::memcmp(head, ".snd", 4) == 0 && n >= 12) {
    const uint64_t offset = bytesBE(head + 4, 4), size = bytesBE(head + 8, 4);
    if (size == 0 || size == 0xffffffffu) return std::nullopt;
    return offset + size;
  }
  const bool riff = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  if (riff || rf64) {
    uint64_t rf64Data = 0;
    for (size_t at = 12; at + 8 <= n;) {
      const uint64_t size = bytesLE(head + at + 4, 4);
      if (rf64 && std::memcmp(head + at, "ds64", 4) == 0 && at + 8 + 24 <= n) {
        rf64Data = bytesLE(head + at + 8 + 8, 8);
      }
      if (std::memcmp(head + at, "data", 4) == 0) {
        const uint64_t data = rf64 && size == 0xffffffffu ? rf64Data : size;
        if (data == 0 || (!rf64 && data == 0xffffffffu)) return std::nullopt;
        return at + 8 + data;
      }
      at += 8 + size + (size & 1);
    }
    return std::nullopt;
  }
  if (std::memcmp(head, "FORM", 4) == 0 &&
      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0)) {
    for (size_t at = 12; at + 8 <= n;) {
      const uint64_t size = bytesBE(head + at + 4, 4);
      if (std::memcmp(head + at, "SSND", 4) == 0) {
        if (size == 0 || size == 0xffffffffu) return std::nullopt;
        return at + 8 + size;
      }
      at += 8 + size + (size & 1);
    }
    return std::nullopt;
  }
  // W64: 16-byte GUIDs with 64-bit sizes that include the 24-byte header.
  static constexpr unsigned char kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2e, 0x91, 0xcf, 0x11,
                                                 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};
  static constexpr unsigned char kW64Data[16] = {'d',  'a',  't',  'a',  0xf3, 0xac, 0xd3, 0x11,
                                                 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
  if (n >= 40 && std::memcmp(head, kW64Riff, 16) == 0) {
    for (size_t at = 40; at + 24 <= n;) {
      const uint64_t size = bytesLE(head + at + 16, 8);
      if (std::memcmp(head + at, kW64Data, 16) == 0) {
        if (size <= 24) return std::nullopt;
        return at + size;
      }
      if (size < 24) return std::nullopt;
      at += static_cast<size_t>(std::min<uint64_t>(size + ((8 - size % 8) % 8), SIZE_MAX / 2));
    }
  }
  return std::nullopt;
}

}  // namespace twcli
