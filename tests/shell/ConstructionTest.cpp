// The instance in-process: construction order results, and main's answer
// when an allocation fails (the counting operator new fails one on request).
#include <gtest/gtest.h>

#include <limits>

#include "tests/support/AllocationCounter.h"
#include "tests/support/TestHost.h"
#include "vst2/Plugin.h"

TEST(Construction, FreshStateAfterConstructor) {
  tw::vst2::LevelConvolver fx(&twtest::testHostCallback);
  ASSERT_TRUE(fx.isValid());
  EXPECT_EQ(fx.effectCore().currentEnvelope(), 0.0f);
  EXPECT_EQ(fx.getSampleRate(), 44100.0f);
}

TEST(Construction, EveryFailedAllocationGivesNullFromMain) {
  // Count the allocations of one successful construction, then fail each.
  const long start = twtest::allocationCount();
  tw::vst2::AEffect* fx = tw::vst2::createEffect(&twtest::testHostCallback);
  ASSERT_NE(fx, nullptr);
  const long needed = twtest::allocationCount() - start;
  fx->dispatcher(fx, tw::vst2::effClose, 0, 0, nullptr, 0.0f);
  ASSERT_GE(needed, 2);  // the instance and its history
  for (long n = 0; n < needed; ++n) {
    twtest::failAllocation(n);
    EXPECT_EQ(tw::vst2::createEffect(&twtest::testHostCallback), nullptr)
        << "failing allocation " << n;
    twtest::failAllocation(-1);
  }
}

// The host's sample rate reaches the core, which keeps the one copy its
// audio reads; what the adapter reports is that copy. Rates that are not
// finite and positive leave it as it was.
TEST(Construction, TheHostsSampleRateIsTheCores) {
  tw::vst2::LevelConvolver fx(&twtest::testHostCallback);
  ASSERT_TRUE(fx.isValid());
  tw::vst2::AEffect* e = fx.getAeffect();
  e->dispatcher(e, tw::vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
  EXPECT_EQ(fx.effectCore().sampleRate(), 48000.0f);
  EXPECT_EQ(fx.getSampleRate(), 48000.0f);
  for (float bad : {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()}) {
    e->dispatcher(e, tw::vst2::effSetSampleRate, 0, 0, nullptr, bad);
    EXPECT_EQ(fx.effectCore().sampleRate(), 48000.0f) << bad;
    EXPECT_EQ(fx.getSampleRate(), 48000.0f) << bad;
  }
}
