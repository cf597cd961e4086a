// The rules every format's build keeps, whatever its calls look like: its
// output equals the VST 2.x build's, bit for bit, with parameter changes at
// their frames inside blocks, values outside the range held at the nearer
// end and NaN ignored; every activation starts from a fresh history; a
// block without inputs gives silence and keeps the history; the audio
// thread allocates nothing; and, for the formats that keep a state of their
// own, the state goes from one instance to another and every refused load
// leaves the instance as it was.
//
// A format's test program instantiates the suites for its type
// (FormatUnderTest.h says what the type provides):
//   INSTANTIATE_TYPED_TEST_SUITE_P(Clap, FormatContract, ClapFormat);
//   INSTANTIATE_TYPED_TEST_SUITE_P(Clap, StateContract, ClapFormat);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/StateFormat.h"
#include "tests/contract/FormatUnderTest.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Random.h"
#include "tests/support/Sessions.h"
#include "tests/support/Signals.h"

namespace twtest::contract {

// The changes of a session in blocks of the listed sizes (repeated), each
// change in the block of its frame, in the format's form.
template <FormatUnderTest F>
std::vector<typename F::Changes> blockChanges(size_t frames, const std::vector<uint32_t>& blocks,
                                              const std::vector<ParamChange>& changes) {
  std::vector<typename F::Changes> out;
  size_t next = 0;
  for (size_t k = 0, done = 0; done < frames; ++k) {
    const size_t n = std::min<size_t>(blocks[k % blocks.size()], frames - done);
    std::vector<BlockChange> block;
    while (next < changes.size() && changes[next].frame < done + n) {
      block.push_back({static_cast<uint32_t>(changes[next].frame - done), changes[next].param,
                       changes[next].value});
      ++next;
    }
    out.push_back(F::changes(block));
    done += n;
  }
  return out;
}

// The build's output for input in blocks of the listed sizes (repeated;
// empty blocks included), the changes at their frames. inPlace: the output
// buffers are the input buffers.
template <FormatUnderTest F>
Stereo render(F& fx, const Stereo& input, const std::vector<uint32_t>& blocks,
              const std::vector<ParamChange>& changes, bool inPlace = false) {
  const size_t total = input.left.size();
  const std::vector<typename F::Changes> perBlock = blockChanges<F>(total, blocks, changes);
  Stereo work = input;
  Stereo out = constant(inPlace ? 0 : static_cast<int32_t>(total), 0.0f, 0.0f);
  for (size_t k = 0, done = 0; done < total; ++k) {
    const auto frames =
        static_cast<uint32_t>(std::min<size_t>(blocks[k % blocks.size()], total - done));
    float* in[2] = {work.left.data() + done, work.right.data() + done};
    float* o[2] = {out.left.data() + done, out.right.data() + done};
    EXPECT_TRUE(fx.process(in, inPlace ? in : o, frames, perBlock[k])) << "block " << k;
    done += frames;
  }
  return inPlace ? work : out;
}

// Frames [from, to) of s.
inline Stereo part(const Stereo& s, size_t from, size_t to) {
  Stereo p;
  p.left.assign(s.left.begin() + static_cast<long>(from), s.left.begin() + static_cast<long>(to));
  p.right.assign(s.right.begin() + static_cast<long>(from),
                 s.right.begin() + static_cast<long>(to));
  return p;
}

inline void append(Stereo& to, const Stereo& more) {
  to.left.insert(to.left.end(), more.left.begin(), more.left.end());
  to.right.insert(to.right.end(), more.right.begin(), more.right.end());
}

// The value the VST 2.x build holds for param after every change.
inline float heldAtEnd(const std::vector<ParamChange>& changes, uint32_t param, float initial) {
  float held = initial;
  for (const ParamChange& c : changes) {
    float value = 0.0f;
    if (c.param == param && vst2Value(c.value, &value)) held = value;
  }
  return held;
}

inline std::vector<uint8_t> stateBytes(float sens, float outVol) {
  const tw::StateBlock block = tw::encodeState({sens, outVol});
  return {block.begin(), block.end()};
}

template <typename F>
class FormatContract : public ::testing::Test {};
TYPED_TEST_SUITE_P(FormatContract);

// Changes inside blocks take effect at their frame: the output equals the
// VST 2.x build's with its blocks cut at the same frames, for every block
// pattern, also in place.
TYPED_TEST_P(FormatContract, ChangesInsideBlocksLikeTheVstBuild) {
  static_assert(FormatUnderTest<TypeParam>);
  constexpr float kRate = 48000.0f;
  const Stereo input = variedSignal(20000, 7, kRate);
  const size_t frames = input.left.size();
  std::vector<ParamChange> changes = randomParamChanges(frames, 11, 80);
  // The edges: the first and the last frame, both parameters at one frame,
  // one parameter twice at one frame (the later value holds), values out of
  // range (the nearer end) and a NaN (ignored).
  changes.insert(changes.begin(), {{0, 0, 0.9}, {0, 1, 0.4}});
  changes.push_back({5000, 0, -2.0});
  changes.push_back({5001, 1, 3.0});
  changes.push_back({5002, 1, std::nan("")});
  changes.push_back({5003, 0, 0.75});
  std::stable_sort(changes.begin(), changes.end(),
                   [](const ParamChange& a, const ParamChange& b) { return a.frame < b.frame; });
  changes.push_back({frames - 1, 1, 0.2});
  changes.push_back({frames - 1, 1, 0.8});
  const Stereo expected = renderVst2Session(input, kRate, changes);

  Rng rng(5);
  std::vector<uint32_t> random;
  for (int i = 0; i < 64; ++i) random.push_back(static_cast<uint32_t>(1 + rng.below(1500)));
  struct Case {
    const char* name;
    std::vector<uint32_t> blocks;
    bool inPlace;
  };
  const Case cases[] = {
      {"blocks of 512", {512}, false},
      {"one frame at a time", {1}, false},
      {"varied blocks, empty ones among them", {37, 0, 1, 4096, 100, 0, 7, 999}, false},
      {"random blocks", random, false},
      {"one block", {1u << 20}, false},
      {"in place, 512", {512}, true},
      {"in place, 256 and 3", {256, 3}, true},
      {"in place, random", random, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypeParam fx;
    ASSERT_TRUE(fx.valid());
    ASSERT_TRUE(fx.start(kRate));
    EXPECT_EQ(firstBitDifference(render(fx, input, c.blocks, changes, c.inPlace), expected), "");
    if constexpr (FormatWithState<TypeParam>) {
      // The last values sent are the values now held and saved.
      EXPECT_EQ(fx.value(1), double{0.8f});
      EXPECT_EQ(fx.save(), stateBytes(heldAtEnd(changes, 0, 0.5f), 0.8f));
    }
  }
}

// The declared range is 0..1: a value outside it holds as the nearer end
// (OutVol 5 does not boost), and a NaN changes nothing. The sound is the
// VST 2.x build's at the values held.
TYPED_TEST_P(FormatContract, ValuesOutsideTheRangeHoldTheNearerEndAndNaNChangesNothing) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double sent;
    float held;
  };
  const Case cases[] = {{0.25, 0.25f}, {5.0, 1.0f},    {kNaN, 1.0f},  {-0.5, 0.0f},
                        {1e30, 1.0f},  {-kInf, 0.0f},  {kInf, 1.0f},  {1e300, 1.0f},
                        {kNaN, 1.0f},  {-1e300, 0.0f}, {0.75, 0.75f}, {1.0000001, 1.0f}};
  constexpr float kRate = 44100.0f;
  const Stereo input = variedSignal(8000, 21, kRate);
  std::vector<ParamChange> sent;
  std::vector<ParamChange> held;
  for (size_t k = 0; k < std::size(cases); ++k) {  // both parameters, frame by frame of the table
    const size_t frame = 300 + 600 * k;
    for (uint32_t param : {1u, 0u}) {
      sent.push_back({frame, param, cases[k].sent});
      held.push_back({frame, param, cases[k].held});
    }
  }
  TypeParam fx;
  ASSERT_TRUE(fx.valid());
  ASSERT_TRUE(fx.start(kRate));
  EXPECT_EQ(
      firstBitDifference(render(fx, input, {256}, sent), renderVst2Session(input, kRate, held)),
      "");

  if constexpr (FormatWithState<TypeParam>) {
    // Between blocks, each value read back as held.
    for (uint32_t param : {0u, 1u}) {
      for (const Case& c : cases) {
        ASSERT_TRUE(fx.flush(TypeParam::changes({{0, param, c.sent}})));
        EXPECT_EQ(fx.value(param), double{c.held}) << "param " << param << ", sent " << c.sent;
      }
    }
  }
}

// An activation starts from a fresh history (at a new rate where the format
// brings one with every activation); a rate the effect cannot run at is
// refused.
TYPED_TEST_P(FormatContract, ReactivationStartsAfresh) {
  for (double bad : {0.0, -48000.0, std::nan(""), HUGE_VAL, 1e300}) {
    TypeParam fx;
    ASSERT_TRUE(fx.valid());
    EXPECT_FALSE(fx.start(bad)) << bad;
  }
  {
    TypeParam low;
    ASSERT_TRUE(low.valid());
    EXPECT_TRUE(low.start(8000.0));
  }
  const double second = TypeParam::kRateAtActivation ? 96000.0 : 44100.0;
  const Stereo a = variedSignal(3000, 3, 44100.0);
  const Stereo b = variedSignal(3000, 5, second);
  const Stereo fresh = renderVst2Session(b, static_cast<float>(second), {});
  TypeParam fx;
  ASSERT_TRUE(fx.valid());
  ASSERT_TRUE(fx.start(44100.0));
  EXPECT_EQ(firstBitDifference(render(fx, a, {512}, {}), renderVst2Session(a, 44100.0f, {})), "");
  {
    // Without a new activation the history of the first signal shapes the
    // second: without this difference the check below could not fail.
    TypeParam continued;
    ASSERT_TRUE(continued.valid());
    ASSERT_TRUE(continued.start(44100.0));
    render(continued, a, {512}, {});
    ASSERT_NE(
        firstBitDifference(render(continued, b, {333}, {}), renderVst2Session(b, 44100.0f, {})),
        "");
  }
  fx.stop();
  ASSERT_TRUE(fx.start(second));
  EXPECT_EQ(firstBitDifference(render(fx, b, {333}, {}), fresh), "");
}

// A block the host sends without input gives silence, applies its changes
// and leaves the history as it was.
TYPED_TEST_P(FormatContract, BlockWithoutInputsGivesSilenceAndKeepsTheHistory) {
  constexpr float kRate = 48000.0f;
  const Stereo input = variedSignal(4000, 21, kRate);
  const Stereo expected = renderVst2Session(input, kRate, {{2000, 1, 0.5}});
  TypeParam fx;
  ASSERT_TRUE(fx.valid());
  ASSERT_TRUE(fx.start(kRate));
  Stereo got = render(fx, part(input, 0, 2000), {512}, {});

  std::vector<float> l(64, 1.0f), r(64, 1.0f);
  float* outs[2] = {l.data(), r.data()};
  EXPECT_TRUE(fx.processWithoutInputs(outs, 64, TypeParam::changes({{10, 1, 0.5}})));
  for (const std::vector<float>* channel : {&l, &r}) {
    EXPECT_TRUE(std::all_of(channel->begin(), channel->end(),
                            [](float x) { return std::bit_cast<uint32_t>(x) == 0; }));
  }
  if constexpr (FormatWithState<TypeParam>) {
    EXPECT_EQ(fx.value(1), 0.5);
  }
  append(got, render(fx, part(input, 2000, 4000), {512}, {}));
  EXPECT_EQ(firstBitDifference(got, expected), "");
}

#if !defined(_WIN32)
// On Linux the modules' operator new binds to the test program's counting
// one (tests/support/AllocationCounter.h); a Windows module has its own.
TYPED_TEST_P(FormatContract, AudioThreadAllocatesNothing) {
  constexpr float kRate = 44100.0f;
  const Stereo input = variedSignal(6000, 13, kRate);
  const size_t frames = input.left.size();
  const std::vector<ParamChange> changes = randomParamChanges(frames, 17, 40);
  const long beforeInstance = allocationCount();
  TypeParam fx;
  ASSERT_TRUE(fx.valid());
  ASSERT_TRUE(fx.start(kRate));
  // The counter sees the build's allocations: making the instance makes some.
  ASSERT_GT(allocationCount(), beforeInstance);
  // The host's changes and buffers: made before counting starts.
  const std::vector<typename TypeParam::Changes> perBlock =
      blockChanges<TypeParam>(frames, {300}, changes);
  const typename TypeParam::Changes none = TypeParam::changes({});
  Stereo out = constant(static_cast<int32_t>(frames), 0.0f, 0.0f);
  Stereo work = input;
  const long before = allocationCount();
  for (size_t k = 0, done = 0; done < frames; ++k, done += 300) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(300, frames - done));
    float* in[2] = {work.left.data() + done, work.right.data() + done};
    float* o[2] = {out.left.data() + done, out.right.data() + done};
    fx.process(in, o, n, perBlock[k]);
    fx.process(in, o, 0, none);
    fx.flush(perBlock[k]);
    if (k == 7) fx.otherAudioThreadCalls();
  }
  EXPECT_EQ(allocationCount() - before, 0);
}
#endif

#if !defined(_WIN32)
REGISTER_TYPED_TEST_SUITE_P(FormatContract, ChangesInsideBlocksLikeTheVstBuild,
                            ValuesOutsideTheRangeHoldTheNearerEndAndNaNChangesNothing,
                            ReactivationStartsAfresh,
                            BlockWithoutInputsGivesSilenceAndKeepsTheHistory,
                            AudioThreadAllocatesNothing);
#else
REGISTER_TYPED_TEST_SUITE_P(FormatContract, ChangesInsideBlocksLikeTheVstBuild,
                            ValuesOutsideTheRangeHoldTheNearerEndAndNaNChangesNothing,
                            ReactivationStartsAfresh,
                            BlockWithoutInputsGivesSilenceAndKeepsTheHistory);
#endif

template <typename F>
class StateContract : public ::testing::Test {};
TYPED_TEST_SUITE_P(StateContract);

// The values in force, set between blocks as a host outside processing.
template <FormatWithState F>
void holdValues(F& fx, float sens, float outVol) {
  ASSERT_TRUE(fx.start(48000.0));
  ASSERT_TRUE(fx.flush(F::changes({{0, 0, sens}, {0, 1, outVol}})));
  fx.stop();
}

// State saved by one instance loads into another, whose audio then uses the
// values; every refused load leaves the instance exactly as it was.
TYPED_TEST_P(StateContract, RoundTripAndRefusedLoads) {
  static_assert(FormatWithState<TypeParam>);
  TypeParam a;
  ASSERT_TRUE(a.valid());
  holdValues(a, 0.3f, 0.6f);
  EXPECT_EQ(a.value(0), double{0.3f});
  EXPECT_EQ(a.value(1), double{0.6f});
  const std::vector<uint8_t> saved = a.save();
  ASSERT_EQ(saved, stateBytes(0.3f, 0.6f));

  TypeParam b;
  ASSERT_TRUE(b.valid());
  ASSERT_TRUE(b.load(saved, 1, -1));  // a stream handing out one byte per read
  EXPECT_EQ(b.value(0), double{0.3f});
  EXPECT_EQ(b.value(1), double{0.6f});
  EXPECT_EQ(b.save(), saved);

  TypeParam c;
  ASSERT_TRUE(c.valid());
  holdValues(c, 0.8f, 0.2f);
  const std::vector<uint8_t> before = c.save();
  auto unchanged = [&](const std::string& what) {
    EXPECT_EQ(c.save(), before) << what;
    EXPECT_EQ(c.value(0), double{0.8f}) << what;
    EXPECT_EQ(c.value(1), double{0.2f}) << what;
  };
  std::vector<std::vector<uint8_t>> bad = {{},    {saved.begin(), saved.end() - 1}, saved, saved,
                                           saved, std::vector<uint8_t>(16, 0x5a)};
  bad[2].push_back(0);  // one byte too many
  bad[3][4] = 2;        // version 2
  bad[4][0] = 'X';      // not our magic
  for (const auto& bytes : bad) {
    EXPECT_FALSE(c.load(bytes, SIZE_MAX, -1)) << bytes.size() << " bytes";
    unchanged(std::to_string(bytes.size()) + " bytes");
  }
  EXPECT_FALSE(c.load(saved, 4, 8));  // the stream fails half-way
  unchanged("a stream failing half-way");
  // A whole valid block, then the stream fails: the stream's error counts.
  for (size_t chunk : {size_t{16}, size_t{4}, size_t{1}}) {
    EXPECT_FALSE(c.load(saved, chunk, 16)) << "reads of " << chunk;
    unchanged("a stream failing after the block");
  }
  // A block holding a value outside 0..1 (OutVol 5 would boost) is refused.
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  for (const tw::StateValues& v :
       {tw::StateValues{0.5f, 5.0f}, tw::StateValues{0.5f, 1e30f}, tw::StateValues{0.5f, kInf},
        tw::StateValues{0.5f, kNaN}, tw::StateValues{-0.25f, 0.5f}, tw::StateValues{kNaN, 0.5f}}) {
    EXPECT_FALSE(c.load(stateBytes(v.sens, v.outVol), SIZE_MAX, -1)) << v.sens << " " << v.outVol;
    unchanged("values outside the range");
  }

  // The values that came through the state are the ones the audio uses.
  constexpr float kRate = 48000.0f;
  const Stereo input = variedSignal(4000, 9, kRate);
  ASSERT_TRUE(b.start(kRate));
  EXPECT_EQ(firstBitDifference(render(b, input, {512}, {}),
                               renderVst2Session(input, kRate, {{0, 0, 0.3f}, {0, 1, 0.6f}})),
            "");
}

REGISTER_TYPED_TEST_SUITE_P(StateContract, RoundTripAndRefusedLoads);

}  // namespace twtest::contract
