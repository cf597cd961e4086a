// The LV2 library in-process, driven as an LV2 host drives it: the format
// contract (tests/contract/FormatContract.h), its one export, shared and
// swapped buffers, unconnected ports, and the meter ports.
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/EffectCore.h"
#include "core/Meters.h"
#include "lv2/Ports.h"
#include "tests/contract/FormatContract.h"
#include "tests/lv2/Lv2Host.h"
#include "tests/lv2/Lv2TestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Bits.h"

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

// After every run the meter ports hold what the block did, as the core run
// on its own over the same blocks publishes it, in the meters' units and
// ranges; a run without frames and an unconnected meter port change nothing
// of that, and no run allocates.
TEST(Lv2Meters, PortsHoldWhatTheLatestBlockDid) {
  constexpr double kRate = 48000.0;
  Stereo in = testSignal(20000, kRate);
  in.append(twtest::loudThenSilent(91, 2000, 300000));  // 6 s: to the floor
  Stereo out = in;
  Lv2Instance plugin(kRate);
  ASSERT_TRUE(plugin);
  plugin.activate();
  tw::EffectCore core;
  core.setSampleRate(static_cast<float>(kRate));
  constexpr float kUntouched = 777.0f;
  std::array<float, tw::kNumMeters> ports;
  ports.fill(kUntouched);
  for (int32_t m = 0; m < tw::kNumMeters; ++m) {
    // The out peak left unconnected until half way.
    plugin.connect(tw::lv2::kFirstMeterPort + m, m == tw::kMeterOutPeak ? nullptr : &ports[m]);
  }
  const uint32_t kBlocks[] = {256, 1, 0, 1000, 37, 4096};
  uint32_t done = 0;
  for (size_t k = 0; done < static_cast<uint32_t>(in.frames()); ++k) {
    if (done > static_cast<uint32_t>(in.frames()) / 2) {
      plugin.connect(tw::lv2::kPortOutPeak, &ports[tw::kMeterOutPeak]);
    }
    const uint32_t n = std::min(kBlocks[k % std::size(kBlocks)], in.frames() - done);
    plugin.connect(tw::lv2::kPortInL, in.left.data() + done);
    plugin.connect(tw::lv2::kPortInR, in.right.data() + done);
    plugin.connect(tw::lv2::kPortOutL, out.left.data() + done);
    plugin.connect(tw::lv2::kPortOutR, out.right.data() + done);
    const long before = twtest::allocationCount();
    plugin.run(n);
    ASSERT_EQ(twtest::allocationCount(), before) << "the run allocated";
    const float* inputs[2] = {in.left.data() + done, in.right.data() + done};
    float* outputs[2] = {out.left.data() + done, out.right.data() + done};
    std::vector<float> scratchL(n), scratchR(n);
    float* scratch[2] = {scratchL.data(), scratchR.data()};
    core.process(inputs, n > 0 ? scratch : outputs, static_cast<int32_t>(n),
                 tw::OutputMode::Replace);
    const tw::LiveSnapshot live = core.live();
    for (int32_t m = 0; m < tw::kNumMeters; ++m) {
      SCOPED_TRACE(std::string(tw::meterParameter(m).lv2Symbol) + " after block " +
                   std::to_string(k));
      if (m == tw::kMeterOutPeak && done <= static_cast<uint32_t>(in.frames()) / 2) {
        ASSERT_EQ(ports[m], kUntouched);
        continue;
      }
      const float value = ports[m];
      ASSERT_EQ(twtest::bitsOf(value), twtest::bitsOf(tw::meterValue(live, m))) << value;
      ASSERT_GE(value, tw::meterParameter(m).minValue);
      ASSERT_LE(value, tw::meterParameter(m).maxValue);
      if (tw::meterParameter(m).flags & tw::kParamInteger) {
        ASSERT_EQ(value, std::floor(value));
      }
    }
    done += n;
  }
  // The silent end: the envelope has fallen to the floor and the steps to
  // the one "Sens" alone picks.
  EXPECT_EQ(ports[tw::kMeterLevel], -120.0f);
  EXPECT_EQ(ports[tw::kMeterInPeak], -120.0f);
  EXPECT_EQ(ports[tw::kMeterStep], 63.0f);
  EXPECT_EQ(ports[tw::kMeterStepLow], 63.0f);
}
