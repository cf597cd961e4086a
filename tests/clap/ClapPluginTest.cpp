// The CLAP build as our own CLAP host sees it: what it says of itself, its
// output against the VST 2.x build with parameter changes inside blocks,
// reactivation, and its state across instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/ParameterText.h"
#include "core/Parameters.h"
#include "core/StateFormat.h"
#include "tests/clap/ClapHost.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Random.h"
#include "tests/support/Sessions.h"
#include "tests/support/Signals.h"
#include "tests/support/TestHost.h"

using namespace twtest::clap;

namespace {

using twtest::Stereo;

// The shared buffer's length as a size, for the block arithmetic below.
size_t framesOf(const Stereo& s) { return s.left.size(); }

Stereo silence(size_t frames) { return twtest::constant(static_cast<int32_t>(frames), 0.0f, 0.0f); }

using Change = twtest::ParamChange;
using twtest::firstBitDifference;
using twtest::renderVst2Session;

// The CLAP build's output in blocks of the listed sizes (repeated), each
// change sent as an event at its frame inside its block. Extra events that
// the plug-in must ignore go along in every block. inPlace: the output
// buffers are the input buffers.
Stereo renderClap(ClapInstance& fx, const Stereo& input, const std::vector<uint32_t>& blocks,
                  const std::vector<Change>& changes, bool inPlace = false) {
  Stereo work = input;
  Stereo out = silence(inPlace ? 0 : framesOf(input));
  size_t done = 0;
  size_t next = 0;
  for (size_t k = 0; done < framesOf(input); ++k) {
    const auto frames =
        static_cast<uint32_t>(std::min<size_t>(blocks[k % blocks.size()], framesOf(input) - done));
    EventList events;
    events.addOther(0, tw::clap::kEventNoteOn);
    while (next < changes.size() && changes[next].frame < done + frames) {
      const auto at = static_cast<uint32_t>(changes[next].frame - done);
      events.addParamValue(at, changes[next].param, changes[next].value);
      events.addParamValue(at, 7, 0.25);                   // no such parameter
      events.addOther(at, tw::clap::kEventParamValue, 1);  // another event space
      ++next;
    }
    float* in[2] = {work.left.data() + done, work.right.data() + done};
    float* o[2] = {out.left.data() + done, out.right.data() + done};
    EXPECT_EQ(fx.process(in, inPlace ? in : o, frames, events), tw::clap::kProcessContinue);
    done += frames;
  }
  return inPlace ? work : out;
}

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
  for (const char* const* p = d->features; *p; ++p) features.emplace_back(*p);
  EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "stereo"}));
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
  EXPECT_EQ(textOf(fx, 0, 0.5, 12), "<refused>");  // no room for the NUL
  EXPECT_EQ(textOf(fx, 0, 0.5, 13), "0.500000 Mix");
  EXPECT_EQ(textOf(fx, 2, 0.5), "<refused>");

  struct Typed {
    uint32_t id;
    const char* text;
    double value;  // NaN: refused
  };
  const double refused = std::nan("");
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
    if (std::isnan(t.value)) {
      EXPECT_FALSE(ok) << t.text;
    } else {
      ASSERT_TRUE(ok) << t.text;
      EXPECT_NEAR(v, t.value, 1e-6) << t.text;
      EXPECT_EQ(v, double{static_cast<float>(v)}) << t.text;  // a value the plug-in stores as is
    }
  }
}

// Parameter events inside blocks take effect at their frame: the output
// The parameters' declared range is 0..1: a value outside it, in an event
// inside a block or through flush, holds as the nearer end (OutVol 5 does
// not boost), and a NaN changes nothing. The sound is the VST 2.x build's
// at the values held.
TEST(ClapParameters, ValuesOutsideTheRangeHoldTheNearerEndAndNaNChangesNothing) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    double sent;
    float held;
  };
  const Case cases[] = {{0.25, 0.25f}, {5.0, 1.0f},    {kNaN, 1.0f},  {-0.5, 0.0f},
                        {1e30, 1.0f},  {-kInf, 0.0f},  {kInf, 1.0f},  {1e300, 1.0f},
                        {kNaN, 1.0f},  {-1e300, 0.0f}, {0.75, 0.75f}, {1.0000001, 1.0f}};
  ClapInstance fx;
  ASSERT_TRUE(fx);
  for (uint32_t id : {0u, 1u}) {
    for (const Case& c : cases) {
      EventList events;
      events.addParamValue(0, id, c.sent);
      fx.params()->flush(fx.get(), events.input(), nullptr);
      EXPECT_EQ(fx.value(id), double{c.held}) << "param " << id << ", sent " << c.sent;
    }
  }

  constexpr float kRate = 44100.0f;
  const Stereo input = twtest::variedSignal(8000, 21, kRate);
  std::vector<Change> sent;
  std::vector<Change> held;
  for (size_t k = 0; k < std::size(cases); ++k) {  // OutVol, frame by frame of the table
    const size_t frame = 300 + 600 * k;
    sent.push_back({frame, 1, static_cast<float>(cases[k].sent)});
    held.push_back({frame, 1, cases[k].held});
  }
  ClapInstance playing;
  ASSERT_TRUE(playing);
  ASSERT_TRUE(playing.activate(kRate));
  ASSERT_TRUE(playing.startProcessing());
  EXPECT_EQ(firstBitDifference(renderClap(playing, input, {256}, sent),
                               renderVst2Session(input, kRate, held)),
            "");
}

// equals the VST 2.x build's with its blocks cut at the same frames, for
// every block pattern, also in place.
TEST(ClapProcessing, EventsInsideBlocksLikeTheVstBuild) {
  constexpr float kRate = 48000.0f;
  const Stereo input = twtest::variedSignal(20000, 7, kRate);
  std::vector<Change> changes = twtest::randomParamChanges(framesOf(input), 11, 60);
  // The edges: the first and last frame, both parameters at one frame, and
  // a change of the same parameter twice at one frame.
  changes.insert(changes.begin(), {{0, 0, 0.9f}, {0, 1, 0.4f}});
  changes.push_back({framesOf(input) - 1, 1, 0.2f});
  changes.push_back({framesOf(input) - 1, 1, 0.8f});
  const Stereo expected = renderVst2Session(input, kRate, changes);

  struct Case {
    const char* name;
    std::vector<uint32_t> blocks;
    bool inPlace;
  };
  const Case cases[] = {
      {"blocks of 512", {512}, false},
      {"one frame at a time", {1}, false},
      {"varied blocks", {37, 1, 4096, 100, 7, 999}, false},
      {"in place", {256, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClapInstance fx;
    ASSERT_TRUE(fx);
    ASSERT_TRUE(fx.activate(kRate));
    ASSERT_TRUE(fx.startProcessing());
    EXPECT_EQ(firstBitDifference(renderClap(fx, input, c.blocks, changes, c.inPlace), expected),
              "");
    // The last values sent are the values now held.
    EXPECT_EQ(fx.value(1), double{0.8f});
  }
}

// A reactivated instance starts from a fresh history, at the new rate; a
// rate the effect cannot run at is refused.
TEST(ClapProcessing, ReactivationStartsAfresh) {
  const Stereo first = twtest::variedSignal(3000, 3, 44100.0);
  const Stereo second = twtest::variedSignal(3000, 5, 96000.0);
  ClapInstance fx;
  ASSERT_TRUE(fx);
  for (double bad : {0.0, -48000.0, std::nan(""), HUGE_VAL}) EXPECT_FALSE(fx.activate(bad));
  ASSERT_TRUE(fx.activate(44100.0));
  ASSERT_TRUE(fx.startProcessing());
  EXPECT_EQ(
      firstBitDifference(renderClap(fx, first, {512}, {}), renderVst2Session(first, 44100.0f, {})),
      "");
  fx.stopProcessing();
  fx.deactivate();
  ASSERT_TRUE(fx.activate(96000.0));
  ASSERT_TRUE(fx.startProcessing());
  EXPECT_EQ(firstBitDifference(renderClap(fx, second, {512}, {}),
                               renderVst2Session(second, 96000.0f, {})),
            "");
  // The host's reset on the audio thread does the same.
  fx.get()->reset(fx.get());
  EXPECT_EQ(firstBitDifference(renderClap(fx, second, {300}, {}),
                               renderVst2Session(second, 96000.0f, {})),
            "");
}

// A block the host sends without input buffers gives silence, applies its
// events and leaves the history alone; one without outputs is an error.
TEST(ClapProcessing, BlockWithoutInputsGivesSilence) {
  constexpr float kRate = 48000.0f;
  const Stereo input = twtest::variedSignal(4000, 21, kRate);
  const Stereo expected = renderVst2Session(input, kRate, {{2000, 1, 0.5f}});
  ClapInstance fx;
  ASSERT_TRUE(fx);
  ASSERT_TRUE(fx.activate(kRate));
  ASSERT_TRUE(fx.startProcessing());
  Stereo first = silence(2000), rest = silence(2000);
  std::copy_n(input.left.begin(), 2000, first.left.begin());
  std::copy_n(input.right.begin(), 2000, first.right.begin());
  std::copy(input.left.begin() + 2000, input.left.end(), rest.left.begin());
  std::copy(input.right.begin() + 2000, input.right.end(), rest.right.begin());
  Stereo got = renderClap(fx, first, {512}, {});

  std::vector<float> l(64, 1.0f), r(64, 1.0f);
  float* outs[2] = {l.data(), r.data()};
  tw::clap::AudioBuffer out{outs, nullptr, 2, 0, 0};
  EventList events;
  events.addParamValue(10, 1, 0.5);
  const tw::clap::Plugin* p = fx.get();
  tw::clap::Process noInputs{-1, 64, nullptr, nullptr, &out, 0, 1, events.input(), nullptr};
  EXPECT_EQ(p->process(p, &noInputs), tw::clap::kProcessContinue);
  EXPECT_EQ(std::count(l.begin(), l.end(), 0.0f) + std::count(r.begin(), r.end(), 0.0f), 128);
  EXPECT_EQ(fx.value(1), 0.5);
  tw::clap::Process noOutputs{-1, 64, nullptr, nullptr, nullptr, 0, 0, events.input(), nullptr};
  EXPECT_EQ(p->process(p, &noOutputs), tw::clap::kProcessError);

  const Stereo second = renderClap(fx, rest, {512}, {});
  got.left.insert(got.left.end(), second.left.begin(), second.left.end());
  got.right.insert(got.right.end(), second.right.begin(), second.right.end());
  EXPECT_EQ(firstBitDifference(got, expected), "");
}

// flush applies events while not processing; state saved by one instance
// loads into another; every refused load leaves the instance as it was.
TEST(ClapState, RoundTripAndRefusedLoads) {
  ClapInstance a;
  ASSERT_TRUE(a);
  a.setValues(0.3f, 0.6f);
  EXPECT_EQ(a.value(0), double{0.3f});
  EXPECT_EQ(a.value(1), double{0.6f});
  const std::vector<uint8_t> saved = a.save();
  ASSERT_EQ(saved.size(), 16u);

  ClapInstance b;
  ASSERT_TRUE(b);
  ASSERT_TRUE(b.load(saved, 1));  // a stream handing out one byte per read
  EXPECT_EQ(b.value(0), double{0.3f});
  EXPECT_EQ(b.value(1), double{0.6f});
  EXPECT_EQ(b.save(), saved);

  ClapInstance c;
  ASSERT_TRUE(c);
  c.setValues(0.8f, 0.2f);
  const std::vector<uint8_t> before = c.save();
  std::vector<std::vector<uint8_t>> bad = {{},    {saved.begin(), saved.end() - 1}, saved, saved,
                                           saved, std::vector<uint8_t>(16, 0x5a)};
  bad[2].push_back(0);  // one byte too many
  bad[3][4] = 2;        // version 2
  bad[4][0] = 'X';      // not our magic
  for (const auto& bytes : bad) {
    EXPECT_FALSE(c.load(bytes)) << bytes.size() << " bytes";
    EXPECT_EQ(c.save(), before);
  }
  EXPECT_FALSE(c.load(saved, 4, 8));  // the stream fails half-way
  EXPECT_EQ(c.save(), before);
  // A whole valid block, then the stream fails: the stream's error counts.
  for (size_t chunk : {size_t{16}, size_t{4}, size_t{1}}) {
    EXPECT_FALSE(c.load(saved, chunk, 16)) << "reads of " << chunk;
    EXPECT_EQ(c.save(), before);
  }
  // A block holding a value outside 0..1 (OutVol 5 would boost) is refused.
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  for (const tw::StateValues& v :
       {tw::StateValues{0.5f, 5.0f}, tw::StateValues{0.5f, 1e30f}, tw::StateValues{0.5f, kInf},
        tw::StateValues{0.5f, kNaN}, tw::StateValues{-0.25f, 0.5f}, tw::StateValues{kNaN, 0.5f}}) {
    const tw::StateBlock block = tw::encodeState(v);
    EXPECT_FALSE(c.load({block.begin(), block.end()})) << v.sens << " " << v.outVol;
    EXPECT_EQ(c.save(), before);
  }

  // The values that came through the state are the ones the audio uses.
  constexpr float kRate = 48000.0f;
  const Stereo input = twtest::variedSignal(4000, 9, kRate);
  ASSERT_TRUE(b.activate(kRate));
  ASSERT_TRUE(b.startProcessing());
  EXPECT_EQ(firstBitDifference(renderClap(b, input, {512}, {}),
                               renderVst2Session(input, kRate, {{0, 0, 0.3f}, {0, 1, 0.6f}})),
            "");
}

#if !defined(_WIN32)
// On Linux the module's operator new binds to the test program's counting
// one (tests/support/AllocationCounter.h); the Windows module has its own.
TEST(ClapAudioThread, AllocatesNothing) {
  constexpr float kRate = 44100.0f;
  const Stereo input = twtest::variedSignal(6000, 13, kRate);
  const std::vector<Change> changes = twtest::randomParamChanges(framesOf(input), 17, 40);
  ClapInstance fx;
  ASSERT_TRUE(fx);
  ASSERT_TRUE(fx.activate(kRate));
  ASSERT_TRUE(fx.startProcessing());
  // The events and buffers are the host's: made before counting starts.
  std::vector<EventList> blocks(framesOf(input) / 300 + 1);
  size_t next = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    while (next < changes.size() && changes[next].frame < (k + 1) * 300) {
      blocks[k].addParamValue(static_cast<uint32_t>(changes[next].frame - k * 300),
                              changes[next].param, changes[next].value);
      ++next;
    }
  }
  Stereo out = silence(framesOf(input));
  Stereo work = input;
  const long before = twtest::allocationCount();
  for (size_t k = 0, done = 0; done < framesOf(input); ++k, done += 300) {
    const auto frames = static_cast<uint32_t>(std::min<size_t>(300, framesOf(input) - done));
    float* in[2] = {work.left.data() + done, work.right.data() + done};
    float* o[2] = {out.left.data() + done, out.right.data() + done};
    fx.process(in, o, frames, blocks[k]);
    fx.params()->flush(fx.get(), blocks[k].input(), nullptr);
    if (k == 7) fx.get()->reset(fx.get());
  }
  EXPECT_EQ(twtest::allocationCount() - before, 0);
}

// When memory runs out while an instance is made, the factory gives none.
TEST(ClapEntry, NoInstanceWhenMemoryRunsOut) {
  const tw::clap::PluginFactory* f = sharedModule().factory();
  ASSERT_TRUE(f);
  const char* id = f->getPluginDescriptor(f, 0)->id;
  for (long n = 0; n < 4; ++n) {
    twtest::failAllocation(n);
    const tw::clap::Plugin* p = f->createPlugin(f, testHost(), id);
    twtest::failAllocation(-1);
    if (n == 0) {
      EXPECT_EQ(p, nullptr);
    }
    if (!p) continue;
    // An instance that was made is a whole one.
    EXPECT_TRUE(p->init(p));
    EXPECT_TRUE(p->activate(p, 48000.0, 1, 512));
    p->deactivate(p);
    p->destroy(p);
  }
}
#endif
