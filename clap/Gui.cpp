// The CLAP editor. Every gui, timer and descriptor call runs on the main
// thread; only sendEdits runs on the audio thread (or in a main-thread
// flush), and the two meet in the edit ring.
//
// Linux: the window's X connection is watched through the host's
// posix-fd-support and refreshed by its timer-support (the timer also
// handles events Xlib already read, which wake no descriptor). A host that
// offers neither cannot run the editor, so create() refuses. Windows: the
// host's message loop dispatches to the window, whose own timer refreshes.
#include "clap/Gui.h"

#include <cstring>
#include <new>

#include "core/EffectCore.h"
#include "core/Parameters.h"
#include "editor/window/EditorWindow.h"

namespace tw::clap {

#if defined(_WIN32)
constexpr const char* kOurApi = kWindowApiWin32;
#else
constexpr const char* kOurApi = kWindowApiX11;
#endif

// Lives from create to destroy and hands itself to the window twice, as the source of the values
// it shows and as the receiver of its edits. A null timers or fds means that the session does
// without that host service.
struct Editor::Session final : editor::StateSource, editor::EditHandler {
  explicit Session(Editor& owner) : editor(owner), window(*this, *this) {}

  Editor& editor;
  editor::EditorWindow window;
  const HostTimerSupport* timers = nullptr;
  const HostPosixFdSupport* fds = nullptr;
  const HostParams* params = nullptr;
  // kInvalidId here, and -1 in watchedFd, mean that nothing is registered with the host.
  Id timerId = kInvalidId;
  int watchedFd = -1;
  bool parented = false;
  // Outlives unparent, so a show() that comes before setParent, or a change of parent, keeps its
  // effect.
  bool visible = false;

  editor::EditorState editorState() override {
    const EffectCore& core = *editor.core;
    return {core.getParameter(kParamSens), core.getParameter(kParamOutVol), core.sampleRate(),
            core.live()};
  }

  // Queues first and asks for the flush second, so that a flush the host runs in answer finds the
  // edit in the ring.
  void send(uint16_t type, int32_t param, double value) {
    if (!isParamIndex(param)) return;
    editor.queue({type, static_cast<Id>(param), value});
    if (params && params->requestFlush) params->requestFlush(editor.host);
  }
  void beginEdit(int32_t param) override { send(kEventParamGestureBegin, param, 0.0); }
  void performEdit(int32_t param, float value) override {
    // An empty result drops the edit; otherwise the float that valueInRange returns is what gets
    // queued.
    const std::optional<float> stored = EffectCore::valueInRange(value);
    if (stored) send(kEventParamValue, param, *stored);
  }
  void endEdit(int32_t param) override { send(kEventParamGestureEnd, param, 0.0); }

  // The refresh timer runs only while the window is there and shown.
  void startTimer() {
    // Both setParent and show end here, and whichever completes the pair of conditions starts the
    // timer. The check on timerId keeps a repeated show from registering a second one.
    if (timers && timerId == kInvalidId && parented && visible) {
      Id id = kInvalidId;
      if (timers->registerTimer(editor.host, editor::EditorWindow::kRefreshMs, &id)) timerId = id;
    }
  }
  void stopTimer() {
    if (timers && timerId != kInvalidId) timers->unregisterTimer(editor.host, timerId);
    timerId = kInvalidId;
  }
  // Withdraws the host's timer and descriptor before closing the window, so the host is not left
  // watching a descriptor whose window is gone. setParent also calls this before the first open,
  // so every step must cope with nothing to undo.
  void unparent() {
    stopTimer();
    if (fds && watchedFd >= 0) fds->unregisterFd(editor.host, watchedFd);
    watchedFd = -1;
    window.close();
    parented = false;
  }
};

Editor::Editor() = default;
Editor::~Editor() {
  if (session) session->unparent();
}

void Editor::attach(const Host* h, EffectCore* c) {
  host = h;
  core = c;
}

// The two counters run on without wrapping at kCapacity; only the slot index is reduced. With
// written at 300 and read at 50, 250 edits wait and the next goes to slot 44. Unsigned subtraction
// keeps the difference right when written overflows, and since 256 divides 2^32 the slots stay in
// sequence there too.
bool Editor::queue(const Edit& edit) {
  const uint32_t at = written.load(std::memory_order_relaxed);
  // The acquire pairs with the release at the end of sendEdits: a slot is reused only after its
  // old edit has been copied out.
  if (at - read.load(std::memory_order_acquire) >= kCapacity) return false;
  ring[at % kCapacity] = edit;
  written.store(at + 1, std::memory_order_release);  // the slot is complete before it counts
  return true;
}

void Editor::sendEdits(const OutputEvents* out) {
  uint32_t at = read.load(std::memory_order_relaxed);
  // Read once, so edits queued during the loop wait for the next call and the loop stays bounded
  // by the ring's capacity.
  const uint32_t end = written.load(std::memory_order_acquire);
  for (; at != end; ++at) {
    const Edit edit = ring[at % kCapacity];
    if (edit.type == kEventParamValue) {
      // Comes before the check of out, so the effect gets the value even when the host takes no
      // output events.
      core->setParameterInRange(static_cast<int32_t>(edit.param), edit.value);
    }
    if (!out || !out->tryPush) continue;
    if (edit.type == kEventParamValue) {
      EventParamValue event{};
      event.header = {sizeof event, 0, kCoreEventSpace, kEventParamValue, 0};
      event.paramId = edit.param;
      event.cookie = nullptr;
      // In CLAP, -1 is the wildcard for note, port, channel and key: the value applies to the
      // whole instance.
      event.noteId = -1;
      event.portIndex = -1;
      event.channel = -1;
      event.key = -1;
      event.value = edit.value;
      out->tryPush(out, &event.header);
    } else {
      EventParamGesture event{};
      event.header = {sizeof event, 0, kCoreEventSpace, edit.type, 0};
      event.paramId = edit.param;
      out->tryPush(out, &event.header);
    }
  }
  // Frees all the slots read at once; until this store, queue() still counts them as occupied.
  read.store(at, std::memory_order_release);
}

namespace {

Editor::Session* sessionOf(const Plugin* plugin) { return editorOf(plugin).session.get(); }

bool isApiSupported(const Plugin*, const char* api, bool isFloating) {
  return !isFloating && api && std::strcmp(api, kOurApi) == 0;
}

bool getPreferredApi(const Plugin*, const char** api, bool* isFloating) {
  if (api) *api = kOurApi;
  if (isFloating) *isFloating = false;
  return true;
}

// Null when the host lacks the extension or cannot be asked for one.
template <typename T>
const T* hostExtension(const Host* host, const char* id) {
  return host && host->getExtension ? static_cast<const T*>(host->getExtension(host, id)) : nullptr;
}

bool create(const Plugin* plugin, const char* api, bool isFloating) {
  Editor& editor = editorOf(plugin);
  if (editor.session || !isApiSupported(plugin, api, isFloating)) return false;
  const auto* timers = hostExtension<HostTimerSupport>(editor.host, kExtTimerSupport);
  const auto* fds = hostExtension<HostPosixFdSupport>(editor.host, kExtPosixFdSupport);
#if !defined(_WIN32)
  // A table with a missing function counts as absent, so the session's later calls need to test
  // only the table pointer.
  const bool usableTimers = timers && timers->registerTimer && timers->unregisterTimer;
  const bool usableFds = fds && fds->registerFd && fds->unregisterFd;
  if (!usableTimers && !usableFds) return false;  // nothing would ever run the window
  if (!usableTimers) timers = nullptr;
  if (!usableFds) fds = nullptr;
#else
  timers = nullptr;  // the window's own timer and the host's message loop run it
  fds = nullptr;
#endif
  auto* session = new (std::nothrow) Editor::Session(editor);
  if (!session) return false;
  session->timers = timers;
  session->fds = fds;
  session->params = hostExtension<HostParams>(editor.host, kExtParams);
  editor.session.reset(session);
  return true;
}

void destroy(const Plugin* plugin) {
  Editor& editor = editorOf(plugin);
  if (!editor.session) return;
  // Must precede the reset, since unparent needs the ids held in the session to withdraw them from
  // the host.
  editor.session->unparent();
  editor.session.reset();
}

bool setScale(const Plugin* plugin, double scale) {
  Editor::Session* s = sessionOf(plugin);
  // Written as a negated comparison so that NaN is refused too; scale <= 0.0 would let it through.
  if (!s || !(scale > 0.0)) return false;
  s->window.setScale(scale);
  return true;
}

bool getSize(const Plugin* plugin, uint32_t* width, uint32_t* height) {
  Editor::Session* s = sessionOf(plugin);
  if (!s || !width || !height) return false;
  *width = static_cast<uint32_t>(s->window.view().width());
  *height = static_cast<uint32_t>(s->window.view().height());
  return true;
}

// One size at each scale.
bool canResize(const Plugin*) { return false; }
bool getResizeHints(const Plugin*, GuiResizeHints*) { return false; }
// Whatever size the host proposes is replaced by the current one.
bool adjustSize(const Plugin* plugin, uint32_t* width, uint32_t* height) {
  return getSize(plugin, width, height);
}
bool setSize(const Plugin* plugin, uint32_t width, uint32_t height) {
  uint32_t w = 0;
  uint32_t h = 0;
  return getSize(plugin, &w, &h) && w == width && h == height;
}

bool setParent(const Plugin* plugin, const Window* window) {
  Editor::Session* s = sessionOf(plugin);
  if (!s || !window || !window->api || std::strcmp(window->api, kOurApi) != 0) return false;
  // A second call moves the editor: the earlier window and its registrations go first. If the open
  // then fails, the session remains, without a parent, and the host may try again.
  s->unparent();
#if defined(_WIN32)
  const uintptr_t parent = reinterpret_cast<uintptr_t>(window->win32);
#else
  const uintptr_t parent = static_cast<uintptr_t>(window->x11);
#endif
  if (!s->window.open(parent)) return false;
  s->parented = true;
  s->window.setVisible(s->visible);
  const int fd = s->window.eventFd();
  // watchedFd is set only when the host accepts, so unparent never withdraws a descriptor that was
  // not registered.
  if (s->fds && fd >= 0 && s->fds->registerFd(editorOf(plugin).host, fd, kFdRead | kFdError)) {
    s->watchedFd = fd;
  }
  s->startTimer();
  return true;
}

bool setTransient(const Plugin*, const Window*) { return false; }
void suggestTitle(const Plugin*, const char*) {}

bool show(const Plugin* plugin) {
  Editor::Session* s = sessionOf(plugin);
  if (!s) return false;
  // Recorded even without a parent; setParent then applies it to the new window and starts the
  // timer.
  s->visible = true;
  s->window.setVisible(true);
  s->window.refresh();
  s->startTimer();
  return true;
}

bool hide(const Plugin* plugin) {
  Editor::Session* s = sessionOf(plugin);
  if (!s) return false;
  s->visible = false;
  // Only the timer stops: the descriptor stays watched, so window events are still handled while
  // hidden.
  s->stopTimer();
  s->window.setVisible(false);
  return true;
}

void onTimer(const Plugin* plugin, Id timerId) {
  Editor::Session* s = sessionOf(plugin);
  // Ignores a tick that carries another id, such as one from a timer already withdrawn.
  if (!s || timerId != s->timerId) return;
  s->window.handleEvents();
  s->window.refresh();
}

void onFd(const Plugin* plugin, int fd, uint32_t) {
  Editor::Session* s = sessionOf(plugin);
  if (s && fd == s->watchedFd) s->window.handleEvents();
}

// Filled by position, so the order must be that of PluginGui. Several neighbours share a
// signature, show and hide for example, and swapping them would still compile.
const PluginGui kGui{isApiSupported, getPreferredApi, create,         destroy,    setScale,
                     getSize,        canResize,       getResizeHints, adjustSize, setSize,
                     setParent,      setTransient,    suggestTitle,   show,       hide};
const PluginTimerSupport kTimerSupport{onTimer};
const PluginPosixFdSupport kPosixFdSupport{onFd};

}  // namespace

// The plug-in's getExtension asks here last, after its own ids have failed to match.
const void* Editor::extension(const char* id) {
  if (!id) return nullptr;
  if (std::strcmp(id, kExtGui) == 0) return &kGui;
#if !defined(_WIN32)
  if (std::strcmp(id, kExtTimerSupport) == 0) return &kTimerSupport;
  if (std::strcmp(id, kExtPosixFdSupport) == 0) return &kPosixFdSupport;
#endif
  return nullptr;
}

}  // namespace tw::clap
