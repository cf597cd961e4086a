// The LV2 library in-process, driven as an LV2 host drives it: the format
// contract (tests/contract/FormatContract.h), its one export, shared and
// swapped buffers, and unconnected ports.
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <string>
#include <vector>

#include "lv2/Ports.h"
#include "tests/contract/FormatContract.h"
#include "tests/lv2/Lv2Host.h"
#include "tests/lv2/Lv2TestSupport.h"

using namespace twtest::lv2;

namespace twtest::contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Lv2, FormatContract, lv2::Lv2Format);
// LV2 instances keep no state of their own: the host keeps the control
// ports' values.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StateContract);
}  // namespace twtest::contract

TEST(Lv2Library, ExportsOnePluginUnderItsUri) {
  const Library& library = sharedLibrary();
  ASSERT_TRUE(library.module.loaded()) << library.module.error();
  ASSERT_NE(library.first, nullptr);
  EXPECT_STREQ(library.first->URI, TW_LV2_URI);
  EXPECT_EQ(library.second, nullptr);
  EXPECT_EQ(library.first->extension_data("http://lv2plug.in/ns/ext/state#interface"), nullptr);
}

TEST(Lv2Render, SharedInputAndOutputBuffersGiveTheSameOutput) {
  const Stereo input = testSignal(6000, 48000.0);
  const std::vector<uint32_t> blocks = {100, 1, 333};
  const std::vector<Controls> controls = {{0.1f, 0.8f}, {0.6f, 1.0f}};
  const Stereo expected = renderVst(input, 48000.0f, blocks, controls);
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "each output on the other channel's input" : "in place");
    Lv2Instance plugin(48000.0);
    ASSERT_TRUE(plugin);
    plugin.activate();
    // Two buffers hold the input, and the outputs are written into them.
    std::vector<float> a = input.left;
    std::vector<float> b = input.right;
    if (swapped) {
      plugin.renderInto(input.frames(), {a.data(), b.data()}, {b.data(), a.data()}, blocks,
                        controls);
    } else {
      plugin.renderInto(input.frames(), {a.data(), b.data()}, {a.data(), b.data()}, blocks,
                        controls);
    }
    const Stereo buffers = swapped ? Stereo{b, a} : Stereo{a, b};
    EXPECT_TRUE(sameBits(expected, buffers));
  }
}

TEST(Lv2Render, UnconnectedPortsAreSurvivedAndLeaveTheStateAlone) {
  const Stereo input = testSignal(3000, 44100.0);
  const Stereo expected = renderVst(input, 44100.0f, {256}, {});
  for (uint32_t missing :
       {tw::lv2::kPortInL, tw::lv2::kPortInR, tw::lv2::kPortOutL, tw::lv2::kPortOutR}) {
    SCOPED_TRACE("port " + std::to_string(missing) + " unconnected");
    Lv2Instance plugin(44100.0);
    ASSERT_TRUE(plugin);
    plugin.activate();
    Stereo in = input;
    std::vector<float> outL(512, kSentinel), outR(512, kSentinel);
    plugin.connect(tw::lv2::kPortInL, in.left.data());
    plugin.connect(tw::lv2::kPortInR, in.right.data());
    plugin.connect(tw::lv2::kPortOutL, outL.data());
    plugin.connect(tw::lv2::kPortOutR, outR.data());
    plugin.connect(missing, nullptr);
    plugin.run(512);
    // Connected outputs carry silence; a buffer the plug-in was not given
    // keeps what the host left in it.
    const std::vector<float> silence(512, 0.0f), untouched(512, kSentinel);
    EXPECT_EQ(outL, missing == tw::lv2::kPortOutL ? untouched : silence);
    EXPECT_EQ(outR, missing == tw::lv2::kPortOutR ? untouched : silence);
    // Connected again, it renders as a fresh instance with the control
    // ports' defaults (they were never connected either).
    EXPECT_TRUE(sameBits(expected, plugin.render(input, {256}, {})));
  }
}
