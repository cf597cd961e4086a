// The LV2 library in-process, driven as an LV2 host drives it: its output
// against the VST 2.x build's for the same input, control values and block
// boundaries, shared buffers, unconnected ports, reactivation, rates it
// refuses, no allocation while running, and the meter ports.
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "core/EffectCore.h"
#include "core/Meters.h"
#include "lv2/Ports.h"
#include "tests/lv2/Lv2TestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Bits.h"
#include "tests/support/LoadedModule.h"

using namespace twtest::lv2;
using tw::lv2::Port;

namespace {

constexpr float kSentinel = 1234.5f;  // in every output buffer before a run

class Library {
 public:
  Library() : module(TW_LV2_LIBRARY) {
    using Entry = const LV2_Descriptor* (*)(uint32_t);
    if (auto entry = reinterpret_cast<Entry>(module.symbol("lv2_descriptor"))) {
      first = entry(0);
      second = entry(1);
    }
  }
  twtest::LoadedModule module;
  const LV2_Descriptor* first = nullptr;
  const LV2_Descriptor* second = nullptr;
};

const LV2_Descriptor* descriptor() {
  static Library library;
  return library.first;
}

// One plug-in instance, with the host's buffers.
class Plugin {
 public:
  explicit Plugin(double rate) {
    static const LV2_Feature* const kNoFeatures[] = {nullptr};
    d = descriptor();
    if (d) handle = d->instantiate(d, rate, TW_LV2_BUNDLE, kNoFeatures);
  }
  ~Plugin() {
    if (!handle) return;
    if (active) d->deactivate(handle);
    d->cleanup(handle);
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  explicit operator bool() const { return handle != nullptr; }
  void connect(uint32_t port, void* data) { d->connect_port(handle, port, data); }
  void activate() {
    d->activate(handle);
    active = true;
  }
  void deactivate() {
    d->deactivate(handle);
    active = false;
  }
  void run(uint32_t frames) { d->run(handle, frames); }

  // Runs input through separate output buffers in the given blocks, with
  // the controls set before each block as renderVst sets them.
  Stereo render(const Stereo& input, const std::vector<uint32_t>& blocks,
                const std::vector<Controls>& controls) {
    Stereo in = input;
    Stereo out{std::vector<float>(in.frames(), kSentinel),
               std::vector<float>(in.frames(), kSentinel)};
    renderInto(in.frames(), {in.left.data(), in.right.data()}, {out.left.data(), out.right.data()},
               blocks, controls);
    return out;
  }

  // The same with the host's own buffers, which may be shared.
  void renderInto(size_t length, std::array<float*, 2> in, std::array<float*, 2> out,
                  const std::vector<uint32_t>& blocks, const std::vector<Controls>& controls) {
    float sens = 0.0f;
    float outVol = 0.0f;
    if (!controls.empty()) {
      connect(tw::lv2::kPortSens, &sens);
      connect(tw::lv2::kPortOutVol, &outVol);
    }
    size_t done = 0;
    for (size_t k = 0; done < length; ++k) {
      if (!controls.empty()) {
        sens = controls[k % controls.size()].sens;
        outVol = controls[k % controls.size()].outVol;
      }
      const size_t frames = std::min<size_t>(blocks[k % blocks.size()], length - done);
      connect(tw::lv2::kPortInL, in[0] + done);
      connect(tw::lv2::kPortInR, in[1] + done);
      connect(tw::lv2::kPortOutL, out[0] + done);
      connect(tw::lv2::kPortOutR, out[1] + done);
      run(static_cast<uint32_t>(frames));
      done += frames;
    }
  }

 private:
  const LV2_Descriptor* d = nullptr;
  LV2_Handle handle = nullptr;
  bool active = false;
};

}  // namespace

TEST(Lv2Library, ExportsOnePluginUnderItsUri) {
  static Library library;
  ASSERT_TRUE(library.module.loaded()) << library.module.error();
  ASSERT_NE(library.first, nullptr);
  EXPECT_STREQ(library.first->URI, TW_LV2_URI);
  EXPECT_EQ(library.second, nullptr);
  EXPECT_EQ(library.first->extension_data("http://lv2plug.in/ns/ext/state#interface"), nullptr);
}

TEST(Lv2Render, EqualsTheVstBuildBitForBit) {
  struct Case {
    const char* what;
    double rate;
    std::vector<uint32_t> blocks;
    std::vector<Controls> controls;  // per block, repeating; empty: port defaults
  };
  const std::vector<Case> cases = {
      {"default controls, one block", 44100.0, {1u << 20}, {}},
      {"frame by frame at 48000", 48000.0, {1}, {{0.0f, 1.0f}}},
      {"irregular blocks with empty ones at 96000",
       96000.0,
       {0, 1, 7, 128, 333, 0, 4096},
       {{0.5f, 0.9f}}},
      {"controls changing between blocks",
       44100.0,
       {64, 250, 17},
       {{0.0f, 1.0f}, {1.0f, 0.25f}, {0.2f, 0.7f}, {0.75f, 0.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Stereo input = testSignal(20000, c.rate);
    const Stereo expected = renderVst(input, static_cast<float>(c.rate), c.blocks, c.controls);
    Plugin plugin(c.rate);
    ASSERT_TRUE(plugin);
    plugin.activate();
    EXPECT_TRUE(sameBits(expected, plugin.render(input, c.blocks, c.controls)));
  }
}

// The control ports' declared range is 0..1: a value outside it acts as
// the nearer end (OutVol 2 does not boost), and a NaN leaves the value the
// previous run read. The sound is the VST 2.x build's at the values held.
TEST(Lv2Render, ControlsOutsideTheirRangeHoldTheNearerEndAndNaNChangesNothing) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  // Block by block, repeating: what the ports hold and what the effect uses.
  const std::vector<Controls> sent = {{1.5f, 2.0f}, {-0.25f, -1.0f}, {0.3f, 1e30f},
                                      {kNaN, kNaN}, {kInf, -kInf},   {0.6f, kNaN}};
  const std::vector<Controls> held = {{1.0f, 1.0f}, {0.0f, 0.0f}, {0.3f, 1.0f},
                                      {0.3f, 1.0f}, {1.0f, 0.0f}, {0.6f, 0.0f}};
  constexpr double kRate = 22050.0;
  const Stereo input = testSignal(20000, kRate);
  Plugin plugin(kRate);
  ASSERT_TRUE(plugin);
  plugin.activate();
  EXPECT_TRUE(sameBits(renderVst(input, static_cast<float>(kRate), {512}, held),
                       plugin.render(input, {512}, sent)));
}

TEST(Lv2Render, SharedInputAndOutputBuffersGiveTheSameOutput) {
  const Stereo input = testSignal(6000, 48000.0);
  const std::vector<uint32_t> blocks = {100, 1, 333};
  const std::vector<Controls> controls = {{0.1f, 0.8f}, {0.6f, 1.0f}};
  const Stereo expected = renderVst(input, 48000.0f, blocks, controls);
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "each output on the other channel's input" : "in place");
    Plugin plugin(48000.0);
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
    Plugin plugin(44100.0);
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

TEST(Lv2Render, ReactivationStartsFromAFreshHistory) {
  const Stereo first = testSignal(8000, 44100.0);
  const Stereo second = testSignal(4000, 44100.0);
  const Stereo fresh = renderVst(second, 44100.0f, {512}, {});
  Plugin plugin(44100.0);
  ASSERT_TRUE(plugin);
  plugin.activate();
  plugin.render(first, {512}, {});
  // Still active, the history of the first signal shapes the second one:
  // without this difference the test below could not fail.
  Plugin continued(44100.0);
  ASSERT_TRUE(continued);
  continued.activate();
  continued.render(first, {512}, {});
  ASSERT_FALSE(sameBits(fresh, continued.render(second, {512}, {})));

  plugin.deactivate();
  plugin.activate();
  EXPECT_TRUE(sameBits(fresh, plugin.render(second, {512}, {})));
}

TEST(Lv2Render, RunningAllocatesNothing) {
  const Stereo input = testSignal(4000, 44100.0);
  const long beforeInstance = twtest::allocationCount();
  Plugin plugin(44100.0);
  ASSERT_TRUE(plugin);
  // The counter sees the library's allocations: creating the instance makes some.
  ASSERT_GT(twtest::allocationCount(), beforeInstance);
  plugin.activate();
  Stereo in = input;
  Stereo out = input;
  const std::vector<uint32_t> blocks = {0, 1, 63, 1024};
  const std::vector<Controls> controls = {{0.2f, 0.5f}, {0.9f, 1.0f}};
  std::array<float, tw::kNumMeters> meters{};
  for (int32_t m = 0; m < tw::kNumMeters; ++m)
    plugin.connect(tw::lv2::kFirstMeterPort + m, &meters[m]);
  const long before = twtest::allocationCount();
  plugin.renderInto(in.frames(), {in.left.data(), in.right.data()},
                    {out.left.data(), out.right.data()}, blocks, controls);
  EXPECT_EQ(twtest::allocationCount(), before);
  EXPECT_GT(meters[tw::kMeterLevel], tw::meterParameter(tw::kMeterLevel).minValue);
}

// After every run the meter ports hold what the block did, as the core run
// on its own over the same blocks publishes it, in the meters' units and
// ranges; a run without frames and an unconnected meter port change nothing
// of that.
TEST(Lv2Meters, PortsHoldWhatTheLatestBlockDid) {
  constexpr double kRate = 48000.0;
  Stereo in = testSignal(20000, kRate);
  in.append(twtest::loudThenSilent(91, 2000, 300000));  // 6 s: to the floor
  Stereo out = in;
  Plugin plugin(kRate);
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
    plugin.run(n);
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

TEST(Lv2Instantiate, RefusesRatesTheEffectCannotRunAt) {
  for (double rate :
       {0.0, -44100.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
    SCOPED_TRACE(rate);
    EXPECT_FALSE(Plugin(rate));
  }
  EXPECT_TRUE(Plugin(8000.0));
}
