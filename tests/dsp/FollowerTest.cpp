// The level follower: its factors, its envelope rules and the kernel step,
// on the units themselves, the follower loop the audio call runs, and
// through an effect core in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/EffectCore.h"
#include "dsp/LevelFollower.h"
#include "dsp/PowerOfTwo.h"
#include "tests/support/Bits.h"

using twtest::bitsOf;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Correctly rounded 0.5^(1 / (0.25 sr)) and 2^(1 / (0.5 sr)), worked out
// with 300-bit arithmetic. The rows from 11032 on are rates at which one C
// runtime or another is a bit off.
struct FactorCase {
  float rate;
  uint64_t release;
  uint64_t attack;
};
const FactorCase kFactorCases[] = {
    {8000.0f, 0x3feffd294ef59e0a, 0x3ff000b5b859b63d},
    {11025.0f, 0x3feffdf0ab9edce6, 0x3ff00083db75faf8},
    {22050.0f, 0x3feffef851910ef8, 0x3ff00041ed332afe},
    {44100.0f, 0x3fefff7c27b8eb3e, 0x3ff00020f677a125},
    {44100.5f, 0x3fefff7c281ae16a, 0x3ff00020f65f2303},
    {48000.0f, 0x3fefff86de0404bd, 0x3ff0001e48d4f997},
    {96000.0f, 0x3fefffc36ec8b0cd, 0x3ff0000f24635285},
    {192000.0f, 0x3fefffe1b75603f5, 0x3ff00007922fdeb2},
    {384000.0f, 0x3feffff0dba76cdc, 0x3ff00003c9177cb5},
    {11032.0f, 0x3feffdf10144740f, 0x3ff00083c60a83ea},
    {32015.0f, 0x3fefff4a637cd711, 0x3ff0002d67e20fd7},
    {61211.0f, 0x3fefffa102a9b022, 0x3ff00017bf8a7303},
    {99633.0f, 0x3fefffc5a427d059, 0x3ff0000e970a00a7},
    {178082.0f, 0x3fefffdf596e6358, 0x3ff0000829aaa649},
    {8063.0f, 0x3feffd2efc45de61, 0x3ff000b44cd578e1},
    {15069.0f, 0x3feffe7e2ca93f41, 0x3ff00060783e0e73},
    {17003.0f, 0x3feffeaa0e747283, 0x3ff000557f101747},
    // Far outside audio rates: 2^-4 and 2^2 at 1 Hz; 0 and infinity at a
    // thousandth of a hertz; both 1 at the top of the float range.
    {7.0f, 0x3fe588cea3f093be, 0x3ff381147622f886},
    {1.0f, 0x3fb0000000000000, 0x4010000000000000},
    {0.001f, 0x0000000000000000, 0x7ff0000000000000},
    {3e38f, 0x3ff0000000000000, 0x3ff0000000000000},
};

TEST(FollowerFactors, CorrectlyRoundedOnEveryTarget) {
  for (const FactorCase& c : kFactorCases) {
    const tw::FollowerFactors f = tw::followerFactors(c.rate);
    EXPECT_EQ(bitsOf(f.release), c.release) << c.rate;
    EXPECT_EQ(bitsOf(f.attack), c.attack) << c.rate;
  }
}

TEST(FollowerFactors, EveryIntegerRateGivesTheSameBitsOnEveryTarget) {
  // Hash of both factors at every integer rate 8000..384000, taken on Linux
  // (where every one of them was checked against 300-bit arithmetic).
  uint64_t h = 1469598103934665603ull;
  for (int32_t rate = 8000; rate <= 384000; ++rate) {
    const tw::FollowerFactors f = tw::followerFactors(static_cast<float>(rate));
    h = (h ^ bitsOf(f.release)) * 1099511628211ull;
    h = (h ^ bitsOf(f.attack)) * 1099511628211ull;
  }
  EXPECT_EQ(h, 0xC6F6AFF0643104A5ull);
}

TEST(FollowerFactors, PowerOfTwoAtTheEdges) {
  EXPECT_EQ(tw::powerOfTwo(0.0), 1.0);
  EXPECT_EQ(tw::powerOfTwo(-1.0), 0.5);
  EXPECT_EQ(tw::powerOfTwo(1023.0), std::ldexp(1.0, 1023));
  EXPECT_EQ(tw::powerOfTwo(-1022.0), std::ldexp(1.0, -1022));
  EXPECT_EQ(tw::powerOfTwo(-1074.0), std::ldexp(1.0, -1074));  // the smallest subnormal
  EXPECT_EQ(tw::powerOfTwo(-1076.0), 0.0);
  EXPECT_EQ(tw::powerOfTwo(1024.0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(tw::powerOfTwo(-std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_TRUE(std::isnan(tw::powerOfTwo(std::numeric_limits<double>::quiet_NaN())));
  // Just below the overflow threshold the result is finite.
  EXPECT_TRUE(std::isfinite(tw::powerOfTwo(1023.99)));
}

TEST(FollowerFactors, CacheFollowsEveryRateChange) {
  tw::FollowerFactorCache cache(22050.0f);
  for (float rate : {44100.0f, 44100.0f, 48000.0f, 44100.0f, 96000.0f, 96000.0f, 8000.0f}) {
    const tw::FollowerFactors want = tw::followerFactors(rate);
    const tw::FollowerFactors& got = cache.at(rate);
    EXPECT_EQ(bitsOf(got.release), bitsOf(want.release)) << rate;
    EXPECT_EQ(bitsOf(got.attack), bitsOf(want.attack)) << rate;
  }
}

TEST(KernelStep, FromEnvelopeAndSens) {
  struct Case {
    float envelope;
    float sens;
    int32_t step;
  };
  const Case cases[] = {
      {0.0f, 0.5f, 63},   {0.0f, 0.0f, 0},   {0.0f, 1.0f, 127},  {0.25f, 0.5f, 95},
      {1.0f, 0.0f, 127},  {1.0f, 1.0f, 127}, {0.5f, 0.0f, 63},   {0.0f, 0.999f, 126},
      {0.0f, -0.3f, 0},   {0.2f, -0.1f, 12}, {0.0f, -kInf, 0},   {0.0f, kNaN, 0},
      {1.0f, kNaN, 0},    {0.0f, 2.0f, 127}, {0.0f, 1e30f, 127}, {0.0f, kInf, 127},
      {0.0f, 3e38f, 127}, {0.0f, -3e38f, 0}, {0.9f, -0.9f, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tw::kernelStepFor(c.envelope, c.sens), c.step) << c.envelope << " " << c.sens;
  }
}

// The follower loop over whole batches: every frame's envelope follows
// from the one before it, not from the batch's first, and every frame gets
// its own step, gain and window slot.
TEST(FollowFrames, EveryFrameOfABatchFollowsTheFrameBeforeIt) {
  std::atomic<float> rate{48000.0f}, sens{0.25f}, outVol{0.7f};
  const tw::FrameControls controls{rate, sens, outVol};
  tw::FollowerFactorCache factors(44100.0f);
  const tw::FollowerFactors f = tw::followerFactors(48000.0f);
  // Attacks, releases, equal levels, a NaN and full scale, within one call.
  std::vector<float> left, right;
  for (int32_t i = 0; i < 300; ++i) {
    const float x = (i % 37 < 5) ? 0.9f * static_cast<float>(i % 5) / 4.0f : 0.0f;
    left.push_back(i == 150 ? kNaN : x);
    right.push_back(i % 53 == 0 ? 1.0f : -x * 0.5f);
  }
  for (int32_t count : {1, 2, 7, 128, 300}) {
    std::vector<float> windowL(count), windowR(count), gains(count);
    std::vector<int32_t> steps(count);
    const float start = 0.125f;
    const float end = tw::followFrames(
        start, factors, controls, left.data(), right.data(), count,
        {windowL.data() + (count - 1), windowR.data() + (count - 1), steps.data(), gains.data()});
    float e = start;
    for (int32_t j = 0; j < count; ++j) {
      e = tw::nextEnvelope(e, left[j], right[j], f);
      ASSERT_EQ(steps[j], tw::kernelStepFor(e, 0.25f)) << count << " frames, frame " << j;
      ASSERT_EQ(gains[j], 0.7f) << j;
      ASSERT_EQ(bitsOf(windowL[count - 1 - j]), bitsOf(left[j])) << j;
      ASSERT_EQ(bitsOf(windowR[count - 1 - j]), bitsOf(right[j])) << j;
    }
    EXPECT_EQ(bitsOf(end), bitsOf(e)) << count;
  }
}

// An effect core in this process, driven frame by frame through its audio
// call, which runs the follower loop above.
class FollowerInstance : public ::testing::Test {
 protected:
  void SetUp() override { fx = std::make_unique<tw::EffectCore>(); }
  void frame(float left, float right) {
    const float* in[2] = {&left, &right};
    float outL = 0.0f, outR = 0.0f;
    float* out[2] = {&outL, &outR};
    fx->process(in, out, 1, tw::OutputMode::Replace);
  }
  void setRate(float rate) { fx->setSampleRate(rate); }
  float envelope() const { return fx->currentEnvelope(); }
  int32_t step() const { return fx->currentKernelIndex(); }
  std::unique_ptr<tw::EffectCore> fx;
};

TEST_F(FollowerInstance, SilenceKeepsTheEnvelopeAtZero) {
  for (float sens : {0.5f, 0.0f, 1.0f, -0.5f, kNaN}) {
    fx->setParameter(0, sens);
    for (int i = 0; i < 1000; ++i) frame(0.0f, -0.0f);
    EXPECT_EQ(bitsOf(envelope()), 0u);
    EXPECT_EQ(step(), tw::kernelStepFor(0.0f, sens));
  }
}

TEST_F(FollowerInstance, FullScaleAttackIsCappedAtOneThenEqualLevelReleases) {
  const tw::FollowerFactors f = tw::followerFactors(44100.0f);
  fx->setParameter(0, 0.0f);
  frame(1.0f, -1.0f);
  EXPECT_EQ(envelope(), 1.0f);
  EXPECT_EQ(step(), 127);
  frame(1.0f, 1.0f);  // level equals the envelope: release
  EXPECT_EQ(envelope(), static_cast<float>(f.release));
  EXPECT_EQ(step(), 126);
  // Beyond full scale, and infinite, the envelope stops at 1.0 as well.
  for (float big : {4.0f, 3e38f, kInf}) {
    frame(big, 0.0f);
    EXPECT_EQ(envelope(), 1.0f) << big;
  }
  // With any "Sens" in 0..1 the capped envelope selects step 127.
  for (float sens : {0.0f, 0.3f, 1.0f}) {
    fx->setParameter(0, sens);
    frame(kInf, -kInf);
    EXPECT_EQ(step(), 127) << sens;
  }
}

TEST_F(FollowerInstance, OneChannelCountsHalf) {
  const tw::FollowerFactors f = tw::followerFactors(44100.0f);
  fx->setParameter(0, 0.0f);
  frame(0.0f, 1.0f);
  EXPECT_EQ(envelope(), static_cast<float>(0.5 * f.attack));
  EXPECT_EQ(step(), 63);
}

TEST_F(FollowerInstance, SteadyLevelAlternatesBetweenAttackAndRelease) {
  const tw::FollowerFactors f = tw::followerFactors(44100.0f);
  const float attacked = static_cast<float>(0.5 * f.attack);
  const float released = static_cast<float>(static_cast<double>(attacked) * f.release);
  ASSERT_LT(released, 0.5f);
  fx->setParameter(0, 0.0f);
  for (int i = 0; i < 100; ++i) {
    frame(0.5f, 0.5f);
    ASSERT_EQ(envelope(), i % 2 == 0 ? attacked : released) << i;
    ASSERT_EQ(step(), 63) << i;
  }
}

TEST_F(FollowerInstance, NaNLevelReleases) {
  const tw::FollowerFactors f = tw::followerFactors(44100.0f);
  frame(1.0f, 1.0f);
  frame(kNaN, 0.0f);
  EXPECT_EQ(envelope(), static_cast<float>(f.release));
  frame(-kNaN, kInf);
  EXPECT_EQ(envelope(),
            static_cast<float>(static_cast<double>(static_cast<float>(f.release)) * f.release));
}

TEST_F(FollowerInstance, FallFromFullScaleReachesExactlyZeroAfterJustUnderTwentyHalvings) {
  // From 1.0 the envelope halves every quarter second and drops to 0 once
  // it would fall below 1e-6 = 2^-19.93: just under five seconds.
  for (float rate : {44100.0f, 88200.0f}) {
    SetUp();
    setRate(rate);
    frame(1.0f, 1.0f);
    ASSERT_EQ(envelope(), 1.0f);
    int32_t frames = 0;
    float last = 1.0f;
    while (envelope() != 0.0f && frames < 10 * static_cast<int32_t>(rate)) {
      last = envelope();
      frame(0.0f, 0.0f);
      ++frames;
    }
    const double halvings = frames / (rate / 4.0);
    EXPECT_GT(halvings, 19.9) << rate;
    EXPECT_LT(halvings, 19.95) << rate;
    EXPECT_GE(static_cast<double>(last), 1e-6) << rate;
    for (int i = 0; i < 1000; ++i) frame(0.0f, 0.0f);
    EXPECT_EQ(bitsOf(envelope()), 0u) << rate;
  }
}

TEST_F(FollowerInstance, TinyLevelAttacksWithoutFloorThenFallsToZero) {
  const tw::FollowerFactors f = tw::followerFactors(44100.0f);
  frame(1e-7f, 1e-7f);
  EXPECT_EQ(envelope(), static_cast<float>(static_cast<double>(1e-7f) * f.attack));
  frame(1e-7f, 1e-7f);
  EXPECT_EQ(bitsOf(envelope()), 0u);
}

TEST_F(FollowerInstance, NextFrameUsesTheNewRateAndBadRatesAreIgnored) {
  frame(1.0f, 1.0f);
  setRate(88200.0f);
  frame(0.0f, 0.0f);
  const tw::FollowerFactors at88200 = tw::followerFactors(88200.0f);
  float want = static_cast<float>(at88200.release);
  EXPECT_EQ(envelope(), want);
  // None of these is a sample rate: the envelope keeps falling at 88200 Hz.
  for (float bad : {0.0f, -0.0f, -48000.0f, kNaN, kInf, -kInf}) {
    setRate(bad);
    EXPECT_EQ(fx->sampleRate(), 88200.0f) << bad;
    frame(0.0f, 0.0f);
    want = static_cast<float>(static_cast<double>(want) * at88200.release);
    EXPECT_EQ(envelope(), want) << bad;
  }
  setRate(22050.0f);
  frame(0.0f, 0.0f);
  want = static_cast<float>(static_cast<double>(want) * tw::followerFactors(22050.0f).release);
  EXPECT_EQ(envelope(), want);
}

}  // namespace
