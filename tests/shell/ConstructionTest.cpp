// The instance in-process: construction order results, and main's answer
// when an allocation fails (the counting operator new fails one on request).
#include <gtest/gtest.h>

#include "tests/support/AllocationCounter.h"
#include "tests/support/TestHost.h"
#include "vst2/Plugin.h"

TEST(Construction, FreshStateAfterConstructor) {
  tw::LevelConvolver fx(&twtest::testHostCallback);
  ASSERT_TRUE(fx.isValid());
  EXPECT_EQ(fx.core().currentEnvelope(), 0.0f);
  EXPECT_EQ(fx.core().currentWritePos(), 0);
  EXPECT_EQ(fx.getSampleRate(), 44100.0f);
  EXPECT_EQ(fx.getBlockSize(), 1024);
}

TEST(Construction, EveryFailedAllocationGivesNullFromMain) {
  // Count the allocations of one successful construction, then fail each.
  const long start = twtest::allocationCount();
  vst2::AEffect* fx = tw::createEffect(&twtest::testHostCallback);
  ASSERT_NE(fx, nullptr);
  const long needed = twtest::allocationCount() - start;
  fx->dispatcher(fx, vst2::effClose, 0, 0, nullptr, 0.0f);
  ASSERT_GE(needed, 2);  // the instance and its history
  for (long n = 0; n < needed; ++n) {
    twtest::failAllocation(n);
    EXPECT_EQ(tw::createEffect(&twtest::testHostCallback), nullptr) << "failing allocation " << n;
    twtest::failAllocation(-1);
  }
}
