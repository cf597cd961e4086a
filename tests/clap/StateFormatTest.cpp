// The saved state: its bytes are fixed (hosts keep them in their sessions
// for years), values come back bit for bit, and anything that is not a
// version 1 block of sixteen bytes with values in 0..1 is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/StateFormat.h"

using tw::decodeState;
using tw::encodeState;
using tw::kStateSize;
using tw::StateValues;

namespace {

// Copies the block into a vector so that the cases below can add, drop or change bytes.
std::vector<uint8_t> bytesOf(const StateValues& v) {
  const auto block = encodeState(v);
  return {block.begin(), block.end()};
}

}  // namespace

TEST(StateFormat, DefaultsHaveTheseBytes) {
  // 0.5f = 0x3f000000, 0.9f = 0x3f666666, each little-endian.
  const std::vector<uint8_t> expected = {'T',  'W',  's',  't',  1,    0,    0,    0,
                                         0x00, 0x00, 0x00, 0x3f, 0x66, 0x66, 0x66, 0x3f};
  EXPECT_EQ(bytesOf({0.5f, 0.9f}), expected);
}

TEST(StateFormat, ValuesComeBackBitForBit) {
  const StateValues cases[] = {
      {0.5f, 0.9f},  {0.0f, -0.0f},
      {1.0f, 1.0f},  {std::numeric_limits<float>::denorm_min(), 0.99999994f},
      {0.7f, 0.25f},
  };
  for (const StateValues& v : cases) {
    const auto block = encodeState(v);
    const auto back = decodeState(block.data(), block.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(std::bit_cast<uint32_t>(back->sens), std::bit_cast<uint32_t>(v.sens));
    EXPECT_EQ(std::bit_cast<uint32_t>(back->outVol), std::bit_cast<uint32_t>(v.outVol));
  }
}

TEST(StateFormat, RefusesWhatIsNotAVersionOneBlock) {
  const std::vector<uint8_t> good = bytesOf({0.25f, 0.75f});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"magic only", {good.begin(), good.begin() + 4}},
      {"one byte short", {good.begin(), good.end() - 1}},
      {"one byte more", good},
      {"twice the block", good},
      {"wrong magic", good},
      {"magic in another case", good},
      {"version 0", good},
      {"version 2", good},
      {"version in the high byte", good},
      {"all zero", std::vector<uint8_t>(kStateSize, 0)},
      {"all ones", std::vector<uint8_t>(kStateSize, 0xff)},
  };
  // These edits find their case by position, 3 being "one byte more", so a case put in ahead of
  // them shifts the indexes.
  cases[3].bytes.push_back(0);
  cases[4].bytes.insert(cases[4].bytes.end(), good.begin(), good.end());
  cases[5].bytes[0] = 'X';
  cases[6].bytes[2] = 'S';
  cases[7].bytes[4] = 0;
  cases[8].bytes[4] = 2;
  // The version is little-endian, so byte 7 is its highest: the field becomes 0x01000001, which a
  // decoder looking at byte 4 alone would take for 1.
  cases[9].bytes[7] = 1;
  for (const Case& c : cases) {
    EXPECT_FALSE(decodeState(c.bytes.data(), c.bytes.size())) << c.name;
  }
  EXPECT_FALSE(decodeState(nullptr, kStateSize));
  // The unedited block is accepted, so the refusals of its edited copies come from the edits.
  EXPECT_TRUE(decodeState(good.data(), good.size()));
}

// No instance holds a value outside the declared range 0..1, so a block
// that does is not one of ours.
TEST(StateFormat, RefusesValuesOutsideTheRange) {
  using Limits = std::numeric_limits<float>;
  const float outside[] = {-Limits::denorm_min(),
                           -0.25f,
                           1.00000012f,
                           5.0f,
                           1e30f,
                           Limits::max(),
                           Limits::infinity(),
                           -Limits::infinity(),
                           Limits::quiet_NaN(),
                           std::bit_cast<float>(0x7fc12345u)};
  for (float v : outside) {
    for (const StateValues& values : {StateValues{v, 0.5f}, StateValues{0.5f, v}}) {
      const auto block = encodeState(values);
      EXPECT_FALSE(decodeState(block.data(), block.size()))
          << "sens " << values.sens << " outVol " << values.outVol;
    }
  }
}

// The state over a host's stream: written and read in pieces of any size
// the stream moves; a stream that fails, stops short, moves nothing or
// claims more than it was given fails the save or the load.
TEST(StateFormat, OverAStreamInAnyPieces) {
  const std::vector<uint8_t> good = bytesOf({0.25f, 0.75f});
  struct Stream {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    size_t piece = SIZE_MAX;
    long failAt = -1;  // the call from this position on fails
    int64_t lie = 0;   // added to each count returned
    int64_t move(uint8_t* to, const uint8_t* from, size_t size, bool reading) {
      if (failAt >= 0 && pos >= static_cast<size_t>(failAt)) return -1;
      size_t n = std::min(size, piece);
      if (reading) n = std::min(n, bytes.size() - pos);
      if (reading) {
        std::copy_n(bytes.begin() + static_cast<long>(pos), n, to);
      } else {
        bytes.insert(bytes.end(), from, from + n);
      }
      pos += n;
      return static_cast<int64_t>(n) + lie;
    }
  };
  auto reader = [](Stream& s) {
    return [&s](uint8_t* data, size_t size) { return s.move(data, nullptr, size, true); };
  };
  auto writer = [](Stream& s) {
    return [&s](const uint8_t* data, size_t size) { return s.move(nullptr, data, size, false); };
  };
  for (size_t piece : {size_t{1}, size_t{3}, size_t{16}, SIZE_MAX}) {
    Stream out;
    out.piece = piece;
    ASSERT_TRUE(tw::writeState({0.25f, 0.75f}, writer(out))) << piece;
    EXPECT_EQ(out.bytes, good);
    Stream in{good};
    in.piece = piece;
    const auto values = tw::readState(reader(in));
    ASSERT_TRUE(values) << piece;
    EXPECT_EQ(values->sens, 0.25f);
    EXPECT_EQ(values->outVol, 0.75f);
  }
  struct Case {
    const char* name;
    long failAt;
    int64_t lie;
    size_t piece;
  };
  for (const Case& c : {Case{"fails at once", 0, 0, SIZE_MAX}, Case{"fails half-way", 8, 0, 4},
                        Case{"fails after the block", 16, 0, 4}, Case{"moves nothing", -1, -4, 4},
                        Case{"claims more", -1, 1000, 4}}) {
    Stream out;
    out.failAt = c.failAt;
    out.lie = c.lie;
    out.piece = c.piece;
    // A save only needs the block's bytes: a stream failing after them is fine.
    EXPECT_EQ(tw::writeState({0.25f, 0.75f}, writer(out)), c.failAt == 16) << c.name;
    Stream in{good};
    in.failAt = c.failAt;
    in.lie = c.lie;
    in.piece = c.piece;
    EXPECT_FALSE(tw::readState(reader(in))) << c.name;
  }
  Stream longer{good};
  longer.bytes.push_back(0);
  EXPECT_FALSE(tw::readState(reader(longer)));
  Stream shorter{{good.begin(), good.end() - 1}};
  EXPECT_FALSE(tw::readState(reader(shorter)));
}
