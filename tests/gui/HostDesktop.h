// What a host's window side gives an editor in the tests: a top-level window
// for the editor to embed in, a main loop with descriptors and timers (as
// hosts lend their loops to plug-ins), and a look at the editor's child
// window from outside: its size, its pixels, and pointer input sent to it.
// Linux: Xlib on the display in DISPLAY (tests/gui/with_xvfb.sh starts one).
// Windows: user32 and GDI; the loop also dispatches the thread's messages.
// Everything runs on the test's main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace twtest::gui {

class HostLoop {
 public:
  // Calls back when fd is readable (Linux), until removed.
  void addFd(int fd, std::function<void()> callback);
  bool removeFd(int fd);
  // Calls back every periodMs, until removed; returns the timer's id (> 0).
  uint32_t addTimer(uint32_t periodMs, std::function<void()> callback);
  bool removeTimer(uint32_t id);

  // Runs the loop for about ms milliseconds: waits on the descriptors,
  // calls the due timers, and on Windows dispatches messages.
  void runFor(int ms);

  size_t fdCount() const { return fds.size(); }
  size_t timerCount() const { return timers.size(); }
  uint64_t fdCalls = 0;
  uint64_t timerCalls = 0;

 private:
  struct Timer {
    uint32_t periodMs;
    std::chrono::steady_clock::time_point due;
    std::function<void()> callback;
  };
  std::map<int, std::function<void()>> fds;
  std::map<uint32_t, Timer> timers;
  uint32_t nextTimer = 1;
};

class ParentWindow {
 public:
  ParentWindow(int width, int height);
  ~ParentWindow();
  ParentWindow(const ParentWindow&) = delete;
  ParentWindow& operator=(const ParentWindow&) = delete;

  bool valid() const { return handle != 0; }
  // The window an editor embeds in: an X11 window id, or an HWND.
  uintptr_t window() const { return handle; }

  // The editor's window: the one child of ours, 0 when there is none (or
  // more than one).
  uintptr_t child();
  int childCount();
  bool childSize(int* width, int* height);
  bool childShown();
  // The child's pixels as 0xRRGGBB, row by row, empty when unreadable.
  std::vector<uint32_t> childPixels(int* width, int* height);

  // Pointer input as the platform delivers it to the child, at child
  // coordinates; shift holds Shift down.
  void press(int x, int y, bool shift = false);
  void drag(int x, int y, bool shift = false);
  void release(int x, int y, bool shift = false);
  void doubleClick(int x, int y);
  void wheel(int x, int y, int notches);

 private:
  uintptr_t handle = 0;
  void* display = nullptr;  // Linux: our own connection
};

}  // namespace twtest::gui
