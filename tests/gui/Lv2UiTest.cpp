// The LV2 editor opened for real by our own host: the UI binary's
// descriptor instantiated with a parent window of ours and the features
// jalv and Ardour give, run by idle calls, while the plug-in runs on
// another thread; edits through write_function inside the touch feature's
// gesture; and the plug-in's inline display.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/Parameters.h"
#include "editor/EditorView.h"
#include "lv2/InlineDisplay.h"
#include "lv2/Ports.h"
#include "tests/gui/ControlProbe.h"
#include "tests/gui/HostDesktop.h"

namespace twtest::gui {
namespace {

// Owns one loaded binary. Descriptors and function pointers taken from it are good only until the
// destructor closes it, so Lv2Ui and Plugin declare their Library first: members are destroyed in
// reverse order, which makes the unload the last step.
struct Library {
  void* handle;
  // RTLD_NOW resolves the binary's undefined symbols here, so a missing one fails the load instead
  // of a later call. RTLD_LOCAL keeps the binary's own symbols out of the lookups of libraries
  // loaded after it.
  explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle) dlclose(handle);
  }
  template <typename T>
  T symbol(const char* name) const {
    // A library that did not load and a name it does not export both give null, so callers need
    // only one check.
    return handle ? reinterpret_cast<T>(dlsym(handle, name)) : nullptr;
  }
};

// The host's side of one UI: what it wrote and touched, in order.
struct UiHost {
  // For touches value is 0 and means nothing; for writes it is the float sent, or NaN when the
  // write was not a plain float.
  struct Call {
    char kind;  // 'w' write, 't' touch on, 'u' touch off
    uint32_t port;
    float value;
  };
  std::vector<Call> calls;
  int resizes = 0;
  int width = 0;
  int height = 0;

  static void write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol,
                    const void* buffer) {
    // The controller is the &host that open() hands to instantiate.
    auto* self = static_cast<UiHost*>(c);
    float v = NAN;
    // Protocol 0 means one plain float in LV2. Anything else leaves v as NaN, which fails the
    // tests' greater-than and near checks instead of passing for a value.
    if (size == sizeof v && protocol == 0) std::memcpy(&v, buffer, sizeof v);
    self->calls.push_back({'w', port, v});
  }
  static void touch(LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
    // The touch handle points to the same UiHost as the write controller, so touches and writes
    // land in one list and their order can be checked.
    static_cast<UiHost*>(h)->calls.push_back({grabbed ? 't' : 'u', port, 0.0f});
  }
  // Records the size and answers 0 for success; the parent window keeps its 1400 by 800.
  static int resize(LV2UI_Feature_Handle h, int w, int hgt) {
    auto* self = static_cast<UiHost*>(h);
    ++self->resizes;
    self->width = w;
    self->height = hgt;
    return 0;
  }
  // Knows just the two symbols the tests use; any other name gets the invalid index.
  static uint32_t portIndex(LV2UI_Feature_Handle, const char* symbol) {
    if (std::strcmp(symbol, "sens") == 0) return tw::lv2::kPortSens;
    if (std::strcmp(symbol, "outvol") == 0) return tw::lv2::kPortOutVol;
    return LV2UI_INVALID_PORT_INDEX;
  }
};

// Loads the UI and plays its host. The feature structs are members because the UI may keep
// pointers to them after open() returns, and they in turn point to host, so a test must clean up
// its UI before the fixture goes.
struct Lv2Ui : ::testing::Test {
  Library library{TW_LV2_UI_LIBRARY};
  const LV2UI_Descriptor* descriptor = nullptr;
  const LV2UI_Idle_Interface* idle = nullptr;
  ParentWindow parent{1400, 800};
  UiHost host;
  LV2UI_Touch touchFeature{&host, &UiHost::touch};
  LV2UI_Resize resizeFeature{&host, &UiHost::resize};
  LV2UI_Port_Map portMapFeature{&host, &UiHost::portIndex};

  void SetUp() override {
    ASSERT_TRUE(parent.valid());
    auto entry = library.symbol<const LV2UI_Descriptor* (*)(uint32_t)>("lv2ui_descriptor");
    ASSERT_NE(entry, nullptr) << dlerror();
    descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->URI, TW_LV2_UI_URI);
    // Hosts count up through the indices until they get null, so this says the binary holds one
    // UI.
    EXPECT_EQ(entry(1), nullptr);
    idle =
        static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);
  }

  // Instantiated as jalv does (parent, resize, port map, idle), with touch
  // as Ardour adds it.
  LV2UI_Handle open(bool withTouch, LV2UI_Widget* widget) {
    // The window id itself travels as the data pointer, not the address of a variable holding it.
    const LV2_Feature parentF{LV2_UI__parent, reinterpret_cast<void*>(parent.window())};
    const LV2_Feature resizeF{LV2_UI__resize, &resizeFeature};
    const LV2_Feature mapF{LV2_UI__portMap, &portMapFeature};
    const LV2_Feature idleF{LV2_UI__idleInterface, nullptr};
    const LV2_Feature touchF{LV2_UI__touch, &touchFeature};
    // The list ends at its first null. Without touch the fifth slot is null, so the UI sees four
    // features; with touch it sees five. The array lives only until this function returns.
    const LV2_Feature* features[] = {
        &parentF, &resizeF, &mapF, &idleF, withTouch ? &touchF : nullptr, nullptr};
    return descriptor->instantiate(descriptor, TW_LV2_URI, TW_LV2_BUNDLE, &UiHost::write, &host,
                                   widget, features);
  }

  // The host's idle calls, about 60 a second for ms milliseconds.
  void idleFor(LV2UI_Handle ui, int ms) {
    // One call per 16 ms step: 48 gives three calls, 64 gives four. The sleeps make the real time
    // at least ms.
    for (int t = 0; t < ms; t += 16) {
      // A nonzero answer would mean that the UI has closed.
      EXPECT_EQ(idle->idle(ui), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  }
};

// The plug-in itself, run on a thread of its own with the inline display's
// queue_draw feature, as Ardour runs it.
struct Plugin {
  Library library{TW_LV2_LIBRARY};
  const LV2_Descriptor* descriptor = nullptr;
  LV2_Handle instance = nullptr;
  std::atomic<int> drawRequests{0};
  // The lambda captures nothing, so it converts to the plain function pointer the feature needs;
  // the Plugin comes back through the handle. The counter is atomic because the request can come
  // from the thread that calls run().
  tw::lv2::InlineDisplayQueueDraw queueDraw{
      this, [](void* h) { static_cast<Plugin*>(h)->drawRequests.fetch_add(1); }};
  // One buffer serves both input channels and one both outputs, so the output channels overwrite
  // each other; the tests don't read the audio. run() must not be given more than 1024 frames.
  std::vector<float> in = std::vector<float>(1024), out = std::vector<float>(1024);
  float sens = 0.5f;
  float outVol = 0.9f;

  explicit Plugin(bool offerQueueDraw) {
    auto entry = library.symbol<const LV2_Descriptor* (*)(uint32_t)>("lv2_descriptor");
    // A failure here or below leaves instance null, which the tests check before they use the
    // plug-in.
    if (!entry) return;
    descriptor = entry(0);
    const LV2_Feature drawF{tw::lv2::kInlineDisplayQueueDraw, &queueDraw};
    const LV2_Feature* features[] = {offerQueueDraw ? &drawF : nullptr, nullptr};
    instance = descriptor->instantiate(descriptor, 48000.0, TW_LV2_BUNDLE, features);
    if (!instance) return;
    for (uint32_t p : {tw::lv2::kPortInL, tw::lv2::kPortInR})
      descriptor->connect_port(instance, p, in.data());
    for (uint32_t p : {tw::lv2::kPortOutL, tw::lv2::kPortOutR})
      descriptor->connect_port(instance, p, out.data());
    descriptor->connect_port(instance, tw::lv2::kPortSens, &sens);
    descriptor->connect_port(instance, tw::lv2::kPortOutVol, &outVol);
    descriptor->activate(instance);
  }
  ~Plugin() {
    if (instance) descriptor->cleanup(instance);
  }
  void run(uint32_t frames, size_t from) {
    // from counts the frames already run, so the sine goes on across blocks: a second block of
    // 1024 starts at phase 10.24, not at 0.
    for (uint32_t i = 0; i < frames; ++i)
      in[i] = 0.5f * std::sin(0.01f * static_cast<float>(from + i));
    descriptor->run(instance, frames);
  }
  const tw::lv2::InlineDisplayInterface* display() const {
    return static_cast<const tw::lv2::InlineDisplayInterface*>(
        descriptor->extension_data(tw::lv2::kInlineDisplayInterface));
  }
};

TEST_F(Lv2Ui, OpensDrawsAndClosesAHundredTimesWhilePluginRuns) {
  Plugin plugin(true);
  ASSERT_NE(plugin.instance, nullptr);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    size_t n = 0;
    while (!stop.load()) {
      plugin.run(1024, n);
      n += 1024;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // about the pace of 48 kHz
    }
  });
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    LV2UI_Widget widget = nullptr;
    // Cleared each round so that the check below counts this opening's requests alone. No idle
    // call has run by then, so the one resize must come from within instantiate.
    host.resizes = 0;
    LV2UI_Handle ui = open(round % 2 == 0, &widget);
    ASSERT_NE(ui, nullptr);
    // The widget is our child window, of the size it told the host.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(widget), parent.child());
    EXPECT_EQ(host.resizes, 1);
    EXPECT_EQ(host.width, tw::editor::EditorView::kBaseWidth);
    EXPECT_EQ(host.height, tw::editor::EditorView::kBaseHeight);
    const float sens = 0.25f;
    descriptor->port_event(ui, tw::lv2::kPortSens, sizeof sens, 0, &sens);
    descriptor->port_event(ui, tw::lv2::kPortSens, 0, 0, nullptr);  // ignored, not a float
    idleFor(ui, 48);
    int w = 0;
    int h = 0;
    ASSERT_TRUE(parent.childSize(&w, &h));
    EXPECT_EQ(w, host.width);
    EXPECT_EQ(h, host.height);
    // Pixels are read in the first and last rounds: the hundredth editor must still draw like the
    // first.
    if (round == 0 || round == 99) {
      EXPECT_GT(distinctColours(parent.childPixels(&w, &h)), 8u) << "no drawn editor";
    }
    // The host's mixer strip draws the inline display on this thread.
    if (round % 10 == 0) {
      tw::lv2::InlineDisplaySurface* s = plugin.display()->render(plugin.instance, 160, 160);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->width, 160);
    }
    descriptor->cleanup(ui);
    // A window left behind would also spoil the next round, since child() gives 0 when there is
    // more than one.
    EXPECT_EQ(parent.childCount(), 0);
  }
  stop.store(true);
  // The thread uses plugin by reference, so it has to end before plugin is destroyed.
  audio.join();
}

TEST_F(Lv2Ui, ADragWritesTheControlInsideATouchAndHostValuesMoveIt) {
  const Spot sens = findControl(tw::kParamSens);
  ASSERT_TRUE(sens.found) << "no point of the editor edits Sens";
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle ui = open(true, &widget);
  ASSERT_NE(ui, nullptr);
  idleFor(ui, 48);
  parent.press(sens.x, sens.y);
  // Y grows downwards, so these six steps go up 5 to 30 pixels. The release comes at the last
  // drag's point and adds no movement of its own.
  for (int step = 1; step <= 6; ++step) parent.drag(sens.x, sens.y - 5 * step);
  parent.release(sens.x, sens.y - 30);
  idleFor(ui, 64);
  // The shortest good gesture is touch on, one write, touch off. This also makes front() and
  // back() valid below.
  ASSERT_GE(host.calls.size(), 3u);
  EXPECT_EQ(host.calls.front().kind, 't');
  EXPECT_EQ(host.calls.back().kind, 'u');
  float last = -1.0f;
  for (size_t i = 0; i < host.calls.size(); ++i) {
    EXPECT_EQ(host.calls[i].port, uint32_t{tw::lv2::kPortSens}) << i;
    // Skips the touch at each end; what lies between must be writes, and last ends up as the final
    // one.
    if (i > 0 && i + 1 < host.calls.size()) {
      EXPECT_EQ(host.calls[i].kind, 'w') << i;
      last = host.calls[i].value;
    }
  }
  EXPECT_GT(last, 0.5f) << "dragging up should raise Sens";

  // The host's value moves the control: the next drag starts from it.
  const float automated = 0.1f;
  descriptor->port_event(ui, tw::lv2::kPortSens, sizeof automated, 0, &automated);
  idleFor(ui, 64);
  // Starts a fresh list, so that index 0 is the new touch and index 1 the first write of this
  // drag.
  host.calls.clear();
  parent.press(sens.x, sens.y);
  parent.drag(sens.x, sens.y - 5);
  parent.release(sens.x, sens.y - 5);
  idleFor(ui, 48);
  ASSERT_GE(host.calls.size(), 3u);
  ASSERT_EQ(host.calls[1].kind, 'w');
  // Accepts 0 to 0.2. Had the control ignored the host and stayed where the first drag left it,
  // above 0.5, a further move up would land far outside.
  EXPECT_NEAR(host.calls[1].value, 0.1f, 0.1f);
  descriptor->cleanup(ui);

  // Without touch (jalv), only the writes.
  host.calls.clear();
  ui = open(false, &widget);
  ASSERT_NE(ui, nullptr);
  idleFor(ui, 48);
  parent.press(sens.x, sens.y);
  parent.drag(sens.x, sens.y - 10);
  parent.release(sens.x, sens.y - 10);
  idleFor(ui, 48);
  ASSERT_FALSE(host.calls.empty());
  for (const UiHost::Call& c : host.calls) EXPECT_EQ(c.kind, 'w');
  descriptor->cleanup(ui);
}

// The meter ports reach the picture: loud meters change what is drawn.
TEST_F(Lv2Ui, MeterPortsMoveThePicture) {
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle ui = open(false, &widget);
  ASSERT_NE(ui, nullptr);
  idleFor(ui, 48);
  int w = 0;
  int h = 0;
  const std::vector<uint32_t> quiet = parent.childPixels(&w, &h);
  ASSERT_FALSE(quiet.empty());
  const struct {
    uint32_t port;
    float value;
  } loud[] = {{tw::lv2::kPortLevel, -3.0f},    {tw::lv2::kPortStep, 120.0f},
              {tw::lv2::kPortStepLow, 110.0f}, {tw::lv2::kPortStepHigh, 125.0f},
              {tw::lv2::kPortInPeak, -1.0f},   {tw::lv2::kPortOutPeak, 2.0f}};
  // Each frame sends all six values again and gives two idle calls, twenty in total, so that the
  // picture has time to follow.
  for (int frame = 0; frame < 10; ++frame) {
    for (const auto& m : loud) descriptor->port_event(ui, m.port, sizeof m.value, 0, &m.value);
    idleFor(ui, 32);
  }
  const std::vector<uint32_t> shown = parent.childPixels(&w, &h);
  // The pixels are compared by index, which needs two pictures of the same size.
  ASSERT_EQ(shown.size(), quiet.size());
  size_t changed = 0;
  // Each comparison adds 1 for a pixel that differs and 0 for one that doesn't.
  for (size_t i = 0; i < shown.size(); ++i) changed += shown[i] != quiet[i];
  EXPECT_GT(changed, 1000u) << "the meters left the picture as it was";
  descriptor->cleanup(ui);
}

TEST_F(Lv2Ui, RefusesAnotherPluginAndAMissingParent) {
  LV2UI_Widget widget = nullptr;
  const LV2_Feature idleF{LV2_UI__idleInterface, nullptr};
  const LV2_Feature* noParent[] = {&idleF, nullptr};
  EXPECT_EQ(descriptor->instantiate(descriptor, TW_LV2_URI, TW_LV2_BUNDLE, &UiHost::write, &host,
                                    &widget, noParent),
            nullptr);
  const LV2_Feature parentF{LV2_UI__parent, reinterpret_cast<void*>(parent.window())};
  // The parent is present this time, so the foreign plug-in URI is what must cause the refusal.
  const LV2_Feature* features[] = {&parentF, &idleF, nullptr};
  EXPECT_EQ(descriptor->instantiate(descriptor, "urn:another:plugin", TW_LV2_BUNDLE, &UiHost::write,
                                    &host, &widget, features),
            nullptr);
  // Neither refusal may leave a window in the parent.
  EXPECT_EQ(parent.childCount(), 0);
}

TEST(Lv2InlineDisplay, AsksForAboutThirtyDrawsASecondAndDrawsAtTheSizeAsked) {
  Plugin plugin(true);
  ASSERT_NE(plugin.instance, nullptr);
  const tw::lv2::InlineDisplayInterface* display = plugin.display();
  ASSERT_NE(display, nullptr);
  // 48 blocks of 1000 frames at 48000 Hz. Nothing sleeps here, so the bounds below hold only if
  // the requests are paced by the frames run and not by the clock; thirty a second is one per 1600
  // frames.
  for (size_t n = 0; n < 48000; n += 1000) plugin.run(1000, n);  // one second
  EXPECT_GE(plugin.drawRequests.load(), 29);
  EXPECT_LE(plugin.drawRequests.load(), 31);
  for (uint32_t width : {80u, 160u, 200u}) {
    tw::lv2::InlineDisplaySurface* s = display->render(plugin.instance, width, 400);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, static_cast<int>(width));
    EXPECT_EQ(s->height, tw::editor::inlineHeightFor(static_cast<int32_t>(width)));
    // Four bytes a pixel and no padding between rows: a width of 160 gives 640.
    EXPECT_EQ(s->stride, 4 * s->width);
    ASSERT_NE(s->data, nullptr);
  }
  // A host asking for less height than wanted gets that height.
  tw::lv2::InlineDisplaySurface* low = display->render(plugin.instance, 200, 20);
  ASSERT_NE(low, nullptr);
  EXPECT_EQ(low->height, 20);
  // A size of zero gives no surface at all, not an empty one.
  EXPECT_EQ(display->render(plugin.instance, 0, 0), nullptr);

  // Without the host's feature it never asks, and still draws when asked.
  Plugin quiet(false);
  ASSERT_NE(quiet.instance, nullptr);
  for (size_t n = 0; n < 48000; n += 1000) quiet.run(1000, n);
  // The first plug-in is still alive with its feature; each Plugin has its own counter, so this
  // one must stay at 0.
  EXPECT_EQ(quiet.drawRequests.load(), 0);
  EXPECT_NE(quiet.display()->render(quiet.instance, 100, 100), nullptr);
}

}  // namespace
}  // namespace twtest::gui
