// The VST 3 editor opened for real by our own host: a view from
// createView("editor") attached to a window of ours, run by our loop
// (Linux: the run loop the frame hands out, with the X connection's
// descriptor and a timer; Windows: the thread's messages), while audio runs
// on another thread; edits through the component handler, and the audio
// that follows them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "core/EffectCore.h"
#include "core/Parameters.h"
#include "editor/EditorView.h"
#include "tests/gui/ControlProbe.h"
#include "tests/gui/HostDesktop.h"
#include "tests/vst3/Vst3Host.h"
#include "vst3/EditorAbi.h"

namespace twtest::gui {
namespace {

namespace v3 = tw::vst3;
using twtest::vst3::Vst3Instance;

#if defined(_WIN32)
constexpr const char* kPlatform = v3::kPlatformTypeHwnd;
#else
constexpr const char* kPlatform = v3::kPlatformTypeX11;
#endif

// The host's run loop over our loop: each handler at most once, held until
// unregistered.
class RunLoop final : public v3::RunLoop {
 public:
  explicit RunLoop(HostLoop& l) : loop(l) {}
  HostLoop& loop;
  std::vector<std::pair<v3::EventHandler*, int>> handlers;
  std::vector<std::pair<v3::TimerHandler*, uint32_t>> timers;

  v3::tresult TW_VST3_API queryInterface(const char* iid, void** obj) override {
    if (v3::sameUid(iid, v3::kIdFUnknown) || v3::sameUid(iid, v3::kIdRunLoop)) {
      *obj = this;
      return v3::kResultOk;
    }
    *obj = nullptr;
    return v3::kNoInterface;
  }
  uint32_t TW_VST3_API addRef() override { return 1; }
  uint32_t TW_VST3_API release() override { return 1; }

  v3::tresult TW_VST3_API registerEventHandler(v3::EventHandler* h, int fd) override {
    if (!h || fd < 0) return v3::kInvalidArgument;
    for (auto& [known, knownFd] : handlers) {
      if (knownFd == fd) return v3::kInvalidArgument;
    }
    h->addRef();
    handlers.push_back({h, fd});
    loop.addFd(fd, [h, fd] { h->onFDIsSet(fd); });
    return v3::kResultTrue;
  }
  v3::tresult TW_VST3_API unregisterEventHandler(v3::EventHandler* h) override {
    for (size_t i = 0; i < handlers.size(); ++i) {
      if (handlers[i].first != h) continue;
      loop.removeFd(handlers[i].second);
      handlers.erase(handlers.begin() + static_cast<long>(i));
      h->release();
      return v3::kResultTrue;
    }
    return v3::kResultFalse;
  }
  v3::tresult TW_VST3_API registerTimer(v3::TimerHandler* h, uint64_t ms) override {
    if (!h || ms == 0) return v3::kInvalidArgument;
    h->addRef();
    timers.push_back({h, loop.addTimer(static_cast<uint32_t>(ms), [h] { h->onTimer(); })});
    return v3::kResultTrue;
  }
  v3::tresult TW_VST3_API unregisterTimer(v3::TimerHandler* h) override {
    for (size_t i = 0; i < timers.size(); ++i) {
      if (timers[i].first != h) continue;
      loop.removeTimer(timers[i].second);
      timers.erase(timers.begin() + static_cast<long>(i));
      h->release();
      return v3::kResultTrue;
    }
    return v3::kResultFalse;
  }
};

// The frame around the view: resizes at once (calling onSize, as hosts
// do) and, on Linux, hands out the run loop.
class Frame final : public v3::PlugFrame {
 public:
  explicit Frame(RunLoop& r) : runLoop(r) {}
  RunLoop& runLoop;
  int resizes = 0;
  v3::ViewRect lastSize{};

  v3::tresult TW_VST3_API queryInterface(const char* iid, void** obj) override {
    *obj = nullptr;
    if (v3::sameUid(iid, v3::kIdFUnknown) || v3::sameUid(iid, v3::kIdPlugFrame)) {
      *obj = this;
#if !defined(_WIN32)
    } else if (v3::sameUid(iid, v3::kIdRunLoop)) {
      *obj = &runLoop;
#endif
    }
    return *obj ? v3::kResultOk : v3::kNoInterface;
  }
  uint32_t TW_VST3_API addRef() override { return 1; }
  uint32_t TW_VST3_API release() override { return 1; }
  v3::tresult TW_VST3_API resizeView(v3::PlugView* view, v3::ViewRect* size) override {
    if (!view || !size) return v3::kInvalidArgument;
    ++resizes;
    lastSize = *size;
    return view->onSize(size);
  }
};

struct Edit {
  char kind;  // 'b', 'p', 'e'
  v3::ParamID id;
  double value;
};

// The host's side of edits: records them, and answers as the SDK's host
// does (not implemented), which the editor must not take for a failure.
class Handler final : public v3::ComponentHandler {
 public:
  std::vector<Edit> edits;
  v3::tresult TW_VST3_API queryInterface(const char* iid, void** obj) override {
    *obj = v3::sameUid(iid, v3::kIdComponentHandler) ? this : nullptr;
    return *obj ? v3::kResultOk : v3::kNoInterface;
  }
  uint32_t TW_VST3_API addRef() override { return 1; }
  uint32_t TW_VST3_API release() override { return 1; }
  v3::tresult TW_VST3_API beginEdit(v3::ParamID id) override {
    edits.push_back({'b', id, 0.0});
    return v3::kNotImplemented;
  }
  v3::tresult TW_VST3_API performEdit(v3::ParamID id, double value) override {
    edits.push_back({'p', id, value});
    return v3::kNotImplemented;
  }
  v3::tresult TW_VST3_API endEdit(v3::ParamID id) override {
    edits.push_back({'e', id, 0.0});
    return v3::kNotImplemented;
  }
  v3::tresult TW_VST3_API restartComponent(int32_t) override { return v3::kNotImplemented; }
};

v3::PlugView* createView(Vst3Instance& instance, const char* name = v3::kViewTypeEditor) {
  return static_cast<v3::PlugView*>(instance.controller->createView(name));
}

// Audio on a thread of its own until stopped, as a host's engine runs.
class AudioThread {
 public:
  explicit AudioThread(Vst3Instance& instance) : thread([this, &instance] { run(instance); }) {}
  ~AudioThread() {
    stop.store(true);
    thread.join();
  }
  std::atomic<uint64_t> blocks{0};

 private:
  std::atomic<bool> stop{false};
  std::thread thread;
  void run(Vst3Instance& instance) {
    std::vector<float> l(256), r(256);
    float* io[2] = {l.data(), r.data()};
    uint64_t n = 0;
    while (!stop.load()) {
      for (size_t i = 0; i < l.size(); ++i) {
        l[i] = 0.5f * std::sin(0.03f * static_cast<float>(n * 256 + i));
        r[i] = l[i];
      }
      instance.process(io, io, 256, nullptr);
      blocks.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // about the pace of 48 kHz
      ++n;
    }
  }
};

struct Fixture : ::testing::Test {
  HostLoop loop;
  RunLoop runLoop{loop};
  Frame frame{runLoop};
  ParentWindow parent{1400, 800};
  Vst3Instance instance;

  void SetUp() override {
    ASSERT_TRUE(instance);
    ASSERT_TRUE(parent.valid());
    ASSERT_TRUE(instance.start(48000.0));
  }

  // Opens a view in the SDK's host order, or with the frame first as its
  // wrapper host does.
  v3::PlugView* open(bool frameFirst) {
    v3::PlugView* view = createView(instance);
    if (!view) return nullptr;
    v3::ViewRect size{};
    EXPECT_EQ(view->getSize(&size), v3::kResultTrue);
    EXPECT_EQ(view->canResize(), v3::kResultFalse);
    if (frameFirst) {
      EXPECT_EQ(view->setFrame(&frame), v3::kResultTrue);
    }
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatform), v3::kResultTrue);
    if (!frameFirst) {
      EXPECT_EQ(view->setFrame(&frame), v3::kResultTrue);
    }
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(parent.window()), kPlatform), v3::kResultTrue);
    return view;
  }

  void close(v3::PlugView* view) {
    EXPECT_EQ(view->setFrame(nullptr), v3::kResultTrue);
    EXPECT_EQ(view->removed(), v3::kResultTrue);
    EXPECT_EQ(view->release(), 0u);
  }
};

using Vst3Editor = Fixture;

TEST_F(Vst3Editor, OpensDrawsAndClosesAHundredTimesWhileAudioRuns) {
  AudioThread audio(instance);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const bool scaled = round % 10 == 9;
    v3::PlugView* view = createView(instance);
    ASSERT_NE(view, nullptr);
    float scale = 1.0f;
    if (scaled) {
      // Before the frame: the next getSize reports the scaled size.
      void* found = nullptr;
      ASSERT_EQ(view->queryInterface(v3::kIdPlugViewContentScaleSupport.bytes, &found),
                v3::kResultOk);
      auto* scaling = static_cast<v3::PlugViewContentScaleSupport*>(found);
      scale = 1.5f;
      EXPECT_EQ(scaling->setContentScaleFactor(scale), v3::kResultTrue);
      scaling->release();
    }
    v3::ViewRect size{};
    ASSERT_EQ(view->getSize(&size), v3::kResultTrue);
    EXPECT_EQ(size.right - size.left, std::lround(tw::editor::EditorView::kBaseWidth * scale));
    EXPECT_EQ(size.bottom - size.top, std::lround(tw::editor::EditorView::kBaseHeight * scale));
    if (round % 2 == 0) {
      EXPECT_EQ(view->setFrame(&frame), v3::kResultTrue);
    }
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatform), v3::kResultTrue);
    if (round % 2 == 1) {
      EXPECT_EQ(view->setFrame(&frame), v3::kResultTrue);
    }
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent.window()), kPlatform), v3::kResultTrue);
#if !defined(_WIN32)
    EXPECT_EQ(loop.fdCount(), 1u);  // the X connection, watched
    EXPECT_EQ(loop.timerCount(), 1u);
#endif
#if !defined(_WIN32)
    const uint64_t timersBefore = loop.timerCalls;
    loop.runFor(45);
    EXPECT_GE(loop.timerCalls - timersBefore, 1u);
#else
    loop.runFor(45);
#endif
    int w = 0;
    int h = 0;
    ASSERT_TRUE(parent.childSize(&w, &h));
    EXPECT_EQ(w, size.right);
    EXPECT_EQ(h, size.bottom);
    EXPECT_TRUE(parent.childShown());
    if (round == 0 || round == 99) {
      const std::vector<uint32_t> pixels = parent.childPixels(&w, &h);
      EXPECT_GT(distinctColours(pixels), 8u) << "the window shows no drawn editor";
    }
    close(view);
    EXPECT_EQ(parent.childCount(), 0);
    EXPECT_EQ(loop.fdCount(), 0u);
    EXPECT_EQ(loop.timerCount(), 0u);
  }
  EXPECT_GT(audio.blocks.load(), 0u);
}

TEST_F(Vst3Editor, SurvivesTheCallOrdersHostsUse) {
  EXPECT_EQ(createView(instance, "another"), nullptr);
  EXPECT_EQ(instance.controller->createView(nullptr), nullptr);

  // removed() on a view never attached, a frame set and taken away before.
  v3::PlugView* view = createView(instance);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->removed(), v3::kResultTrue);
  EXPECT_EQ(view->setFrame(&frame), v3::kResultTrue);
  EXPECT_EQ(view->setFrame(nullptr), v3::kResultTrue);
  EXPECT_EQ(view->removed(), v3::kResultTrue);
  EXPECT_EQ(view->isPlatformTypeSupported("NSView"), v3::kResultFalse);
  EXPECT_EQ(view->isPlatformTypeSupported(nullptr), v3::kResultFalse);
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(parent.window()), "NSView"), v3::kResultFalse);
  EXPECT_EQ(view->attached(nullptr, kPlatform), v3::kResultFalse);
  EXPECT_EQ(parent.childCount(), 0);
  EXPECT_EQ(view->release(), 0u);

  // Attached without a frame: it draws, and listens once a frame comes.
  view = createView(instance);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent.window()), kPlatform), v3::kResultTrue);
  EXPECT_EQ(parent.childCount(), 1);
  EXPECT_EQ(view->setFrame(&frame), v3::kResultTrue);
#if !defined(_WIN32)
  EXPECT_EQ(loop.fdCount(), 1u);
#endif
  // Input the SDK's hosts never send, and sizes a host gets wrong.
  EXPECT_EQ(view->onWheel(1.0f), v3::kResultFalse);
  EXPECT_EQ(view->onKeyDown(u'a', 0, 0), v3::kResultFalse);
  EXPECT_EQ(view->onKeyUp(u'a', 0, 0), v3::kResultFalse);
  EXPECT_EQ(view->onFocus(1), v3::kResultTrue);
  v3::ViewRect wanted{0, 0, 100, 80};
  EXPECT_EQ(view->checkSizeConstraint(&wanted), v3::kResultTrue);
  EXPECT_EQ(wanted.right, tw::editor::EditorView::kBaseWidth);
  EXPECT_EQ(wanted.bottom, tw::editor::EditorView::kBaseHeight);
  v3::ViewRect tooSmall{0, 0, 100, 80};
  EXPECT_EQ(view->onSize(&tooSmall), v3::kResultTrue);
  loop.runFor(50);
  int w = 0;
  int h = 0;
  ASSERT_TRUE(parent.childSize(&w, &h));
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 80);
  EXPECT_EQ(view->onSize(nullptr), v3::kInvalidArgument);
  // A scale while attached asks the frame for the new size.
  void* found = nullptr;
  ASSERT_EQ(view->queryInterface(v3::kIdPlugViewContentScaleSupport.bytes, &found), v3::kResultOk);
  auto* scaling = static_cast<v3::PlugViewContentScaleSupport*>(found);
  EXPECT_EQ(scaling->setContentScaleFactor(2.0f), v3::kResultTrue);
  EXPECT_EQ(frame.resizes, 1);
  EXPECT_EQ(frame.lastSize.right, 2 * tw::editor::EditorView::kBaseWidth);
  ASSERT_TRUE(parent.childSize(&w, &h));
  EXPECT_EQ(w, 2 * tw::editor::EditorView::kBaseWidth);
  scaling->release();
  // Attached twice without removed(): one window.
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent.window()), kPlatform), v3::kResultTrue);
  EXPECT_EQ(parent.childCount(), 1);
  // The last release without removed() leaves nothing behind.
  EXPECT_EQ(view->release(), 0u);
  EXPECT_EQ(parent.childCount(), 0);
  EXPECT_EQ(loop.fdCount(), 0u);
  EXPECT_EQ(loop.timerCount(), 0u);
}

// The block of frames after a point at offset: the same as the effect with
// the value set at that frame.
std::vector<float> expectedAfterEdit(float sens, int32_t offset, int32_t frames) {
  tw::EffectCore core;
  core.setSampleRate(48000.0f);
  core.reset();
  std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
  for (int32_t i = 0; i < frames; ++i)
    l[i] = r[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
  const float* in[2] = {l.data(), r.data()};
  std::vector<float> ol(l.size()), orr(r.size());
  float* out[2] = {ol.data(), orr.data()};
  core.process(in, out, offset, tw::OutputMode::Replace);
  core.setParameter(tw::kParamSens, sens);
  const float* in2[2] = {l.data() + offset, r.data() + offset};
  float* out2[2] = {ol.data() + offset, orr.data() + offset};
  core.process(in2, out2, frames - offset, tw::OutputMode::Replace);
  return ol;
}

TEST_F(Vst3Editor, ADragIsOneAutomationGestureAndTheAudioFollowsAtItsFrame) {
  const Spot sens = findControl(tw::kParamSens);
  ASSERT_TRUE(sens.found) << "no point of the editor edits Sens";
  Handler handler;
  ASSERT_EQ(instance.controller->setComponentHandler(&handler), v3::kResultOk);
  v3::PlugView* view = open(false);
  ASSERT_NE(view, nullptr);
  loop.runFor(50);

  parent.press(sens.x, sens.y);
  for (int step = 1; step <= 6; ++step) parent.drag(sens.x, sens.y - 5 * step);
  parent.release(sens.x, sens.y - 30);
  loop.runFor(100);

  ASSERT_GE(handler.edits.size(), 3u);
  EXPECT_EQ(handler.edits.front().kind, 'b');
  EXPECT_EQ(handler.edits.back().kind, 'e');
  double last = -1.0;
  for (size_t i = 0; i < handler.edits.size(); ++i) {
    EXPECT_EQ(handler.edits[i].id, v3::ParamID{0}) << i;
    if (i > 0 && i + 1 < handler.edits.size()) {
      EXPECT_EQ(handler.edits[i].kind, 'p') << i;
      EXPECT_GE(handler.edits[i].value, 0.0);
      EXPECT_LE(handler.edits[i].value, 1.0);
      last = handler.edits[i].value;
    }
  }
  ASSERT_GT(last, 0.5) << "dragging up should raise Sens";
  EXPECT_EQ(instance.shown(0), last);

  // The host plays the recorded value at frame 64 of a block.
  twtest::vst3::ParamChanges changes;
  changes.add(0, 64, last);
  std::vector<float> l(256), r(256);
  for (int32_t i = 0; i < 256; ++i) l[i] = r[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
  instance.stop();
  ASSERT_TRUE(instance.start(48000.0));
  float* in[2] = {l.data(), r.data()};
  std::vector<float> ol(256), orr(256);
  float* out[2] = {ol.data(), orr.data()};
  ASSERT_EQ(instance.process(in, out, 256, &changes), v3::kResultOk);
  EXPECT_EQ(ol, expectedAfterEdit(static_cast<float>(last), 64, 256));

  // Host automation moves the control: the next drag starts from its value.
  ASSERT_EQ(instance.controller->setParamNormalized(0, 0.1), v3::kResultOk);
  loop.runFor(100);
  handler.edits.clear();
  parent.press(sens.x, sens.y);
  parent.drag(sens.x, sens.y - 5);
  parent.release(sens.x, sens.y - 5);
  loop.runFor(50);
  ASSERT_GE(handler.edits.size(), 3u);
  ASSERT_EQ(handler.edits[1].kind, 'p');
  EXPECT_NEAR(handler.edits[1].value, 0.1, 0.1);

  // A double-click sets the default.
  handler.edits.clear();
  parent.doubleClick(sens.x, sens.y);
  loop.runFor(50);
  bool reset = false;
  for (const Edit& e : handler.edits) reset = reset || (e.kind == 'p' && e.value == 0.5);
  EXPECT_TRUE(reset);
  close(view);
  EXPECT_EQ(instance.controller->setComponentHandler(nullptr), v3::kResultOk);
}

}  // namespace
}  // namespace twtest::gui
