// The saved state: its bytes are fixed (hosts keep them in their sessions
// for years), values come back bit for bit, and anything that is not a
// version 1 block of sixteen bytes is refused.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/StateFormat.h"

using tw::clap::decodeState;
using tw::clap::encodeState;
using tw::clap::kStateSize;
using tw::clap::StateValues;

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
  // A quiet NaN with extra low bits: 0x7fc00000 is the plain one, and the 0x12345 on top of it
  // would be lost if a step rebuilt the NaN instead of copying its bits.
  const float nanWithPayload = std::bit_cast<float>(0x7fc12345u);
  const StateValues cases[] = {
      {0.5f, 0.9f},
      {0.0f, -0.0f},
      {1.0f, 1.0f},
      {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()},
      {-3.5f, 2.0f},  // a host may have stored values outside the range
      {nanWithPayload, std::numeric_limits<float>::infinity()},
  };
  for (const StateValues& v : cases) {
    const auto block = encodeState(v);
    const auto back = decodeState(block.data(), block.size());
    ASSERT_TRUE(back);
    // Compared as integers, since as floats -0.0 equals 0.0 and a NaN differs from itself.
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
