// The CLAP editor opened for real by our own host: clap.gui with set_parent
// on a window of ours, run by the host's timers and descriptor watching
// (Linux) or the thread's messages (Windows), while audio runs on another
// thread; edits as gesture and value events through request_flush, and the
// audio that follows them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "clap/GuiAbi.h"
#include "core/EffectCore.h"
#include "core/Parameters.h"
#include "editor/EditorView.h"
#include "tests/clap/ClapHost.h"
#include "tests/gui/ControlProbe.h"
#include "tests/gui/HostDesktop.h"

namespace twtest::gui {
namespace {

namespace abi = tw::clap;

#if defined(_WIN32)
constexpr const char* kApi = abi::kWindowApiWin32;
#else
constexpr const char* kApi = abi::kWindowApiX11;
#endif

// A host with the extensions an editor runs on, each of which a test may
// take away.
struct GuiHost {
  HostLoop loop;
  bool offerTimers = true;
  bool offerFds = true;
  // Atomic because CLAP lets a plug-in call request_flush from threads other than the main one.
  std::atomic<int> flushRequests{0};
  // Set by Instance once init has succeeded. The timer and descriptor callbacks read it when they
  // run, not when they are registered, so a second Instance on the same host takes their calls
  // over.
  const abi::Plugin* plugin = nullptr;
  abi::Host host{};

  // hostData points back at this object and the plug-in keeps calling through it, so a GuiHost has
  // to stay at one address and outlive its instances.
  GuiHost() {
    host.clapVersion = abi::kInterfaceVersion;
    host.hostData = this;
    host.name = "tarnwhistle editor test host";
    host.vendor = "Tarnwhistle";
    host.url = "";
    host.version = "1.0.0";
    host.getExtension = &GuiHost::extension;
    // These three requests are accepted and ignored: the tests decide themselves when to activate,
    // process and run the loop.
    host.requestRestart = [](const abi::Host*) {};
    host.requestProcess = [](const abi::Host*) {};
    host.requestCallback = [](const abi::Host*) {};
  }

  static GuiHost& of(const abi::Host* h) { return *static_cast<GuiHost*>(h->hostData); }

  // The id decides what the pointer really is, so T has to be the struct that belongs to id; the
  // cast checks nothing.
  template <typename T>
  const T* pluginExtension(const char* id) const {
    return static_cast<const T*>(plugin->getExtension(plugin, id));
  }

  // The tables are static and shared by all hosts, so their functions find the right GuiHost
  // through hostData. The offer flags are read at each query: changing one affects a plug-in only
  // when it asks again.
  static const void* extension(const abi::Host* h, const char* id) {
    static const abi::HostTimerSupport timers{
        [](const abi::Host* h, uint32_t ms, abi::Id* id) {
          GuiHost& self = of(h);
          // The callback needs the id that addTimer has yet to return. It therefore captures a
          // shared cell, filled right after the call; a plain id captured by value would stay 0.
          // The callback can't run before that, since timers fire only inside runFor.
          auto timer = std::make_shared<abi::Id>(0);
          *timer = self.loop.addTimer(ms, [&self, timer] {
            self.pluginExtension<abi::PluginTimerSupport>(abi::kExtTimerSupport)
                ->onTimer(self.plugin, *timer);
          });
          *id = *timer;
          return true;
        },
        [](const abi::Host* h, abi::Id id) { return of(h).loop.removeTimer(id); }};
    static const abi::HostPosixFdSupport fds{
        [](const abi::Host* h, int fd, uint32_t flags) {
          GuiHost& self = of(h);
          // The plug-in gets back the flags it registered with, not what poll reported. The loop
          // watches for input whatever the flags say.
          self.loop.addFd(fd, [&self, fd, flags] {
            self.pluginExtension<abi::PluginPosixFdSupport>(abi::kExtPosixFdSupport)
                ->onFd(self.plugin, fd, flags);
          });
          return true;
        },
        [](const abi::Host*, int, uint32_t) { return true; },
        [](const abi::Host* h, int fd) { return of(h).loop.removeFd(fd); }};
    // A flush request is only counted. The test has to call process or flush itself to fetch the
    // waiting events.
    static const abi::HostParams params{
        [](const abi::Host*, uint32_t) {}, [](const abi::Host*, abi::Id, uint32_t) {},
        [](const abi::Host* h) { of(h).flushRequests.fetch_add(1); }};
    GuiHost& self = of(h);
    if (std::strcmp(id, abi::kExtTimerSupport) == 0) return self.offerTimers ? &timers : nullptr;
    if (std::strcmp(id, abi::kExtPosixFdSupport) == 0) return self.offerFds ? &fds : nullptr;
    if (std::strcmp(id, abi::kExtParams) == 0) return &params;
    return nullptr;
  }
};

// Events the plug-in sends back, in order.
struct OutEvents {
  struct Event {
    uint16_t type;
    uint32_t time;
    abi::Id param;
    double value;
  };
  std::vector<Event> events;
  // ctx holds the address of this object, so an OutEvents must not be moved or copied while a
  // plug-in may write to its list.
  abi::OutputEvents list{this, [](const abi::OutputEvents* l, const abi::EventHeader* e) {
                           auto* self = static_cast<OutEvents*>(l->ctx);
                           // The event belongs to the plug-in and is good only during this call,
                           // so its fields are copied. A gesture carries no value and keeps 0.0
                           // here.
                           Event ev{e->type, e->time, 0, 0.0};
                           if (e->type == abi::kEventParamValue) {
                             abi::EventParamValue v;
                             std::memcpy(&v, e, sizeof v);
                             ev.param = v.paramId;
                             ev.value = v.value;
                           } else {
                             abi::EventParamGesture g;
                             std::memcpy(&g, e, sizeof g);
                             ev.param = g.paramId;
                           }
                           self->events.push_back(ev);
                           return true;
                         }};
};

// An empty list rather than a null pointer, for blocks and flushes in which the host has nothing
// to say.
const abi::InputEvents kNoEvents{nullptr, [](const abi::InputEvents*) { return 0u; },
                                 [](const abi::InputEvents*, uint32_t) {
                                   return static_cast<const abi::EventHeader*>(nullptr);
                                 }};

// One instance of the shared module for our host, active at 48 kHz.
struct Instance {
  GuiHost& host;
  const abi::Plugin* plugin = nullptr;
  const abi::PluginGui* gui = nullptr;

  // Each step that fails returns early and leaves gui null, so a test has to assert plugin and gui
  // before it uses them.
  explicit Instance(GuiHost& h) : host(h) {
    const auto& module = twtest::clap::sharedModule();
    if (!module.factory()) return;
    const abi::PluginDescriptor* d = module.factory()->getPluginDescriptor(module.factory(), 0);
    plugin = module.factory()->createPlugin(module.factory(), &host.host, d->id);
    if (!plugin || !plugin->init(plugin)) return;
    host.plugin = plugin;
    gui = static_cast<const abi::PluginGui*>(plugin->getExtension(plugin, abi::kExtGui));
    // 4096 is the largest block announced here, so process must not be given more frames than
    // that.
    plugin->activate(plugin, 48000.0, 1, 4096);
    plugin->startProcessing(plugin);
  }
  // Undoes the constructor in reverse, as CLAP demands: stop, deactivate, destroy. An editor still
  // open is left for the plug-in to close, which one of the tests relies on.
  ~Instance() {
    if (!plugin) return;
    plugin->stopProcessing(plugin);
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
  }

  // One block of frames of in through the plug-in, events out.
  std::vector<float> process(const std::vector<float>& in, OutEvents* out,
                             const abi::InputEvents* events = &kNoEvents) {
    // The same mono input goes to both channels, and only the left output is returned.
    std::vector<float> l(in), r(in), ol(in.size()), orr(in.size());
    float* ins[2] = {l.data(), r.data()};
    float* outs[2] = {ol.data(), orr.data()};
    abi::AudioBuffer inBuf{ins, nullptr, 2, 0, 0};
    abi::AudioBuffer outBuf{outs, nullptr, 2, 0, 0};
    // Takes the events when the caller passes no list, so the plug-in has somewhere to write in
    // every block. Events swallowed here are gone for later blocks.
    OutEvents discard;
    abi::Process p{};
    // In CLAP, -1 says that the host has no steady sample clock.
    p.steadyTime = -1;
    p.framesCount = static_cast<uint32_t>(in.size());
    p.audioInputs = &inBuf;
    p.audioOutputs = &outBuf;
    p.audioInputsCount = 1;
    p.audioOutputsCount = 1;
    p.inEvents = events;
    p.outEvents = out ? &out->list : &discard.list;
    plugin->process(plugin, &p);
    return ol;
  }
};

// from is the index of the first frame in the endless sine, so blocks join without a jump:
// signal(256, 256) starts at sin(0.05 * 256), just where signal(256) left off.
std::vector<float> signal(size_t frames, size_t from = 0) {
  std::vector<float> s(frames);
  for (size_t i = 0; i < frames; ++i) s[i] = 0.25f * std::sin(0.05f * static_cast<float>(i + from));
  return s;
}

// An Instance is a local of the test body, so it is gone before the host and the parent window it
// uses are destroyed.
struct ClapGui : ::testing::Test {
  GuiHost host;
  ParentWindow parent{1400, 800};
  void SetUp() override { ASSERT_TRUE(parent.valid()); }

  abi::Window window() const {
    abi::Window w{};
    w.api = kApi;
#if defined(_WIN32)
    w.win32 = reinterpret_cast<void*>(parent.window());
#else
    w.x11 = static_cast<unsigned long>(parent.window());
#endif
    return w;
  }

  // The header's order: create, scale, size, parent, show.
  bool open(Instance& in, double scale = 1.0) {
    const abi::PluginGui* gui = in.gui;
    EXPECT_TRUE(gui->isApiSupported(in.plugin, kApi, false));
    EXPECT_FALSE(gui->isApiSupported(in.plugin, kApi, true));
    // Only a refused create returns false, for the caller to assert on. Later failures are
    // recorded and the sequence goes on.
    if (!gui->create(in.plugin, kApi, false)) return false;
    EXPECT_TRUE(gui->setScale(in.plugin, scale));
    EXPECT_FALSE(gui->canResize(in.plugin));
    uint32_t w = 0;
    uint32_t h = 0;
    EXPECT_TRUE(gui->getSize(in.plugin, &w, &h));
    // The editor is fixed in size, so getSize must give the base size times the scale, rounded,
    // before there is any parent.
    EXPECT_EQ(w, static_cast<uint32_t>(std::lround(tw::editor::EditorView::kBaseWidth * scale)));
    EXPECT_EQ(h, static_cast<uint32_t>(std::lround(tw::editor::EditorView::kBaseHeight * scale)));
    const abi::Window win = window();
    EXPECT_TRUE(gui->setParent(in.plugin, &win));
    EXPECT_TRUE(gui->show(in.plugin));
    return true;
  }
};

TEST_F(ClapGui, OpensDrawsHidesAndClosesAHundredTimesWhileAudioRuns) {
  Instance in(host);
  ASSERT_TRUE(in.plugin && in.gui);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> blocks{0};
  // Audio runs through the same instance that the main thread opens and closes editors on, so
  // process overlaps each kind of gui call made below.
  std::thread audio([&] {
    size_t n = 0;
    while (!stop.load()) {
      in.process(signal(256, n), nullptr);
      n += 256;
      blocks.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // about the pace of 48 kHz
    }
  });
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    // Rounds 9, 19 and so on up to 99 open at 1.25, ten of the hundred, so a scale left over from
    // the round before would show in the size check.
    const double scale = round % 10 == 9 ? 1.25 : 1.0;
    ASSERT_TRUE(open(in, scale));
#if !defined(_WIN32)
    EXPECT_EQ(host.loop.fdCount(), 1u);
    EXPECT_EQ(host.loop.timerCount(), 1u);
#endif
    host.loop.runFor(45);
    int w = 0;
    int h = 0;
    ASSERT_TRUE(parent.childSize(&w, &h));
    EXPECT_EQ(w, std::lround(tw::editor::EditorView::kBaseWidth * scale));
    EXPECT_EQ(h, std::lround(tw::editor::EditorView::kBaseHeight * scale));
    EXPECT_TRUE(parent.childShown());
    // Reading pixels back is kept to the first and last rounds. Round 99 is also a scaled one, so
    // both scales are seen drawn.
    if (round == 0 || round == 99) {
      EXPECT_GT(distinctColours(parent.childPixels(&w, &h)), 8u) << "no drawn editor";
    }
    // Every fourth round, 25 in all, goes through hide and show; the others are destroyed straight
    // from the shown state.
    if (round % 4 == 0) {
      // Hidden: no refresh timer; shown again: the timer is back.
      EXPECT_TRUE(in.gui->hide(in.plugin));
      EXPECT_FALSE(parent.childShown());
      EXPECT_EQ(host.loop.timerCount(), 0u);
      EXPECT_TRUE(in.gui->show(in.plugin));
      EXPECT_TRUE(parent.childShown());
#if !defined(_WIN32)
      EXPECT_EQ(host.loop.timerCount(), 1u);
#endif
    }
    // Whatever the editor registered must be gone once destroy returns, or the loop would later
    // call into an editor that no longer exists.
    in.gui->destroy(in.plugin);
    EXPECT_EQ(parent.childCount(), 0);
    EXPECT_EQ(host.loop.fdCount(), 0u);
    EXPECT_EQ(host.loop.timerCount(), 0u);
  }
  // The thread calls process on in, so it has to be joined before in goes out of scope.
  stop.store(true);
  audio.join();
  // Guards against a pass in which the audio thread never finished a block.
  EXPECT_GT(blocks.load(), 0u);
}

TEST_F(ClapGui, CopesWithWhatAHostOffersAndCallsOutOfOrder) {
  Instance in(host);
  ASSERT_TRUE(in.plugin && in.gui);
  const char* api = nullptr;
  bool floating = true;
  EXPECT_TRUE(in.gui->getPreferredApi(in.plugin, &api, &floating));
  EXPECT_STREQ(api, kApi);
  EXPECT_FALSE(floating);
  EXPECT_FALSE(in.gui->isApiSupported(in.plugin, "cocoa", false));
  EXPECT_FALSE(in.gui->create(in.plugin, "cocoa", false));
  // Calls before create, and a destroy of nothing.
  uint32_t w = 0;
  uint32_t h = 0;
  EXPECT_FALSE(in.gui->getSize(in.plugin, &w, &h));
  EXPECT_FALSE(in.gui->show(in.plugin));
  in.gui->destroy(in.plugin);
  // Created twice, parented twice, destroyed without hide.
  ASSERT_TRUE(open(in));
  // A second create is refused and must leave the first editor working, as the calls below check.
  EXPECT_FALSE(in.gui->create(in.plugin, kApi, false));
  const abi::Window win = window();
  EXPECT_TRUE(in.gui->setParent(in.plugin, &win));
  EXPECT_EQ(parent.childCount(), 1);
  EXPECT_TRUE(in.gui->getSize(in.plugin, &w, &h));
  // setSize takes the current size and nothing else, and adjustSize turns any wish, here 10 by 10,
  // into that one size.
  EXPECT_TRUE(in.gui->setSize(in.plugin, w, h));
  EXPECT_FALSE(in.gui->setSize(in.plugin, w / 2, h));
  uint32_t aw = 10;
  uint32_t ah = 10;
  EXPECT_TRUE(in.gui->adjustSize(in.plugin, &aw, &ah));
  EXPECT_EQ(aw, w);
  EXPECT_EQ(ah, h);
  in.gui->destroy(in.plugin);
  EXPECT_EQ(parent.childCount(), 0);

#if !defined(_WIN32)
  // Only timers: they handle the events too. Neither: no editor.
  host.offerFds = false;
  // The same instance opens again and has to notice that descriptors are no longer offered.
  ASSERT_TRUE(open(in));
  EXPECT_EQ(host.loop.fdCount(), 0u);
  EXPECT_EQ(host.loop.timerCount(), 1u);
  host.loop.runFor(45);
  EXPECT_TRUE(parent.childShown());
  in.gui->destroy(in.plugin);
  // offerFds is still false from above, so neither way to run an editor is left. create must fail
  // and leave no window behind.
  host.offerTimers = false;
  EXPECT_FALSE(in.gui->create(in.plugin, kApi, false));
  EXPECT_EQ(parent.childCount(), 0);
#endif
  // The plug-in destroyed with its editor open takes the window with it.
  host.offerTimers = host.offerFds = true;
  {
    // The first instance is still alive but has no editor, so the one child counted belongs to
    // other. Its destructor runs at the closing brace with no gui destroy before it.
    Instance other(host);
    ASSERT_TRUE(open(other));
    EXPECT_EQ(parent.childCount(), 1);
  }
  EXPECT_EQ(parent.childCount(), 0);
  EXPECT_EQ(host.loop.timerCount(), 0u);
}

TEST_F(ClapGui, ADragIsOneGestureOfEventsAndTheAudioFollowsFromItsBlock) {
  // The spot is found at scale 1 and open uses scale 1 by default, so the coordinates fit the
  // plug-in's editor unchanged.
  const Spot sens = findControl(tw::kParamSens);
  ASSERT_TRUE(sens.found) << "no point of the editor edits Sens";
  Instance in(host);
  ASSERT_TRUE(in.plugin && in.gui);
  ASSERT_TRUE(open(in));
  host.loop.runFor(45);

  parent.press(sens.x, sens.y);
  // Six moves of 5 pixels, from y - 5 to y - 30; the release comes at the last point so that it
  // adds no movement.
  for (int step = 1; step <= 6; ++step) parent.drag(sens.x, sens.y - 5 * step);
  parent.release(sens.x, sens.y - 30);
  // The pointer input may still be waiting for the editor to read it; running the loop lets that
  // happen before the checks.
  host.loop.runFor(60);
  EXPECT_GE(host.flushRequests.load(), 1);

  // The next block sends the gesture and plays its value from frame 0.
  OutEvents out;
  const std::vector<float> played = in.process(signal(256), &out);
  // The least a drag can give is a begin, one value and an end.
  ASSERT_GE(out.events.size(), 3u);
  EXPECT_EQ(out.events.front().type, abi::kEventParamGestureBegin);
  EXPECT_EQ(out.events.back().type, abi::kEventParamGestureEnd);
  // Starts outside the parameter's range, so a gesture without values fails the check after the
  // loop.
  double last = -1.0;
  for (size_t i = 0; i < out.events.size(); ++i) {
    EXPECT_EQ(out.events[i].param, abi::Id{0}) << i;
    EXPECT_EQ(out.events[i].time, 0u) << i;
    if (i > 0 && i + 1 < out.events.size()) {
      EXPECT_EQ(out.events[i].type, abi::kEventParamValue) << i;
      last = out.events[i].value;
    }
  }
  ASSERT_GT(last, 0.5) << "dragging up should raise Sens";
  double value = -1.0;
  ASSERT_TRUE(in.plugin->getExtension(in.plugin, abi::kExtParams));
  static_cast<const abi::PluginParams*>(in.plugin->getExtension(in.plugin, abi::kExtParams))
      ->getValue(in.plugin, 0, &value);
  // The plug-in reports the value at float precision, while the event carried a double, so last is
  // narrowed before the exact comparison.
  EXPECT_EQ(value, static_cast<float>(last));

  // A fresh core with the value set before its first frame is the reference. The plug-in had
  // processed nothing before this block either, so both start from the same state, and one frame
  // played with the old value would break the exact match.
  tw::EffectCore core;
  core.setSampleRate(48000.0f);
  core.reset();
  core.setParameter(tw::kParamSens, static_cast<float>(last));
  const std::vector<float> input = signal(256);
  std::vector<float> el(256), er(256);
  const float* ins[2] = {input.data(), input.data()};
  float* outs[2] = {el.data(), er.data()};
  core.process(ins, outs, 256, tw::OutputMode::Replace);
  EXPECT_EQ(played, el);

  // Sent once: the next block has no events.
  OutEvents again;
  in.process(signal(256, 256), &again);
  EXPECT_TRUE(again.events.empty());

  // Host automation moves the control: a drag starts from its value.
  twtest::clap::EventList automation;
  automation.addParamValue(0, 0, 0.1);
  in.process(signal(256), nullptr, automation.input());
  // Gives the editor time to take over the automated value, so that the drag below starts from it.
  host.loop.runFor(60);
  parent.press(sens.x, sens.y);
  parent.drag(sens.x, sens.y - 5);
  parent.release(sens.x, sens.y - 5);
  host.loop.runFor(45);
  // Not processing: the host flushes instead.
  in.plugin->stopProcessing(in.plugin);
  in.plugin->deactivate(in.plugin);
  OutEvents flushed;
  static_cast<const abi::PluginParams*>(in.plugin->getExtension(in.plugin, abi::kExtParams))
      ->flush(in.plugin, &kNoEvents, &flushed.list);
  ASSERT_GE(flushed.events.size(), 3u);
  ASSERT_EQ(flushed.events[1].type, abi::kEventParamValue);
  // Event 1 is the first value after the begin. Anything from 0.0 to 0.2 passes: a 5 pixel drag
  // from 0.1 stays inside, while one from the earlier value above 0.5 would not.
  EXPECT_NEAR(flushed.events[1].value, 0.1, 0.1);
  // Active again, so that the stop and deactivate in Instance's destructor have something to undo.
  in.plugin->activate(in.plugin, 48000.0, 1, 4096);
  in.plugin->startProcessing(in.plugin);
  in.gui->destroy(in.plugin);
}

}  // namespace
}  // namespace twtest::gui
