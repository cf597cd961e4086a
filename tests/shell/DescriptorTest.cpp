// What a host sees when it loads the plug-in: entry points, descriptor values,
// independent instances, and the unusable-host answer.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/TestHost.h"

using namespace twtest;

// Checks the module through its exported entry points and the descriptor they return. Most tests
// create an Instance, then read its fields or send it requests. The tests of the version query
// declare a VersionAnswer first, because the plug-in asks the host while the entry call is
// running.
TEST(Descriptor, ModuleLoadsAndExportsBothEntryNames) {
  ASSERT_TRUE(sharedPlugin().loaded()) << sharedPlugin().error();
  EXPECT_NE(sharedPlugin().mainEntry(), nullptr);
#if !defined(_WIN32) || defined(_WIN64)
  EXPECT_NE(sharedPlugin().entry("VSTPluginMain"), nullptr);
#endif
}

TEST(Descriptor, FreshInstanceReportsItsConfiguration) {
  Instance fx;
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx->magic, 0x56737450);
  EXPECT_EQ(fx->numPrograms, 1);
  EXPECT_EQ(fx->numParams, 2);
  EXPECT_EQ(fx->numInputs, 2);
  EXPECT_EQ(fx->numOutputs, 2);
  EXPECT_EQ(fx->flags, 24);  // can mono, can replace, nothing else
  EXPECT_EQ(fx->initialDelay, 0);
  EXPECT_EQ(fx->ioRatio, 1.0f);
  // The four characters are packed with the first in the highest byte, giving 0x54524E57.
  EXPECT_EQ(fx->uniqueID, ('T' << 24) | ('R' << 16) | ('N' << 8) | 'W');
  EXPECT_EQ(fx->version, 1);
  EXPECT_EQ(fx->resvd1, 0);
  EXPECT_EQ(fx->resvd2, 0);
  EXPECT_NE(fx->object, nullptr);
  EXPECT_NE(fx->dispatcher, nullptr);
  EXPECT_NE(fx->process, nullptr);
  EXPECT_NE(fx->processReplacing, nullptr);
  EXPECT_NE(fx->setParameter, nullptr);
  EXPECT_NE(fx->getParameter, nullptr);
  EXPECT_EQ(fx->processDoubleReplacing, nullptr);
  EXPECT_EQ(fx.programName(), "Tarnwhistle");
  EXPECT_EQ(fx->getParameter(fx.get(), 0), 0.5f);
  EXPECT_EQ(fx->getParameter(fx.get(), 1), 0.9f);
}

TEST(Descriptor, UnusableHostGetsNoInstance) {
  VersionAnswer zero(0);
  // The callback counter is shared by the tests, so only the difference across this one entry call
  // is meaningful.
  const int callsBefore = gHostCallbackCalls.load();
  EXPECT_EQ(sharedPlugin().mainEntry()(&testHostCallback), nullptr);
  EXPECT_EQ(gHostCallbackCalls.load(), callsBefore + 1);  // exactly the version query
}

TEST(Descriptor, SmallNonZeroVersionAnswerIsUsable) {
  VersionAnswer two(2);  // some scanners answer the version query with 2
  Instance fx;
  EXPECT_TRUE(fx);
}

TEST(Descriptor, EachCallMakesAnIndependentInstance) {
  Instance a;
  Instance b;
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(a->object, b->object);
  char name[32] = "Other";
  // Only a is changed; b must keep its initial name and parameter, which would fail if the two
  // shared state.
  a.dispatch(tw::vst2::effSetProgramName, 0, 0, name);
  a->setParameter(a.get(), 0, 0.25f);
  EXPECT_EQ(a.programName(), "Other");
  EXPECT_EQ(b.programName(), "Tarnwhistle");
  EXPECT_EQ(b->getParameter(b.get(), 0), 0.5f);
}

TEST(Descriptor, HostMayUseReservedFieldAndSkipOpen) {
  Instance fx;
  // Both fields belong to the host, so overwriting them must not stop later requests from finding
  // the instance. No effOpen is sent before those requests.
  fx->resvd1 = static_cast<intptr_t>(0x5a5a5a5a);  // hosts store their own data here
  fx->user = &fx;
  EXPECT_EQ(fx.programName(), "Tarnwhistle");
  EXPECT_EQ(fx.dispatch(tw::vst2::effGetVstVersion), 2400);
}
