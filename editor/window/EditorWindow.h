// The editor in a window of its own, a child of the host's window: the thin
// layer between the platform-neutral EditorView (which paints an image and
// takes pointer input) and the platform's windows. One implementation per
// platform: Xlib on Linux (EditorWindowX11.cpp), user32 and GDI on Windows
// (EditorWindowWin32.cpp). The formats' editors (VST 3, CLAP, LV2) each hold
// one and drive it from the host's main thread.
//
// Threads: everything here runs on the host's main (UI) thread. The window
// reads the effect only through the StateSource, which reads published
// atomics and parameter values.
#pragma once

#include <cstdint>
#include <memory>

#include "editor/EditorView.h"

namespace tw::editor {

// Where each refresh gets what the editor shows. [main thread]
class StateSource {
 public:
  virtual ~StateSource() = default;
  virtual EditorState editorState() = 0;
};

class EditorWindow {
 public:
  // The editor's view edits through handler and shows what source gives.
  // No window exists until open().
  EditorWindow(EditHandler& handler, StateSource& source);
  ~EditorWindow();  // closes the window
  EditorWindow(const EditorWindow&) = delete;
  EditorWindow& operator=(const EditorWindow&) = delete;

  EditorView& view() { return editorView; }

  // A child window of parent (an X11 window id, or an HWND) at the view's
  // size, drawn once, mapped; false (and nothing held) when the display
  // cannot be opened or the parent is not usable. Opening an open window
  // closes it first.
  bool open(uintptr_t parent);
  // Destroys the window and its image and closes the display connection.
  // Safe to call when nothing is open.
  void close();
  bool isOpen() const;
  // The child window (an X11 window id, or an HWND), 0 when none is open.
  uintptr_t nativeHandle() const;

  // The descriptor a host loop should watch for reading (the X connection),
  // or -1 (Windows: the host's message loop dispatches to the window).
  int eventFd() const;
  // Handles whatever events are queued, without blocking: pointer input goes
  // to the view, exposure repaints.
  void handleEvents();
  // Reads the source, updates the view and repaints, unless hidden. The
  // hosts' timers call it about 30 times a second; on Windows the window's
  // own timer does.
  void refresh();
  // Shown or hidden; nothing is read or drawn while hidden.
  void setVisible(bool visible);
  bool visible() const { return shown; }
  // The content scale (1 = 100 %); the window follows the view's new size.
  void setScale(double scale);
  // The host resized the window to width x height pixels; the image follows
  // (the view draws at its own size, clipped or padded to the window).
  void resized(int32_t width, int32_t height);

  // How long a second click may follow the first and still count as a
  // double-click, in milliseconds.
  static constexpr uint32_t kDoubleClickMs = 400;
  // The refresh period the hosts' timers are asked for, in milliseconds.
  static constexpr uint32_t kRefreshMs = 33;

  struct Native;  // the platform's window, display and image
#if defined(_WIN32)
  // [the window procedure] One message for the window.
  intptr_t onMessage(unsigned message, uintptr_t wParam, intptr_t lParam);
#endif

 private:
  friend struct WindowProcedure;
  EditorView editorView;
  StateSource& stateSource;
  std::unique_ptr<Native> native;
  bool shown = true;

  void paintAndPresent();  // the view painted into the image, then present()
  void present();          // the image copied to the window
};

// Before a host that looks for the embedding atoms creates its window: makes
// sure they exist on the default display (X11; nothing elsewhere).
void prepareEmbedding();

}  // namespace tw::editor
