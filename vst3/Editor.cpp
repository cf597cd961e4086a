// The VST 3 editor view. Hosts call it in several orders (the frame before
// or after the platform question, removed() on a view never attached, a
// content scale before the frame), so each call checks what exists rather
// than assuming the order of the last one.
//
// Linux: the child window has its own X connection; the host's run loop
// (asked of the frame) watches its descriptor and ticks a timer for the
// refresh. A host whose loop only calls handlers that registered a
// descriptor keeps going because one is registered; the handler never
// blocks, as some loops call it whether or not data is pending.
// Windows: the window's own timer refreshes it; the host's message loop
// dispatches its input.
#include "vst3/Editor.h"

#include <atomic>
#include <cstring>
#include <new>

namespace tw::vst3 {
namespace {

#if defined(_WIN32)
constexpr const char* kOurPlatformType = kPlatformTypeHwnd;
#else
constexpr const char* kOurPlatformType = kPlatformTypeX11;
#endif

class View;

// What the host's run loop holds while the view listens: an object of its
// own, so a host that keeps it (or releases the view without removed())
// keeps no view alive; the view cuts the link when it stops listening.
class LoopHandler final : public EventHandler, public TimerHandler {
 public:
  explicit LoopHandler(View* owner) : view(owner) {}
  View* view;  // null once the view stopped listening

  tresult TW_VST3_API queryInterface(const char* iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    void* found = nullptr;
    if (sameUid(iid, kIdFUnknown) || sameUid(iid, kIdEventHandler)) {
      found = static_cast<EventHandler*>(this);
    } else if (sameUid(iid, kIdTimerHandler)) {
      found = static_cast<TimerHandler*>(this);
    }
    *obj = found;
    if (!found) return kNoInterface;
    addRef();
    return kResultOk;
  }
  uint32_t TW_VST3_API addRef() override { return refs.fetch_add(1) + 1; }
  uint32_t TW_VST3_API release() override {
    const uint32_t left = refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  void TW_VST3_API onFDIsSet(int fd) override;
  void TW_VST3_API onTimer() override;

 private:
  std::atomic<uint32_t> refs{1};
};

class View final : public PlugView, public PlugViewContentScaleSupport {
 public:
  View(FUnknown* controller, editor::StateSource& source, editor::EditHandler& handler)
      : owner(controller), window(handler, source) {
    owner->addRef();
  }

  // ---- FUnknown ----------------------------------------------------------------

  tresult TW_VST3_API queryInterface(const char* iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    void* found = nullptr;
    if (sameUid(iid, kIdFUnknown) || sameUid(iid, kIdPlugView)) {
      found = static_cast<PlugView*>(this);
    } else if (sameUid(iid, kIdPlugViewContentScaleSupport)) {
      found = static_cast<PlugViewContentScaleSupport*>(this);
    }
    *obj = found;
    if (!found) return kNoInterface;
    addRef();
    return kResultOk;
  }
  uint32_t TW_VST3_API addRef() override { return refs.fetch_add(1) + 1; }
  uint32_t TW_VST3_API release() override {
    const uint32_t left = refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  // ---- IPlugView ---------------------------------------------------------------

  tresult TW_VST3_API isPlatformTypeSupported(const char* type) override {
    return type && std::strcmp(type, kOurPlatformType) == 0 ? kResultTrue : kResultFalse;
  }

  tresult TW_VST3_API attached(void* parent, const char* type) override {
    if (!parent || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
    detach();  // a second attach without removed() starts over
    if (!window.open(reinterpret_cast<uintptr_t>(parent))) return kResultFalse;
    window.setVisible(true);
    listen();
    window.refresh();
    return kResultTrue;
  }

  tresult TW_VST3_API removed() override {
    detach();
    return kResultTrue;
  }

  // The window takes the wheel and keys from the platform itself.
  tresult TW_VST3_API onWheel(float) override { return kResultFalse; }
  tresult TW_VST3_API onKeyDown(char16, int16_t, int16_t) override { return kResultFalse; }
  tresult TW_VST3_API onKeyUp(char16, int16_t, int16_t) override { return kResultFalse; }

  tresult TW_VST3_API getSize(ViewRect* size) override {
    if (!size) return kInvalidArgument;
    *size = ownSize();
    return kResultTrue;
  }

  // A host may give a size it was told is not ours: the window takes it and
  // the picture keeps its own size inside it.
  tresult TW_VST3_API onSize(ViewRect* newSize) override {
    if (!newSize) return kInvalidArgument;
    window.resized(newSize->right - newSize->left, newSize->bottom - newSize->top);
    return kResultTrue;
  }

  tresult TW_VST3_API onFocus(TBool) override { return kResultTrue; }

  tresult TW_VST3_API setFrame(PlugFrame* newFrame) override {
    if (newFrame) newFrame->addRef();
    if (frame) frame->release();
    frame = newFrame;
    // A host that gives the frame after attaching: listen now.
    if (window.isOpen() && !runLoop) listen();
    return kResultTrue;
  }

  // The editor has one size at each scale.
  tresult TW_VST3_API canResize() override { return kResultFalse; }
  tresult TW_VST3_API checkSizeConstraint(ViewRect* rect) override {
    if (!rect) return kInvalidArgument;
    const ViewRect own = ownSize();
    rect->right = rect->left + own.right;
    rect->bottom = rect->top + own.bottom;
    return kResultTrue;
  }

  // ---- IPlugViewContentScaleSupport -------------------------------------------

  // May come before the frame or the window exist; the next getSize reports
  // the scaled size either way.
  tresult TW_VST3_API setContentScaleFactor(float factor) override {
    if (!(factor > 0.0f)) return kResultFalse;
    const ViewRect before = ownSize();
    window.setScale(factor);
    ViewRect after = ownSize();
    if (frame && window.isOpen() &&
        (after.right != before.right || after.bottom != before.bottom)) {
      frame->resizeView(this, &after);  // the host answers with onSize
    }
    return kResultTrue;
  }

  // ---- Linux run loop handlers ----------------------------------------------------

  void onEvents() { window.handleEvents(); }
  void onTick() {
    window.handleEvents();  // events already read from the connection wake no descriptor
    window.refresh();
  }

 private:
  FUnknown* owner;
  std::atomic<uint32_t> refs{1};
  editor::EditorWindow window;
  PlugFrame* frame = nullptr;
  RunLoop* runLoop = nullptr;      // from the frame, while registered
  LoopHandler* handler = nullptr;  // what runLoop holds, while registered
  bool fdRegistered = false;
  bool timerRegistered = false;

  ~View() {
    detach();
    if (frame) frame->release();
    owner->release();
  }

  ViewRect ownSize() { return ViewRect{0, 0, window.view().width(), window.view().height()}; }

  // The host's run loop on Linux: the connection's descriptor and a timer.
  void listen() {
    const int fd = window.eventFd();
    if (!frame || fd < 0 || runLoop) return;
    void* found = nullptr;
    if (frame->queryInterface(kIdRunLoop.bytes, &found) != kResultOk || !found) return;
    handler = new (std::nothrow) LoopHandler(this);
    if (!handler) {
      static_cast<RunLoop*>(found)->release();
      return;
    }
    runLoop = static_cast<RunLoop*>(found);
    fdRegistered = runLoop->registerEventHandler(handler, fd) == kResultTrue;
    timerRegistered =
        runLoop->registerTimer(handler, editor::EditorWindow::kRefreshMs) == kResultTrue;
  }

  void detach() {
    if (runLoop) {
      handler->view = nullptr;
      if (fdRegistered) runLoop->unregisterEventHandler(handler);
      if (timerRegistered) runLoop->unregisterTimer(handler);
      runLoop->release();
      handler->release();
    }
    runLoop = nullptr;
    handler = nullptr;
    fdRegistered = false;
    timerRegistered = false;
    window.close();
  }
};

void LoopHandler::onFDIsSet(int) {
  if (view) view->onEvents();
}
void LoopHandler::onTimer() {
  if (view) view->onTick();
}

}  // namespace

PlugView* createEditorView(FUnknown* owner, editor::StateSource& source,
                           editor::EditHandler& handler) {
  editor::prepareEmbedding();
  return new (std::nothrow) View(owner, source, handler);
}

}  // namespace tw::vst3
