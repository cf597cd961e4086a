// The VST 3 build as our own VST 3 host sees it: the factory and the
// bundle's description, the calls in the order hosts make them, buses and
// arrangements, parameters and texts against the VST 2.x build's, its
// output against the VST 2.x build with parameter changes inside blocks,
// blocks without audio, silence flags, reactivation, state, the meters and
// the bypass, and the rules
// the format's own validator holds a plug-in to (those it runs and those it
// has but leaves out).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/EffectCore.h"
#include "core/Meters.h"
#include "core/Parameters.h"
#include "core/StateFormat.h"
#include "platform/Architecture.h"
#include "tests/contract/FormatContract.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Bits.h"
#include "tests/support/Random.h"
#include "tests/support/Sessions.h"
#include "tests/support/Signals.h"
#include "tests/support/TestHost.h"
#include "tests/vst3/Vst3Host.h"

using namespace twtest::vst3;

namespace twtest::contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Vst3, FormatContract, vst3::Vst3Format);
INSTANTIATE_TYPED_TEST_SUITE_P(Vst3, StateContract, vst3::Vst3Format);
}  // namespace twtest::contract

namespace {

using twtest::Stereo;

// The class id's four words, as hosts have them in their sessions.
constexpr uint32_t kClassWords[4] = {0x5DAA4B39, 0xD1CE0EF8, 0xB77CC4AF, 0x8E8F4C29};

using twtest::firstBitDifference;
using twtest::renderVst2Session;
using twtest::contract::stateBytes;

Stereo silence(size_t frames) { return twtest::constant(static_cast<int32_t>(frames), 0.0f, 0.0f); }

using Change = twtest::ParamChange;

size_t framesOf(const Stereo& s) { return s.left.size(); }

// The queues of every block of a session in blocks of the listed sizes
// (repeated), each change a point at its offset inside its block.
std::vector<ParamChanges> blockChanges(size_t frames, const std::vector<uint32_t>& blocks,
                                       const std::vector<Change>& changes) {
  std::vector<ParamChanges> out;
  size_t next = 0;
  for (size_t k = 0, done = 0; done < frames; ++k) {
    const size_t n = std::min<size_t>(blocks[k % blocks.size()], frames - done);
    out.emplace_back();
    while (next < changes.size() && changes[next].frame < done + n) {
      out.back().add(changes[next].param, static_cast<int32_t>(changes[next].frame - done),
                     changes[next].value);
      ++next;
    }
    done += n;
  }
  return out;
}

// The VST 3 build's output in blocks of the listed sizes. inPlace: the
// output buffers are the input buffers.
Stereo renderVst3(Vst3Instance& fx, const Stereo& input, const std::vector<uint32_t>& blocks,
                  const std::vector<Change>& changes, bool inPlace = false) {
  std::vector<ParamChanges> queues = blockChanges(framesOf(input), blocks, changes);
  Stereo work = input;
  Stereo out = silence(inPlace ? 0 : framesOf(input));
  for (size_t k = 0, done = 0; done < framesOf(input); ++k) {
    const auto frames =
        static_cast<int32_t>(std::min<size_t>(blocks[k % blocks.size()], framesOf(input) - done));
    float* in[2] = {work.left.data() + done, work.right.data() + done};
    float* o[2] = {out.left.data() + done, out.right.data() + done};
    EXPECT_EQ(fx.process(in, inPlace ? in : o, frames, &queues[k]), v3::kResultOk);
    done += static_cast<size_t>(frames);
  }
  return inPlace ? work : out;
}

std::string textOf(Vst3Instance& fx, uint32_t id, double value) {
  v3::String128 text;
  std::fill(std::begin(text), std::end(text), u'#');
  if (fx.controller->getParamStringByValue(id, value, text) != v3::kResultOk) return "<refused>";
  return narrow(text);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

#if !defined(_WIN32)
std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}
#endif

}  // namespace

// ---- The module and its factory ------------------------------------------------------

TEST(Vst3Module, FactoryAndClass) {
  Vst3Module& module = sharedModule();
  ASSERT_TRUE(module.factory()) << module.error();
  ASSERT_TRUE(module.factory3());
  v3::PluginFactory3* f = module.factory3();

  v3::PFactoryInfo info{};
  ASSERT_EQ(f->getFactoryInfo(&info), v3::kResultOk);
  EXPECT_STREQ(info.vendor, "Tarnwhistle Audio");
  EXPECT_EQ(info.flags, v3::kFactoryUnicode);
  ASSERT_EQ(f->countClasses(), 1);

  v3::PClassInfo c1{};
  v3::PClassInfo2 c2{};
  v3::PClassInfoW cw{};
  ASSERT_EQ(f->getClassInfo(0, &c1), v3::kResultOk);
  ASSERT_EQ(f->getClassInfo2(0, &c2), v3::kResultOk);
  ASSERT_EQ(f->getClassInfoUnicode(0, &cw), v3::kResultOk);
  EXPECT_EQ(f->getClassInfo(1, &c1), v3::kInvalidArgument);
  EXPECT_EQ(std::memcmp(c1.cid, c2.cid, 16), 0);
  EXPECT_EQ(std::memcmp(c1.cid, cw.cid, 16), 0);
  EXPECT_STREQ(c1.category, "Audio Module Class");
  EXPECT_STREQ(c1.name, "Tarnwhistle");
  EXPECT_EQ(c1.cardinality, v3::kManyInstances);
  EXPECT_STREQ(c2.subCategories, "Fx|Filter");
  EXPECT_STREQ(c2.vendor, "Tarnwhistle Audio");
  EXPECT_STREQ(c2.version, TW_PROJECT_VERSION);
  EXPECT_STREQ(c2.sdkVersion, "VST 3.7.14");
  EXPECT_EQ(c2.classFlags, 0u);
  EXPECT_EQ(narrow(cw.name), "Tarnwhistle");
  EXPECT_EQ(narrow(cw.vendor), "Tarnwhistle Audio");
  EXPECT_EQ(narrow(cw.version), TW_PROJECT_VERSION);
  EXPECT_EQ(narrow(cw.sdkVersion), "VST 3.7.14");
  EXPECT_STREQ(cw.subCategories, "Fx|Filter");

  // The id hosts keep in their sessions, in this platform's byte order.
  EXPECT_EQ(
      std::string(c1.cid, 16),
      std::string(v3::makeUid(kClassWords[0], kClassWords[1], kClassWords[2], kClassWords[3]).bytes,
                  16));

  // Unknown classes and interfaces give nothing.
  void* obj = &info;
  const v3::Uid other = v3::makeUid(1, 2, 3, 4);
  EXPECT_EQ(f->createInstance(other.bytes, v3::kIdComponent.bytes, &obj), v3::kNoInterface);
  EXPECT_EQ(obj, nullptr);
  obj = &info;
  EXPECT_EQ(f->createInstance(c1.cid, other.bytes, &obj), v3::kNoInterface);
  EXPECT_EQ(obj, nullptr);
  // Asked for the processor directly, the instance comes as that.
  ASSERT_EQ(f->createInstance(c1.cid, v3::kIdAudioProcessor.bytes, &obj), v3::kResultOk);
  auto* processor = static_cast<v3::AudioProcessor*>(obj);
  EXPECT_EQ(processor->getTailSamples(), 99u);
  EXPECT_EQ(processor->release(), 0u);
}

// moduleinfo.json describes the same class as the factory, for hosts that
// list plug-ins without loading them.
TEST(Vst3Module, ModuleInfoMatchesTheFactory) {
  const std::string json = readFile(TW_VST3_MODULEINFO);
  ASSERT_FALSE(json.empty()) << TW_VST3_MODULEINFO;
  v3::PClassInfo2 c2{};
  ASSERT_EQ(sharedModule().factory3()->getClassInfo2(0, &c2), v3::kResultOk);
  // The text form is the four words' hex digits on every platform; on
  // Linux the stored bytes are those same digits.
  char cid[33] = {};
  std::snprintf(cid, sizeof cid, "%08X%08X%08X%08X", kClassWords[0], kClassWords[1], kClassWords[2],
                kClassWords[3]);
#if defined(_WIN32)
  // On Windows the bytes of a GUID: the first word and the halves of the
  // second little-endian.
  const unsigned char guid[16] = {0x39, 0x4B, 0xAA, 0x5D, 0xCE, 0xD1, 0xF8, 0x0E,
                                  0xB7, 0x7C, 0xC4, 0xAF, 0x8E, 0x8F, 0x4C, 0x29};
  EXPECT_EQ(std::memcmp(c2.cid, guid, 16), 0);
#else
  EXPECT_EQ(cid, hexOf(std::string(c2.cid, 16)));
#endif
  EXPECT_NE(json.find("\"CID\": \"" + std::string(cid) + "\""), std::string::npos) << json;
  for (const std::string& field :
       {std::string("\"Name\": \"Tarnwhistle\""),
        std::string("\"Category\": \"Audio Module Class\""),
        std::string("\"Sub Categories\": [\"Fx\", \"Filter\"]"),
        std::string("\"Vendor\": \"Tarnwhistle Audio\""),
        "\"Version\": \"" + std::string(TW_PROJECT_VERSION) + "\"",
        std::string("\"SDKVersion\": \"VST 3.7.14\""), std::string("\"Class Flags\": 0"),
        std::string("\"Cardinality\": 2147483647"), std::string("\"Factory Info\""),
        std::string("\"Unicode\": true")}) {
    EXPECT_NE(json.find(field), std::string::npos) << field;
  }
}

// ---- Life cycle ------------------------------------------------------------------------

// The calls in the order hosts make them, each answered as hosts expect:
// create, initialize, the controller on the same object, buses, setup,
// activate, processing on and off (several times in one activation), a new
// rate, and the way back; terminate and initialize again on a live object.
TEST(Vst3LifeCycle, HostCallOrder) {
  const std::string cid = classId();
  ASSERT_EQ(cid.size(), 16u) << sharedModule().error();
  void* obj = nullptr;
  ASSERT_EQ(sharedModule().factory()->createInstance(cid.data(), v3::kIdComponent.bytes, &obj),
            v3::kResultOk);
  auto* component = static_cast<v3::Component*>(obj);
  ASSERT_EQ(component->initialize(nullptr), v3::kResultOk);

  // One object: the controller comes from the component, and there is no
  // controller class to create.
  void* c = nullptr;
  ASSERT_EQ(component->queryInterface(v3::kIdEditController.bytes, &c), v3::kResultOk);
  auto* controller = static_cast<v3::EditController*>(c);
  char controllerId[16] = {};
  EXPECT_NE(component->getControllerClassId(controllerId), v3::kResultOk);
  void* cp = &c;
  EXPECT_EQ(component->queryInterface(v3::kIdConnectionPoint.bytes, &cp), v3::kNoInterface);
  EXPECT_EQ(cp, nullptr);
  EXPECT_EQ(controller->setComponentHandler(nullptr), v3::kResultOk);
  // The editor's view (opened for real in tests/gui/) holds the controller
  // until its last release.
  auto* view = static_cast<v3::FUnknown*>(controller->createView("editor"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->release(), 0u);

  // State sync: the processor's state into the controller.
  MemoryStream state;
  ASSERT_EQ(component->getState(&state), v3::kResultOk);
  state.pos = 0;
  EXPECT_EQ(controller->setComponentState(&state), v3::kResultOk);

  void* p = nullptr;
  ASSERT_EQ(component->queryInterface(v3::kIdAudioProcessor.bytes, &p), v3::kResultOk);
  auto* processor = static_cast<v3::AudioProcessor*>(p);
  void* r = nullptr;
  ASSERT_EQ(component->queryInterface(v3::kIdProcessContextRequirements.bytes, &r), v3::kResultOk);
  EXPECT_EQ(static_cast<v3::ProcessContextRequirements*>(r)->getProcessContextRequirements(), 0u);
  EXPECT_EQ(processor->getLatencySamples(), 0u);
  EXPECT_EQ(processor->getTailSamples(), 99u);

  v3::SpeakerArrangement stereo = v3::kArrStereo;
  v3::SpeakerArrangement stereoOut = v3::kArrStereo;
  EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &stereoOut, 1), v3::kResultTrue);
  for (int32_t dir : {v3::kInput, v3::kOutput}) {
    EXPECT_EQ(component->activateBus(v3::kAudio, dir, 0, 1), v3::kResultTrue);
  }
  EXPECT_EQ(processor->canProcessSampleSize(v3::kSample32), v3::kResultTrue);

  std::vector<float> buffer(4 * 64, 0.25f);
  float* in[2] = {buffer.data(), buffer.data() + 64};
  float* out[2] = {buffer.data() + 128, buffer.data() + 192};
  v3::AudioBusBuffers inBus{2, 0, {in}};
  v3::AudioBusBuffers outBus{2, 0, {out}};
  v3::ProcessData data{v3::kRealtime, v3::kSample32, 64,      1,       1,       &inBus,
                       &outBus,       nullptr,       nullptr, nullptr, nullptr, nullptr};
  for (double rate : {44100.0, 96000.0}) {  // a rate change: the whole way round
    v3::ProcessSetup setup{v3::kRealtime, v3::kSample32, 512, rate};
    ASSERT_EQ(processor->setupProcessing(&setup), v3::kResultOk);
    ASSERT_EQ(component->setActive(1), v3::kResultOk);
    for (int round = 0; round < 3; ++round) {
      ASSERT_EQ(processor->setProcessing(1), v3::kResultOk);
      if (round != 1) {
        EXPECT_EQ(processor->process(&data), v3::kResultOk);
      }
      ASSERT_EQ(processor->setProcessing(0), v3::kResultOk);
    }
    ASSERT_EQ(component->setActive(0), v3::kResultOk);
  }
  // A deactivation of an inactive instance is answered as done.
  EXPECT_EQ(component->setActive(0), v3::kResultOk);
  for (int32_t dir : {v3::kInput, v3::kOutput}) {
    EXPECT_EQ(component->activateBus(v3::kAudio, dir, 0, 0), v3::kResultTrue);
  }
  EXPECT_EQ(controller->setComponentHandler(nullptr), v3::kResultOk);

  // Terminate and initialize again on the live object, then the usual end.
  EXPECT_EQ(component->terminate(), v3::kResultOk);
  EXPECT_EQ(component->initialize(nullptr), v3::kResultOk);
  EXPECT_EQ(controller->terminate(), v3::kResultOk);
  EXPECT_EQ(component->terminate(), v3::kResultOk);
  // Every reference handed out is counted: the last release frees it.
  static_cast<v3::ProcessContextRequirements*>(r)->release();
  processor->release();
  controller->release();
  EXPECT_EQ(component->release(), 0u);
}

// The interfaces the object answers for, each sub-object's queryInterface
// reaching the same object.
// A host that copies every value when it builds its parameter list and
// re-reads them only when the plug-in asks: the handler it sets hears a
// parameter-values-changed restart after each component state taken (and
// after no refused one), and reading the values inside that call gives the
// new ones. The handler is referenced while set and let go when replaced.
class RecordingHandler final : public v3::ComponentHandler {
 public:
  explicit RecordingHandler(v3::EditController* c) : controller(c) {}
  v3::tresult TW_VST3_API queryInterface(const char*, void** obj) override {
    *obj = nullptr;
    return v3::kNoInterface;
  }
  uint32_t TW_VST3_API addRef() override { return ++refs; }
  uint32_t TW_VST3_API release() override { return --refs; }
  v3::tresult TW_VST3_API beginEdit(v3::ParamID) override { return v3::kResultOk; }
  v3::tresult TW_VST3_API performEdit(v3::ParamID, v3::ParamValue) override {
    return v3::kResultOk;
  }
  v3::tresult TW_VST3_API endEdit(v3::ParamID) override { return v3::kResultOk; }
  v3::tresult TW_VST3_API restartComponent(int32_t flags) override {
    restarts.push_back(
        {flags, controller->getParamNormalized(0), controller->getParamNormalized(1)});
    return v3::kResultOk;
  }
  struct Restart {
    int32_t flags;
    double sens, outVol;
    bool operator==(const Restart&) const = default;
  };
  v3::EditController* controller;
  uint32_t refs = 0;
  std::vector<Restart> restarts;
};

TEST(Vst3LifeCycle, HostsWithCopiedValuesAreToldOfNewState) {
  Vst3Instance fx;
  ASSERT_TRUE(fx);
  RecordingHandler first(fx.controller), second(fx.controller);
  ASSERT_EQ(fx.controller->setComponentHandler(&first), v3::kResultOk);
  EXPECT_EQ(first.refs, 1u);
  EXPECT_TRUE(first.restarts.empty());

  const std::vector<uint8_t> state = stateBytes(0.25f, 0.75f);
  MemoryStream good(state);
  ASSERT_EQ(fx.controller->setComponentState(&good), v3::kResultOk);
  MemoryStream bad(std::vector<uint8_t>(state.begin(), state.end() - 1));
  EXPECT_NE(fx.controller->setComponentState(&bad), v3::kResultOk);
  using R = RecordingHandler::Restart;
  EXPECT_EQ(first.restarts,
            (std::vector<R>{{v3::kParamValuesChanged, double{0.25f}, double{0.75f}}}));

  // Replaced: the first is let go and hears nothing more.
  ASSERT_EQ(fx.controller->setComponentHandler(&second), v3::kResultOk);
  EXPECT_EQ(first.refs, 0u);
  EXPECT_EQ(second.refs, 1u);
  ASSERT_TRUE(fx.load(stateBytes(0.5f, 0.9f)));
  EXPECT_EQ(first.restarts.size(), 1u);
  EXPECT_EQ(second.restarts,
            (std::vector<R>{{v3::kParamValuesChanged, double{0.5f}, double{0.9f}}}));
  ASSERT_EQ(fx.controller->setComponentHandler(nullptr), v3::kResultOk);
  EXPECT_EQ(second.refs, 0u);
  ASSERT_TRUE(fx.load(stateBytes(0.1f, 0.2f)));
  EXPECT_EQ(second.restarts.size(), 1u);
}

TEST(Vst3LifeCycle, InterfacesOfOneObject) {
  Vst3Instance fx;
  ASSERT_TRUE(fx);
  const v3::Uid ids[] = {v3::kIdFUnknown,       v3::kIdPluginBase,
                         v3::kIdComponent,      v3::kIdAudioProcessor,
                         v3::kIdEditController, v3::kIdProcessContextRequirements};
  v3::FUnknown* fromEach[] = {fx.component, fx.processor, fx.controller};
  for (v3::FUnknown* from : fromEach) {
    for (const v3::Uid& id : ids) {
      void* obj = nullptr;
      ASSERT_EQ(from->queryInterface(id.bytes, &obj), v3::kResultOk);
      void* back = nullptr;
      ASSERT_EQ(static_cast<v3::FUnknown*>(obj)->queryInterface(v3::kIdComponent.bytes, &back),
                v3::kResultOk);
      EXPECT_EQ(back, fx.component);
      static_cast<v3::FUnknown*>(back)->release();
      static_cast<v3::FUnknown*>(obj)->release();
    }
    void* none = &none;
    EXPECT_EQ(from->queryInterface(v3::kIdUnitInfo.bytes, &none), v3::kNoInterface);
    EXPECT_EQ(none, nullptr);
  }
}

// ---- Buses -----------------------------------------------------------------------------------

TEST(Vst3Buses, OneStereoBusEachWayAndNothingElse) {
  Vst3Instance fx;
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx.component->getBusCount(v3::kAudio, v3::kInput), 1);
  EXPECT_EQ(fx.component->getBusCount(v3::kAudio, v3::kOutput), 1);
  EXPECT_EQ(fx.component->getBusCount(v3::kEvent, v3::kInput), 0);
  EXPECT_EQ(fx.component->getBusCount(v3::kEvent, v3::kOutput), 0);
  for (int32_t dir : {v3::kInput, v3::kOutput}) {
    v3::BusInfo a;
    v3::BusInfo b;
    std::memset(&a, 0x11, sizeof a);
    std::memset(&b, 0x22, sizeof b);
    ASSERT_EQ(fx.component->getBusInfo(v3::kAudio, dir, 0, &a), v3::kResultTrue);
    ASSERT_EQ(fx.component->getBusInfo(v3::kAudio, dir, 0, &b), v3::kResultTrue);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);  // the same bytes every time
    EXPECT_EQ(a.mediaType, v3::kAudio);
    EXPECT_EQ(a.direction, dir);
    EXPECT_EQ(a.channelCount, 2);
    EXPECT_EQ(narrow(a.name), dir == v3::kInput ? "Input" : "Output");
    EXPECT_EQ(a.busType, v3::kMain);
    EXPECT_EQ(a.flags, v3::kBusDefaultActive);
    v3::SpeakerArrangement arr = 0;
    ASSERT_EQ(fx.processor->getBusArrangement(dir, 0, &arr), v3::kResultTrue);
    EXPECT_EQ(arr, v3::kArrStereo);
    EXPECT_EQ(std::popcount(arr), a.channelCount);
  }
  // Out-of-range buses are refused and the structure is left untouched.
  struct Bad {
    int32_t type, dir, index;
  };
  for (const Bad& bad :
       {Bad{v3::kAudio, v3::kInput, 1}, Bad{v3::kAudio, v3::kOutput, -1},
        Bad{v3::kEvent, v3::kInput, 0}, Bad{v3::kAudio, 2, 0}, Bad{7, v3::kOutput, 0}}) {
    v3::BusInfo info;
    std::memset(&info, 0x5a, sizeof info);
    v3::BusInfo before = info;
    EXPECT_NE(fx.component->getBusInfo(bad.type, bad.dir, bad.index, &info), v3::kResultTrue);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    EXPECT_NE(fx.component->activateBus(bad.type, bad.dir, bad.index, 1), v3::kResultTrue);
    v3::SpeakerArrangement arr = 0x77;
    if (bad.type == v3::kAudio) {
      EXPECT_NE(fx.processor->getBusArrangement(bad.dir, bad.index, &arr), v3::kResultTrue);
      EXPECT_EQ(arr, 0x77u);
    }
  }
  v3::RoutingInfo inInfo{};
  v3::RoutingInfo outInfo{};
  EXPECT_NE(fx.component->getRoutingInfo(&inInfo, &outInfo), v3::kResultOk);
}

// Only stereo in and stereo out is accepted; every other request is
// refused, stereo stays, and the instance still processes.
TEST(Vst3Buses, OtherArrangementsAreRefused) {
  Vst3Instance fx;
  ASSERT_TRUE(fx);
  constexpr v3::SpeakerArrangement kSurround51 = 0x3F;
  struct Request {
    std::vector<v3::SpeakerArrangement> in, out;
  };
  const Request refused[] = {
      {{v3::kArrMono}, {v3::kArrMono}},
      {{v3::kArrMono}, {v3::kArrStereo}},
      {{v3::kArrStereo}, {v3::kArrMono}},
      {{kSurround51}, {kSurround51}},
      {{v3::kArrEmpty}, {v3::kArrStereo}},
      {{v3::kArrStereo, v3::kArrStereo}, {v3::kArrStereo}},
      {{}, {v3::kArrStereo}},
      {{v3::kArrStereo}, {}},
  };
  for (const Request& r : refused) {
    std::vector<v3::SpeakerArrangement> in = r.in;
    std::vector<v3::SpeakerArrangement> out = r.out;
    EXPECT_EQ(fx.processor->setBusArrangements(in.data(), static_cast<int32_t>(in.size()),
                                               out.data(), static_cast<int32_t>(out.size())),
              v3::kResultFalse);
    for (int32_t dir : {v3::kInput, v3::kOutput}) {
      v3::SpeakerArrangement arr = 0;
      ASSERT_EQ(fx.processor->getBusArrangement(dir, 0, &arr), v3::kResultTrue);
      EXPECT_EQ(arr, v3::kArrStereo);
      v3::BusInfo info{};
      ASSERT_EQ(fx.component->getBusInfo(v3::kAudio, dir, 0, &info), v3::kResultTrue);
      EXPECT_EQ(info.channelCount, 2);
    }
  }
  v3::SpeakerArrangement stereoIn = v3::kArrStereo;
  v3::SpeakerArrangement stereoOut = v3::kArrStereo;
  EXPECT_EQ(fx.processor->setBusArrangements(&stereoIn, 1, &stereoOut, 1), v3::kResultTrue);

  // 32-bit samples only.
  EXPECT_EQ(fx.processor->canProcessSampleSize(v3::kSample64), v3::kResultFalse);
  v3::ProcessSetup setup64{v3::kRealtime, v3::kSample64, 512, 48000.0};
  EXPECT_NE(fx.processor->setupProcessing(&setup64), v3::kResultOk);
  ASSERT_TRUE(fx.start(48000.0));
  std::vector<double> samples(64, 0.5);
  double* chans[2] = {samples.data(), samples.data()};
  v3::AudioBusBuffers bus{};
  bus.numChannels = 2;
  bus.channelBuffers64 = chans;
  v3::ProcessData data{v3::kRealtime, v3::kSample64, 64,      1,       1,       &bus,
                       &bus,          nullptr,       nullptr, nullptr, nullptr, nullptr};
  EXPECT_NE(fx.processor->process(&data), v3::kResultOk);
  EXPECT_EQ(samples, std::vector<double>(64, 0.5));  // not written as floats
}

// ---- Parameters -------------------------------------------------------------------------------

TEST(Vst3Parameters, IdsFlagsDefaultsAndUnits) {
  Vst3Instance fx;
  ASSERT_TRUE(fx);
  twtest::Instance vst;
  ASSERT_TRUE(vst);
  // Sens and OutVol as hosts stored them; then the bypass and the meters.
  ASSERT_EQ(fx.controller->getParameterCount(), 5);
  for (int32_t index : {0, 1}) {
    v3::ParameterInfo info;
    std::memset(&info, 0x33, sizeof info);
    ASSERT_EQ(fx.controller->getParameterInfo(index, &info), v3::kResultOk);
    EXPECT_EQ(info.id, static_cast<uint32_t>(index));
    EXPECT_EQ(narrow(info.title), vst.text(tw::vst2::effGetParamName, index));
    EXPECT_EQ(narrow(info.shortTitle), vst.text(tw::vst2::effGetParamName, index));
    EXPECT_EQ(narrow(info.units), vst.text(tw::vst2::effGetParamLabel, index));
    EXPECT_EQ(info.stepCount, 0);
    EXPECT_EQ(info.unitId, v3::kRootUnitId);
    EXPECT_EQ(info.flags, v3::kParamCanAutomate);
    const double want = index == 0 ? 0.5 : double{0.9f};  // the float nearest 0.9
    EXPECT_EQ(std::bit_cast<uint64_t>(info.defaultNormalizedValue), std::bit_cast<uint64_t>(want));
    EXPECT_EQ(std::bit_cast<uint64_t>(fx.shown(info.id)), std::bit_cast<uint64_t>(want));
    EXPECT_EQ(double{vst->getParameter(vst.get(), index)}, want);
  }
  EXPECT_EQ(narrow(std::vector<char16_t>{u'S', u'e', u'n', u's', 0}.data()), "Sens");
  struct Added {
    uint32_t id;
    const char* title;
    const char* units;
    int32_t stepCount;
    int32_t flags;
  };
  const Added added[] = {
      {2, "Bypass", "", 1, v3::kParamCanAutomate | 0x10000},  // kIsBypass
      {3, "Level", "dB", 0, v3::kParamIsReadOnly},
      {4, "Step", "", 127, v3::kParamIsReadOnly},
  };
  for (const Added& a : added) {
    SCOPED_TRACE(a.title);
    v3::ParameterInfo info;
    std::memset(&info, 0x33, sizeof info);
    ASSERT_EQ(fx.controller->getParameterInfo(static_cast<int32_t>(a.id), &info), v3::kResultOk);
    EXPECT_EQ(info.id, a.id);
    EXPECT_EQ(narrow(info.title), a.title);
    EXPECT_EQ(narrow(info.shortTitle), a.title);
    EXPECT_EQ(narrow(info.units), a.units);
    EXPECT_EQ(info.stepCount, a.stepCount);
    EXPECT_EQ(info.flags, a.flags);
    EXPECT_EQ(info.unitId, v3::kRootUnitId);
    EXPECT_EQ(info.defaultNormalizedValue, 0.0);
    EXPECT_EQ(fx.shown(a.id), 0.0);  // bypass off; the meters at their floor
  }
  for (int32_t bad : {5, -1}) {
    v3::ParameterInfo info;
    std::memset(&info, 0x44, sizeof info);
    v3::ParameterInfo before = info;
    EXPECT_NE(fx.controller->getParameterInfo(bad, &info), v3::kResultOk);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
  }
  // Plain values are the normalised ones.
  EXPECT_EQ(fx.controller->normalizedParamToPlain(1, 0.25), 0.25);
  EXPECT_EQ(fx.controller->plainParamToNormalized(1, 0.75), 0.75);
  // A meter's are in its unit.
  EXPECT_EQ(fx.controller->normalizedParamToPlain(3, 0.75), -30.0);
  EXPECT_EQ(fx.controller->plainParamToNormalized(3, -30.0), 0.75);
  EXPECT_EQ(fx.controller->normalizedParamToPlain(4, 1.0), 127.0);
}

// The texts are the VST 2.x build's display texts; each reads back to a
// value that shows the same text, also with the label after it.
TEST(Vst3Parameters, TextsLikeTheVstBuildAndBack) {
  Vst3Instance fx;
  ASSERT_TRUE(fx);
  twtest::Instance vst;
  ASSERT_TRUE(vst);
  const float values[] = {0.0f, 0.5f, 0.7f, 0.9f, 1.0f, 1e-7f, 0.123456f, 0.999999f, 0.25f};
  for (uint32_t id : {0u, 1u}) {
    for (float value : values) {
      vst->setParameter(vst.get(), static_cast<int32_t>(id), value);
      const std::string expected = vst.text(tw::vst2::effGetParamDisplay, static_cast<int32_t>(id));
      const std::string text = textOf(fx, id, value);
      EXPECT_EQ(text, expected) << "param " << id << ", value " << value;
      for (const std::string& typed :
           {text, text + " " + vst.text(tw::vst2::effGetParamLabel, static_cast<int32_t>(id))}) {
        std::vector<char16_t> w = wide(typed);
        double back = -1.0;
        ASSERT_EQ(fx.controller->getParamValueByString(id, w.data(), &back), v3::kResultOk)
            << typed;
        EXPECT_EQ(textOf(fx, id, back), text) << typed;
      }
    }
  }
  EXPECT_EQ(textOf(fx, 0, 0.5), "0.500000");
  EXPECT_EQ(textOf(fx, 1, 0.9f), "-0.91515");
  EXPECT_EQ(textOf(fx, 1, 0.0), "-oo");
  EXPECT_EQ(textOf(fx, 2, 0.0), "Off");
  EXPECT_EQ(textOf(fx, 2, 1.0), "On");
  EXPECT_EQ(textOf(fx, 3, 0.75), "-30.0000");
  EXPECT_EQ(textOf(fx, 4, 63.0 / 127.0), "63");
  EXPECT_EQ(textOf(fx, 5, 0.5), "<refused>");
  for (const auto& [typed, want] : {std::pair{"On", 1.0}, {"Off", 0.0}}) {
    std::vector<char16_t> w = wide(typed);
    double back = -1.0;
    ASSERT_EQ(fx.controller->getParamValueByString(2, w.data(), &back), v3::kResultOk);
    EXPECT_EQ(back, want);
  }
  // A meter's text is not a value anyone can type in.
  std::vector<char16_t> level = wide("-30.0000");
  double typedLevel = -1.0;
  EXPECT_NE(fx.controller->getParamValueByString(3, level.data(), &typedLevel), v3::kResultOk);
  for (const char* bad : {"1.5", "Huge!", "", "0.5 dB", "abc"}) {
    std::vector<char16_t> w = wide(bad);
    double v = -1.0;
    EXPECT_NE(fx.controller->getParamValueByString(0, w.data(), &v), v3::kResultOk) << bad;
    EXPECT_EQ(v, -1.0);
  }
  std::vector<char16_t> nonAscii = {u'0', u'.', u'5', u'\u00e9', 0};
  double v = -1.0;
  EXPECT_NE(fx.controller->getParamValueByString(0, nonAscii.data(), &v), v3::kResultOk);
}

// The controller takes what the host tells it: out of 0..1 clamped, a NaN
// ignored; the audio is not touched by it.
TEST(Vst3Parameters, ControllerValuesClampedAndNotPlayed) {
  Vst3Instance fx;
  ASSERT_TRUE(fx);
  struct Case {
    double sent;
    double shown;
  };
  const Case cases[] = {{0.25, 0.25},    {-3.0, 0.0},      {7.5, 1.0},         {std::nan(""), 1.0},
                        {HUGE_VAL, 1.0}, {-HUGE_VAL, 0.0}, {0.3, double{0.3f}}};
  for (const Case& c : cases) {
    fx.controller->setParamNormalized(0, c.sent);
    EXPECT_EQ(fx.shown(0), c.shown) << c.sent;
  }
  EXPECT_NE(fx.controller->setParamNormalized(5, 0.5), v3::kResultOk);
  EXPECT_EQ(fx.shown(5), 0.0);
  // A meter value handed back by a host is taken and changes nothing.
  EXPECT_EQ(fx.controller->setParamNormalized(3, 0.5), v3::kResultOk);
  EXPECT_EQ(fx.shown(3), 0.0);
  // The state, and so the audio, still holds the default.
  const std::vector<uint8_t> saved = fx.save();
  ASSERT_EQ(saved, stateBytes(0.5f, 0.9f));
}

// ---- Processing ------------------------------------------------------------------------------

TEST(Vst3Processing, PointsOutOfOrderOrPastTheBlock) {
  constexpr float kRate = 44100.0f;
  const Stereo input = twtest::variedSignal(1024, 31, kRate);
  // As the VST 2.x build would see them: 0.2 from frame 100 on (the point
  // at 50 comes after the one at 100 in the queue), 0.6 after the block.
  const Stereo expected =
      renderVst2Session(input, kRate, {{100, 0, 0.1}, {100, 0, 0.2}, {512, 0, 0.6}});
  Vst3Instance fx;
  ASSERT_TRUE(fx);
  ASSERT_TRUE(fx.start(kRate));
  ParamChanges first;
  first.add(0, 100, 0.1);
  first.add(0, 50, 0.2);
  first.add(0, 9999, 0.6);
  ParamChanges none;
  Stereo work = input;
  Stereo out = silence(1024);
  for (int k = 0; k < 2; ++k) {
    float* in[2] = {work.left.data() + 512 * k, work.right.data() + 512 * k};
    float* o[2] = {out.left.data() + 512 * k, out.right.data() + 512 * k};
    ASSERT_EQ(fx.process(in, o, 512, k == 0 ? &first : &none), v3::kResultOk);
  }
  EXPECT_EQ(firstBitDifference(out, expected), "");
}

// A call with no samples only applies the changes (the validator's three
// flush shapes among them); calls without buffers are harmless; none of
// them touches the history.
TEST(Vst3Processing, CallsWithoutAudio) {
  constexpr float kRate = 48000.0f;
  const Stereo input = twtest::variedSignal(3000, 21, kRate);
  const Stereo expected = renderVst2Session(input, kRate, {{1000, 1, 0.5}, {2000, 0, 0.1}});
  Vst3Instance fx;
  ASSERT_TRUE(fx);
  ASSERT_TRUE(fx.start(kRate));
  Stereo got = silence(3000);
  auto run = [&](size_t from, size_t to) {
    float* in[2] = {const_cast<float*>(input.left.data()) + from,
                    const_cast<float*>(input.right.data()) + from};
    float* o[2] = {got.left.data() + from, got.right.data() + from};
    ASSERT_EQ(fx.process(in, o, static_cast<int32_t>(to - from), nullptr), v3::kResultOk);
  };
  run(0, 1000);

  // No buffers at all, and no parameter changes.
  v3::ProcessData flush{v3::kRealtime, v3::kSample32, 0,       0,       0,       nullptr,
                        nullptr,       nullptr,       nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(fx.processor->process(&flush), v3::kResultOk);
  // No buffers, with a change.
  ParamChanges change;
  change.add(1, 0, 0.5);
  flush.inputParameterChanges = &change;
  EXPECT_EQ(fx.processor->process(&flush), v3::kResultOk);
  EXPECT_EQ(fx.shown(1), 0.5);
  // Buses with no channels.
  v3::AudioBusBuffers empty{0, 0, {nullptr}};
  v3::ProcessData noChannels{v3::kRealtime, v3::kSample32, 0,       1,       1,       &empty,
                             &empty,        nullptr,       nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(fx.processor->process(&noChannels), v3::kResultOk);
  // Samples, but null buffers: nothing to write.
  v3::AudioBusBuffers nulls{2, 0, {nullptr}};
  v3::ProcessData nullBuffers{v3::kRealtime, v3::kSample32, 256,     1,       1,       &nulls,
                              &nulls,        nullptr,       nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(fx.processor->process(&nullBuffers), v3::kResultOk);
  nullBuffers.numInputs = nullBuffers.numOutputs = 0;
  nullBuffers.inputs = nullBuffers.outputs = nullptr;
  EXPECT_EQ(fx.processor->process(&nullBuffers), v3::kResultOk);
  EXPECT_NE(fx.processor->process(nullptr), v3::kResultOk);
  run(1000, 2000);

  // Outputs but no inputs (an inactive input bus): silence out, flagged.
  std::vector<float> l(64, 1.0f), r(64, 1.0f);
  float* outs[2] = {l.data(), r.data()};
  v3::AudioBusBuffers outBus{2, 0, {outs}};
  v3::ProcessData noInputs{v3::kRealtime, v3::kSample32, 64,      0,       1,       nullptr,
                           &outBus,       nullptr,       nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(fx.processor->process(&noInputs), v3::kResultOk);
  EXPECT_EQ(l, std::vector<float>(64, 0.0f));
  EXPECT_EQ(r, std::vector<float>(64, 0.0f));
  EXPECT_EQ(outBus.silenceFlags, 3u);
  ParamChanges sens;
  sens.add(0, 0, 0.1);
  noInputs.inputParameterChanges = &sens;
  EXPECT_EQ(fx.processor->process(&noInputs), v3::kResultOk);
  run(2000, 3000);
  EXPECT_EQ(firstBitDifference(got, expected), "");
}

// The output's silence flags say exactly which channels are all zero: never
// while the history still sounds after the input fell silent; and the input
// buffers are never written (out of place).
TEST(Vst3Processing, SilenceFlagsAndUntouchedInputs) {
  constexpr float kRate = 44100.0f;
  Stereo input = twtest::variedSignal(2048, 41, kRate);
  for (size_t i = 0; i < 512; ++i) input.left[i] = input.right[i] = 0.5f;
  std::fill(input.left.begin() + 512, input.left.end(), 0.0f);
  std::fill(input.right.begin() + 512, input.right.end(), 0.0f);
  const Stereo copy = input;
  Vst3Instance fx;
  ASSERT_TRUE(fx);
  ASSERT_TRUE(fx.start(kRate));
  Stereo out = silence(2048);
  int silentBlocks = 0;
  for (size_t done = 0; done < 2048; done += 32) {
    float* in[2] = {input.left.data() + done, input.right.data() + done};
    float* o[2] = {out.left.data() + done, out.right.data() + done};
    uint64_t flags = 0;
    // Input flags claiming silence (any of them) are only a hint.
    ASSERT_EQ(fx.process(in, o, 32, nullptr, &flags, (done / 32) % 4), v3::kResultOk);
    for (int c = 0; c < 2; ++c) {
      const float* ch = c == 0 ? o[0] : o[1];
      const bool zero =
          std::all_of(ch, ch + 32, [](float x) { return std::bit_cast<uint32_t>(x) == 0; });
      EXPECT_EQ((flags >> c) & 1, zero ? 1u : 0u) << "block at " << done << ", channel " << c;
    }
    if (flags == 3) ++silentBlocks;
  }
  EXPECT_EQ(firstBitDifference(input, copy), "");
  // The loud part sounds 99 frames on after its last frame, then stops.
  EXPECT_EQ(std::count(out.left.begin() + 512 + 99, out.left.end(), 0.0f),
            static_cast<long>(2048 - 512 - 99));
  EXPECT_NE(out.left[512 + 98], 0.0f);
  EXPECT_GT(silentBlocks, 40);
  EXPECT_EQ(fx.processor->getTailSamples(), 99u);
}

// The bundle is laid out as hosts derive the module's path: the folder
// of the platform inside Contents, the module named as the bundle.
TEST(Vst3Module, BundleLayout) {
  const std::string path = Vst3Module::defaultPath();
#if defined(_WIN32)
  const std::string tail = "/Tarnwhistle.vst3/Contents/x86_64-win/Tarnwhistle.vst3";
#elif TW_ARCH_AARCH64
  const std::string tail = "/Tarnwhistle.vst3/Contents/aarch64-linux/Tarnwhistle.so";
#else
  const std::string tail = "/Tarnwhistle.vst3/Contents/x86_64-linux/Tarnwhistle.so";
#endif
  ASSERT_GE(path.size(), tail.size());
  EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
}

// The state transitions the validator runs: setup, activate, deactivate,
// buses off, terminate and initialize, four times (the last two with the
// buses left off), then suspend and resume, and processing from a thread
// that is not the one that set the instance up.
TEST(Vst3LifeCycle, StateTransitionsAndAnotherThread) {
  Vst3Instance fx;
  ASSERT_TRUE(fx);
  for (int cycle = 0; cycle < 4; ++cycle) {
    SCOPED_TRACE(cycle);
    v3::ProcessSetup setup{v3::kRealtime, v3::kSample32, 64, 44100.0};
    ASSERT_EQ(fx.processor->setupProcessing(&setup), v3::kResultOk);
    if (cycle < 2) {
      for (int32_t dir : {v3::kInput, v3::kOutput}) {
        ASSERT_EQ(fx.component->activateBus(v3::kAudio, dir, 0, 1), v3::kResultTrue);
      }
    }
    ASSERT_EQ(fx.component->setActive(1), v3::kResultOk);
    ASSERT_EQ(fx.component->setActive(0), v3::kResultOk);
    for (int32_t dir : {v3::kInput, v3::kOutput}) {
      ASSERT_EQ(fx.component->activateBus(v3::kAudio, dir, 0, 0), v3::kResultTrue);
    }
    ASSERT_EQ(fx.component->terminate(), v3::kResultOk);
    ASSERT_EQ(fx.component->initialize(nullptr), v3::kResultOk);
  }
  EXPECT_EQ(fx.component->setActive(0), v3::kResultOk);

  ASSERT_TRUE(fx.start(44100.0, 64));
  std::vector<float> buffer(4 * 64, 0.125f);
  float* in[2] = {buffer.data(), buffer.data() + 64};
  float* out[2] = {buffer.data() + 128, buffer.data() + 192};
  int failures = 0;
  std::thread audio([&] {
    for (int k = 0; k < 2000; ++k) {
      if (fx.process(in, out, 64, nullptr) != v3::kResultOk) ++failures;
    }
  });
  audio.join();
  EXPECT_EQ(failures, 0);
}

// The odd rates the validator sets up are accepted.
TEST(Vst3Processing, OddRatesAreAccepted) {
  Vst3Instance fx;
  ASSERT_TRUE(fx);
  ASSERT_TRUE(fx.start(1234.5678));
  fx.stop();
  ASSERT_TRUE(fx.start(1234567.8));
}

// ---- State -------------------------------------------------------------------------------------

// The state goes at the stream's position, after what it already holds,
// also into a stream that takes one byte per write; a stream that fails is
// an error, and so is none. The controller's own state is empty, and an
// empty one is taken.
TEST(Vst3State, HostStreamsAndTheControllersOwnState) {
  Vst3Format a;
  ASSERT_TRUE(a.valid());
  ASSERT_TRUE(a.start(48000.0));
  ASSERT_TRUE(a.flush(Vst3Format::changes({{0, 0, 0.3}, {0, 1, 0.6}})));
  MemoryStream prefixed(std::vector<uint8_t>{1, 2, 3});
  prefixed.pos = 3;
  ASSERT_EQ(a.fx.component->getState(&prefixed), v3::kResultOk);
  const std::vector<uint8_t> saved(prefixed.bytes.begin() + 3, prefixed.bytes.end());
  EXPECT_EQ(prefixed.bytes[0], 1);
  EXPECT_EQ(saved, stateBytes(0.3f, 0.6f));
  MemoryStream slow;
  slow.chunk = 1;
  ASSERT_EQ(a.fx.component->getState(&slow), v3::kResultOk);
  EXPECT_EQ(slow.bytes, saved);
  MemoryStream broken;
  broken.chunk = 4;
  broken.failAfter = 4;
  EXPECT_NE(a.fx.component->getState(&broken), v3::kResultOk);
  EXPECT_NE(a.fx.component->getState(nullptr), v3::kResultOk);

  Vst3Instance b;
  ASSERT_TRUE(b);
  MemoryStream own;
  EXPECT_EQ(b.controller->getControllerState(&own), v3::kResultOk);
  EXPECT_TRUE(own.bytes.empty());
  EXPECT_EQ(b.controller->setControllerState(&own), v3::kResultOk);
  const std::vector<uint8_t> before = b.save();
  EXPECT_NE(b.component->setState(nullptr), v3::kResultOk);
  EXPECT_NE(b.controller->setComponentState(nullptr), v3::kResultOk);
  EXPECT_EQ(b.save(), before);
}

// ---- Meters and bypass -------------------------------------------------------------------

constexpr v3::ParamID kBypass = 2, kLevel = 3, kStep = 4;

// After each block with audio the output changes hold one point per meter,
// at the block's last frame: the level and the step the block ended on, as
// the core run on its own over the same frames publishes them; the
// controller shows the same. Blocks without audio add none, and a host
// without an output list is served.
TEST(Vst3Meters, OutputChangesCarryTheLevelAndStepOfEachBlock) {
  constexpr float kRate = 48000.0f;
  Stereo input = twtest::variedSignal(30000, 21, kRate);
  input.append(twtest::loudThenSilent(22, 500, 300000));  // down to the floor
  const std::vector<Change> changes = twtest::randomParamChanges(framesOf(input), 23, 30);
  const std::vector<uint32_t> blocks = {512, 1, 77, 4096, 0, 300};
  Vst3Instance fx;
  ASSERT_TRUE(fx);
  ASSERT_TRUE(fx.start(kRate));
  tw::EffectCore core;
  core.setSampleRate(kRate);
  std::vector<ParamChanges> queues = blockChanges(framesOf(input), blocks, changes);
  Stereo work = input;
  Stereo out = silence(framesOf(input));
  size_t next = 0;  // the next change for the core
  size_t block = 0;
  for (size_t k = 0, done = 0; done < framesOf(input); ++k) {
    const auto frames =
        static_cast<int32_t>(std::min<size_t>(blocks[k % blocks.size()], framesOf(input) - done));
    float* in[2] = {work.left.data() + done, work.right.data() + done};
    float* o[2] = {out.left.data() + done, out.right.data() + done};
    ParamChanges output;
    ASSERT_EQ(fx.process(in, o, frames, &queues[k], nullptr, 0, k % 5 == 4 ? nullptr : &output),
              v3::kResultOk);
    // The core over the same frames, with the same changes at their frames.
    for (int32_t f = 0; f < frames; ++f) {
      while (next < changes.size() && changes[next].frame == done + static_cast<size_t>(f)) {
        core.setParameterInRange(static_cast<int32_t>(changes[next].param), changes[next].value);
        ++next;
      }
    }
    if (frames > 0) {
      const float* cin[2] = {input.left.data() + done, input.right.data() + done};
      std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
      float* cout[2] = {l.data(), r.data()};
      core.process(cin, cout, frames, tw::OutputMode::Replace);
    }
    SCOPED_TRACE("block " + std::to_string(k) + ", " + std::to_string(frames) + " frames");
    if (k % 5 == 4) {
      // No list: nothing to check but that the block ran.
    } else if (frames == 0) {
      EXPECT_TRUE(output.empty());
    } else {
      ++block;
      for (const auto& [id, meter] :
           {std::pair{kLevel, tw::kMeterLevel}, {kStep, tw::kMeterStep}}) {
        const ParamQueue* queue = output.find(id);
        ASSERT_NE(queue, nullptr);
        ASSERT_EQ(queue->points.size(), 1u);
        EXPECT_EQ(queue->points[0].offset, frames - 1);
        const double want = tw::meterFraction(meter, tw::meterValue(core.live(), meter));
        EXPECT_EQ(queue->points[0].value, want);
        EXPECT_EQ(fx.shown(id), want);
      }
      EXPECT_EQ(output.getParameterCount(), 2);
    }
    if (testing::Test::HasFailure()) return;
    done += static_cast<size_t>(frames);
  }
  EXPECT_GT(block, 50u);
  // The silent end: the level at the floor, the step the one "Sens" picks.
  const double sens = core.getParameter(tw::kParamSens);
  EXPECT_EQ(fx.shown(kLevel), 0.0);
  EXPECT_EQ(fx.shown(kStep), std::trunc(sens * 127.0) / 127.0);
}

// While the bypass is on the output is the input bit for bit, from the
// frame of the point that turns it on to the frame of the one that turns it
// off (blocks cut anywhere, in place or not); the effect keeps following
// the input meanwhile, so every other frame is what the never-bypassed
// effect outputs.
TEST(Vst3Bypass, InputBitForBitFromItsFrameAndTheHistoryRunsOn) {
  constexpr float kRate = 44100.0f;
  Stereo input = twtest::variedSignal(12000, 31, kRate);
  input.append(twtest::nonFinite(32, 500));
  input.append(twtest::variedSignal(6000, 33, kRate));
  const std::vector<Change> sens = {{0, 0, 0.3}, {7000, 0, 0.8}};
  struct Span {
    size_t from, to;
  };
  const Span spans[] = {{1000, 1001}, {2500, 9000}, {12100, 12400}, {18000, 18401}};
  std::vector<Change> changes = sens;
  for (const Span& b : spans) {
    changes.push_back({b.from, kBypass, 1.0});
    changes.push_back({b.to, kBypass, b.to % 2 ? 0.0 : 0.3});  // below one half: off
  }
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.frame < b.frame; });
  for (const bool inPlace : {false, true}) {
    for (const std::vector<uint32_t>& blocks :
         {std::vector<uint32_t>{512}, std::vector<uint32_t>{1, 100, 4096, 3}}) {
      SCOPED_TRACE(std::string(inPlace ? "in place, " : "") + "first block " +
                   std::to_string(blocks[0]));
      Vst3Instance plain, bypassing;
      ASSERT_TRUE(plain && bypassing);
      ASSERT_TRUE(plain.start(kRate) && bypassing.start(kRate));
      const Stereo want = renderVst3(plain, input, {256}, sens);
      const Stereo got = renderVst3(bypassing, input, blocks, changes, inPlace);
      for (size_t i = 0; i < framesOf(input); ++i) {
        bool bypassed = false;
        for (const Span& b : spans) bypassed = bypassed || (i >= b.from && i < b.to);
        const Stereo& from = bypassed ? input : want;
        ASSERT_EQ(twtest::bitsOf(got.left[i]), twtest::bitsOf(from.left[i])) << "frame " << i;
        ASSERT_EQ(twtest::bitsOf(got.right[i]), twtest::bitsOf(from.right[i])) << "frame " << i;
      }
      EXPECT_EQ(bypassing.shown(kBypass), 0.0);
    }
  }
}

// The bypass is saved with the component state, in the trailer after the
// values, and comes back with it for the audio and the controller (as the
// validator checks: set through a block without audio, saved, switched off,
// loaded). A state from before the bypass loads with it off; a damaged
// trailer is refused.
TEST(Vst3Bypass, SavedAndLoadedWithTheComponentState) {
  constexpr float kRate = 48000.0f;
  Vst3Instance a;
  ASSERT_TRUE(a);
  ASSERT_TRUE(a.start(kRate));
  ParamChanges on;
  on.add(kBypass, 0, 1.0);
  on.add(0, 0, 0.25);
  v3::ProcessData flush{v3::kRealtime, v3::kSample32, 0,       0,       0,       nullptr,
                        nullptr,       &on,           nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(a.processor->process(&flush), v3::kResultOk);
  a.controller->setParamNormalized(kBypass, 1.0);
  std::vector<uint8_t> bypassedState = stateBytes(0.25f, 0.9f);
  for (const char b : {'T', 'W', 'b', 'y', '\1', '\0', '\0', '\0'}) {
    bypassedState.push_back(static_cast<uint8_t>(b));
  }
  ASSERT_EQ(a.save(), bypassedState);

  ParamChanges off;
  off.add(kBypass, 0, 0.0);
  flush.inputParameterChanges = &off;
  ASSERT_EQ(a.processor->process(&flush), v3::kResultOk);
  a.controller->setParamNormalized(kBypass, 0.0);
  EXPECT_EQ(a.save(), stateBytes(0.25f, 0.9f));  // off: the other builds' state
  ASSERT_TRUE(a.load(bypassedState));
  EXPECT_EQ(a.shown(kBypass), 1.0);
  EXPECT_EQ(a.shown(0), 0.25);
  const Stereo input = twtest::variedSignal(3000, 34, kRate);
  EXPECT_EQ(firstBitDifference(renderVst3(a, input, {700}, {}), input), "");
  // A state saved before the bypass existed turns it off.
  ASSERT_TRUE(a.load(stateBytes(0.6f, 0.5f)));
  a.stop();
  ASSERT_TRUE(a.start(kRate));  // a fresh history, as the session below starts
  EXPECT_EQ(a.shown(kBypass), 0.0);
  EXPECT_EQ(firstBitDifference(renderVst3(a, input, {700}, {}),
                               renderVst2Session(input, kRate, {{0, 0, 0.6f}, {0, 1, 0.5f}})),
            "");

  std::vector<std::vector<uint8_t>> bad(4, bypassedState);
  bad[0][16] = 't';     // not the trailer's tag
  bad[1][20] = 2;       // not 1
  bad[2].resize(20);    // half a trailer
  bad[3].push_back(0);  // one byte too many
  for (const auto& bytes : bad) {
    MemoryStream s(bytes);
    EXPECT_NE(a.component->setState(&s), v3::kResultOk) << bytes.size() << " bytes";
    s.pos = 0;
    EXPECT_NE(a.controller->setComponentState(&s), v3::kResultOk);
    EXPECT_EQ(a.save(), stateBytes(0.6f, 0.5f));
  }
}

#if !defined(_WIN32)
// On Linux the module's operator new binds to the test program's counting
// one (tests/support/AllocationCounter.h); the Windows module has its own.
// With the bypass switching and the meters going to the host's output list.
TEST(Vst3AudioThread, BypassAndMetersAllocateNothing) {
  constexpr float kRate = 44100.0f;
  const Stereo input = twtest::variedSignal(6000, 13, kRate);
  const std::vector<Change> changes = twtest::randomParamChanges(framesOf(input), 17, 40);
  Vst3Instance fx;
  ASSERT_TRUE(fx);
  ASSERT_TRUE(fx.start(kRate));
  // The queues and buffers are the host's: made before counting starts.
  std::vector<ParamChanges> queues = blockChanges(framesOf(input), {300}, changes);
  for (size_t k = 0; k < queues.size(); ++k) queues[k].add(kBypass, 150, k % 3 == 0 ? 1.0 : 0.0);
  Stereo out = silence(framesOf(input));
  Stereo work = input;
  // The host's output list, with room for the meters' points.
  ParamChanges output;
  for (v3::ParamID id : {kLevel, kStep}) output.add(id, 0, 0.0);
  output.clearPoints();
  v3::ProcessData flush{v3::kRealtime, v3::kSample32, 0,       0,       0,       nullptr,
                        nullptr,       nullptr,       nullptr, nullptr, nullptr, nullptr};
  const long before = twtest::allocationCount();
  for (size_t k = 0, done = 0; done < framesOf(input); ++k, done += 300) {
    const auto frames = static_cast<int32_t>(std::min<size_t>(300, framesOf(input) - done));
    float* in[2] = {work.left.data() + done, work.right.data() + done};
    float* o[2] = {out.left.data() + done, out.right.data() + done};
    output.clearPoints();
    fx.process(in, o, frames, &queues[k], nullptr, 0, &output);
    flush.inputParameterChanges = &queues[k];
    fx.processor->process(&flush);
    if (k == 7) {
      fx.processor->setProcessing(0);
      fx.processor->setProcessing(1);
    }
  }
  EXPECT_EQ(twtest::allocationCount() - before, 0);
}

// When memory runs out while an instance is made, the factory gives none.
TEST(Vst3Module, NoInstanceWhenMemoryRunsOut) {
  v3::PluginFactory* f = sharedModule().factory();
  ASSERT_TRUE(f);
  const std::string cid = classId();
  for (long n = 0; n < 4; ++n) {
    void* obj = nullptr;
    twtest::failAllocation(n);
    const v3::tresult result = f->createInstance(cid.data(), v3::kIdComponent.bytes, &obj);
    twtest::failAllocation(-1);
    if (n == 0) {
      EXPECT_EQ(result, v3::kOutOfMemory);
      EXPECT_EQ(obj, nullptr);
    }
    if (!obj) continue;
    auto* component = static_cast<v3::Component*>(obj);
    EXPECT_EQ(component->initialize(nullptr), v3::kResultOk);
    EXPECT_EQ(component->setActive(1), v3::kResultOk);
    EXPECT_EQ(component->setActive(0), v3::kResultOk);
    EXPECT_EQ(component->release(), 0u);
  }
}
#endif
