// The CLAP build as our own CLAP host sees it: the format contract
// (tests/contract/FormatContract.h), what it says of itself, its texts, the
// host's reset and blocks without outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/ParameterText.h"
#include "core/Parameters.h"
#include "tests/clap/ClapHost.h"
#include "tests/contract/FormatContract.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Sessions.h"
#include "tests/support/Signals.h"

using namespace twtest::clap;

namespace twtest::contract {
// GoogleTest's macro refers to names generated where the suite was registered, hence the reopened
// namespace. The prefix can be the same twice because the suites differ.
INSTANTIATE_TYPED_TEST_SUITE_P(Clap, FormatContract, clap::ClapFormat);
INSTANTIATE_TYPED_TEST_SUITE_P(Clap, StateContract, clap::ClapFormat);
}  // namespace twtest::contract

namespace {

using twtest::firstBitDifference;
using twtest::renderVst2Session;
using twtest::Stereo;
using twtest::contract::render;

// The buffer has at least one element even for capacity 0, while the plug-in is told the capacity
// as given. A refusal becomes a text of its own, so tests compare both outcomes with the same
// EXPECT_EQ.
std::string textOf(const ClapInstance& fx, uint32_t id, double value, uint32_t capacity = 256) {
  std::vector<char> text(std::max<uint32_t>(capacity, 1), '#');
  if (!fx.params()->valueToText(fx.get(), id, value, text.data(), capacity)) return "<refused>";
  return std::string(text.data());
}

}  // namespace

TEST(ClapEntry, FactoryAndDescriptor) {
  ClapModule& module = sharedModule();
  ASSERT_TRUE(module.factory()) << module.error();
  EXPECT_GE(module.entry()->clapVersion.major, 1u);
  EXPECT_EQ(module.entry()->getFactory("clap.no-such-factory"), nullptr);
  const tw::clap::PluginFactory* f = module.factory();
  ASSERT_EQ(f->getPluginCount(f), 1u);
  EXPECT_EQ(f->getPluginDescriptor(f, 1), nullptr);
  const tw::clap::PluginDescriptor* d = f->getPluginDescriptor(f, 0);
  ASSERT_TRUE(d);
  EXPECT_STREQ(d->id, "net.tarnwhistle.level-convolver");
  EXPECT_STREQ(d->name, "Tarnwhistle");
  EXPECT_STREQ(d->vendor, "Tarnwhistle Audio");
  EXPECT_STREQ(d->version, TW_PROJECT_VERSION);
  std::vector<std::string> features;
  // The feature list has no count; a null pointer ends it.
  for (const char* const* p = d->features; *p; ++p) features.emplace_back(*p);
  EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "filter", "stereo"}));
  // An unknown id and a missing host must each be refused, the latter even with the right id.
  EXPECT_EQ(f->createPlugin(f, testHost(), "net.tarnwhistle.other"), nullptr);
  EXPECT_EQ(f->createPlugin(f, nullptr, d->id), nullptr);
}

TEST(ClapExtensions, PortsParametersLatencyAndTail) {
  ClapInstance fx;
  ASSERT_TRUE(fx);
  const auto* ports = fx.extension<tw::clap::PluginAudioPorts>(tw::clap::kExtAudioPorts);
  ASSERT_TRUE(ports);
  for (bool input : {true, false}) {
    ASSERT_EQ(ports->count(fx.get(), input), 1u);
    tw::clap::AudioPortInfo info{};
    ASSERT_TRUE(ports->get(fx.get(), 0, input, &info));
    EXPECT_EQ(info.channelCount, 2u);
    EXPECT_EQ(info.flags, tw::clap::kAudioPortIsMain);  // and 32-bit samples only
    EXPECT_STREQ(info.portType, "stereo");
    EXPECT_EQ(info.inPlacePair, info.id);  // each side's partner is the other's id
    EXPECT_FALSE(ports->get(fx.get(), 1, input, &info));
  }

  const tw::clap::PluginParams* params = fx.params();
  ASSERT_TRUE(params);
  ASSERT_EQ(params->count(fx.get()), 2u);
  struct Expected {
    uint32_t id;
    const char* name;
    double defaultValue;
  };
  for (const Expected& e : {Expected{0, "Sens", 0.5}, Expected{1, "OutVol", double{0.9f}}}) {
    tw::clap::ParamInfo info{};
    ASSERT_TRUE(params->getInfo(fx.get(), e.id, &info));
    EXPECT_EQ(info.id, e.id);
    EXPECT_STREQ(info.name, e.name);
    EXPECT_STREQ(info.module, "");
    EXPECT_EQ(info.minValue, 0.0);
    EXPECT_EQ(info.maxValue, 1.0);
    // Compares bits, because the default is the float widened to double: 0.9f becomes
    // 0.89999997..., not the double 0.9. A plug-in that reported the decimal value would fail
    // here.
    EXPECT_EQ(std::bit_cast<uint64_t>(info.defaultValue), std::bit_cast<uint64_t>(e.defaultValue));
    EXPECT_EQ(info.flags, tw::clap::kParamIsAutomatable);
    EXPECT_EQ(std::bit_cast<uint64_t>(fx.value(e.id)), std::bit_cast<uint64_t>(e.defaultValue));
  }
  tw::clap::ParamInfo info{};
  EXPECT_FALSE(params->getInfo(fx.get(), 2, &info));
  double v = 0.0;
  EXPECT_FALSE(params->getValue(fx.get(), 2, &v));

  const auto* latency = fx.extension<tw::clap::PluginLatency>(tw::clap::kExtLatency);
  const auto* tail = fx.extension<tw::clap::PluginTail>(tw::clap::kExtTail);
  ASSERT_TRUE(latency && tail);
  // Each output sample of the 100-tap FIR uses the current input and the 99 before it. So nothing
  // is delayed, and the last input can still sound for 99 frames after it.
  EXPECT_EQ(latency->get(fx.get()), 0u);
  EXPECT_EQ(tail->get(fx.get()), 99u);
  EXPECT_NE(fx.extension<void>("clap.gui"), nullptr);  // the editor (tests/gui/)
}

// The texts are the core's display texts and labels, as the VST 2.x build
// shows them; every text read back gives a value that shows the same text.
TEST(ClapParameters, TextsLikeTheCoresAndBack) {
  ClapInstance fx;
  ASSERT_TRUE(fx);
  const float values[] = {0.0f, 0.5f, 0.7f, 0.9f, 1.0f, 1e-7f, 0.123456f, 0.999999f, 0.25f};
  for (uint32_t id : {0u, 1u}) {
    for (float value : values) {
      char display[16] = {};
      tw::formatParameterDisplay(static_cast<int32_t>(id), value, display);
      const std::string expected = std::string(display) + " " + tw::kParameters[id].label;
      const std::string text = textOf(fx, id, value);
      EXPECT_EQ(text, expected) << "param " << id << ", value " << value;
      double back = -1.0;
      ASSERT_TRUE(fx.params()->textToValue(fx.get(), id, text.c_str(), &back)) << text;
      // Texts are compared, not values: the display has fewer digits than a float, so the value
      // read back may differ from the one shown.
      EXPECT_EQ(textOf(fx, id, back), text);
      // The number alone, without the label, reads the same.
      const std::string number = text.substr(0, text.find(' '));
      double alone = -1.0;
      ASSERT_TRUE(fx.params()->textToValue(fx.get(), id, number.c_str(), &alone)) << number;
      EXPECT_EQ(alone, back);
    }
  }
  EXPECT_EQ(textOf(fx, 0, 0.5), "0.500000 Mix");
  EXPECT_EQ(textOf(fx, 1, 0.9f), "-0.91515 dB");
  EXPECT_EQ(textOf(fx, 1, 0.0), "-oo dB");
  // "0.500000 Mix" has 8 + 1 + 3 = 12 characters and needs 13 bytes with its terminator. A
  // capacity of 12 must give a refusal, not a shortened text.
  EXPECT_EQ(textOf(fx, 0, 0.5, 12), "<refused>");  // no room for the NUL
  EXPECT_EQ(textOf(fx, 0, 0.5, 13), "0.500000 Mix");
  EXPECT_EQ(textOf(fx, 2, 0.5), "<refused>");

  struct Typed {
    uint32_t id;
    const char* text;
    double value;  // NaN: refused
  };
  const double refused = std::nan("");
  // Spaces in front and a missing label are accepted, but a label must be the parameter's own.
  // Decibels turn into gain as 10^(dB/20): 0 dB gives 1.0, and -6 dB gives 10^-0.3, about 0.501. 3
  // dB would be about 1.41, above the maximum of 1.0, so it is refused just like 1.5 for "Sens".
  const Typed typed[] = {
      {0, "0.5", double{0.5f}},
      {0, "  0.25 Mix", double{0.25f}},
      {1, "0", 1.0},
      {1, "-6 dB", double{std::pow(10.0f, -0.3f)}},
      {0, "1.5", refused},
      {1, "3 dB", refused},
      {0, "0.5 dB", refused},
      {0, "Huge!", refused},
      {0, "NaN", refused},
      {0, "", refused},
      {1, "-oo Mix", refused},
      {0, "0.5x", refused},
  };
  for (const Typed& t : typed) {
    double v = -1.0;
    const bool ok = fx.params()->textToValue(fx.get(), t.id, t.text, &v);
    // The marker needs isnan, since NaN never compares equal, not even to itself.
    if (std::isnan(t.value)) {
      EXPECT_FALSE(ok) << t.text;
    } else {
      ASSERT_TRUE(ok) << t.text;
      // The tolerance leaves room for rounding in the decibel conversion; the next check is exact.
      EXPECT_NEAR(v, t.value, 1e-6) << t.text;
      EXPECT_EQ(v, double{static_cast<float>(v)}) << t.text;  // a value the plug-in stores as is
    }
  }
}

// The host's reset on the audio thread gives the history of a fresh
// instance, as a new activation does.
TEST(ClapProcessing, ResetOnTheAudioThreadStartsAfresh) {
  const Stereo first = twtest::variedSignal(3000, 3, 96000.0);
  const Stereo second = twtest::variedSignal(3000, 5, 96000.0);
  // The reference is the second signal alone, through the VST 2.x build at the same rate. Samples
  // of the first signal left in the history would alter the first 99 frames, and a leftover
  // envelope could pick other kernel steps.
  const Stereo fresh = renderVst2Session(second, 96000.0f, {});
  ClapFormat fx;
  ASSERT_TRUE(fx.valid());
  ASSERT_TRUE(fx.start(96000.0));
  render(fx, first, {512}, {});
  // Called while the instance is still active and processing; no stop or new activation comes
  // between the two renders.
  fx.fx.get()->reset(fx.fx.get());
  EXPECT_EQ(firstBitDifference(render(fx, second, {300}, {}), fresh), "");
}

// A block without outputs is an error; its events still take effect.
TEST(ClapProcessing, BlockWithoutOutputsIsAnError) {
  ClapInstance fx;
  ASSERT_TRUE(fx);
  ASSERT_TRUE(fx.activate(48000.0));
  ASSERT_TRUE(fx.startProcessing());
  EventList events;
  // Frame 10 lies inside the 64-frame block, and 0.5 differs from the default 0.9f, so the final
  // check can only pass if the event was applied. A float holds 0.5 exactly, which allows an exact
  // comparison.
  events.addParamValue(10, 1, 0.5);
  const tw::clap::Plugin* p = fx.get();
  tw::clap::Process noOutputs{-1, 64, nullptr, nullptr, nullptr, 0, 0, events.input(), nullptr};
  EXPECT_EQ(p->process(p, &noOutputs), tw::clap::kProcessError);
  EXPECT_EQ(fx.value(1), 0.5);
}

#if !defined(_WIN32)
// When memory runs out while an instance is made, the factory gives none.
TEST(ClapEntry, NoInstanceWhenMemoryRunsOut) {
  const tw::clap::PluginFactory* f = sharedModule().factory();
  ASSERT_TRUE(f);
  // The module is loaded and the id fetched before allocations start to fail, so that only
  // createPlugin meets the failure.
  const char* id = f->getPluginDescriptor(f, 0)->id;
  for (long n = 0; n < 4; ++n) {
    twtest::failAllocation(n);
    const tw::clap::Plugin* p = f->createPlugin(f, testHost(), id);
    // Switched off before the checks, because GoogleTest and the later calls may allocate too.
    twtest::failAllocation(-1);
    if (n == 0) {
      // Only the first round demands a null result. In the later ones either outcome is accepted,
      // but an instance that was returned must pass init and activation.
      EXPECT_EQ(p, nullptr);
    }
    if (!p) continue;
    // An instance that was made is a whole one.
    EXPECT_TRUE(p->init(p));
    // This is a raw plug-in pointer without a ClapInstance around it, so the calls are paired by
    // hand: deactivate comes before destroy.
    EXPECT_TRUE(p->activate(p, 48000.0, 1, 512));
    p->deactivate(p);
    p->destroy(p);
  }
}
#endif
