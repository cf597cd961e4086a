/*
 * Plays the host's part of the desktop for the editor tests: a small event loop, and a parent
 * window that looks at the editor placed in it and sends it pointer input. The loop holds the
 * timers and descriptors a plug-in registers and calls them on the thread that is inside runFor.
 * The window code is written twice, for Win32 and for X11, and looks its child up anew at each
 * call, so a closed and reopened editor needs no bookkeeping. On Windows input is handled before
 * the call returns; on X11 it is only sent, so runFor has to follow before its effect can be
 * checked.
 */
#include "tests/gui/HostDesktop.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#endif

namespace twtest::gui {

// Adding a descriptor that is already watched replaces its callback.
void HostLoop::addFd(int fd, std::function<void()> callback) { fds[fd] = std::move(callback); }
bool HostLoop::removeFd(int fd) { return fds.erase(fd) > 0; }

// Ids only count up, so the id of a removed timer doesn't come to mean a newer one. The first call
// is due one full period from now.
uint32_t HostLoop::addTimer(uint32_t periodMs, std::function<void()> callback) {
  const uint32_t id = nextTimer++;
  timers[id] = {periodMs, std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs),
                std::move(callback)};
  return id;
}
bool HostLoop::removeTimer(uint32_t id) { return timers.erase(id) > 0; }

// Each pass waits for input or the nearest timer, serves the input, then calls the timers that are
// due. The end is checked only between passes, so a slow callback can make the whole run longer
// than ms.
void HostLoop::runFor(int ms) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto now = Clock::now();
    if (now >= end) break;
    auto wake = end;
    // The wait ends at the earliest of the timers and the end of the run.
    for (const auto& [id, t] : timers) wake = std::min(wake, t.due);
    // A timer already overdue gives a negative time, which poll would take as no limit, hence the
    // floor of 0. The waits below are also cut to 10 ms: with 45 ms to go and no timers, the loop
    // wakes about every 10.
    const int waitMs = static_cast<int>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count()));
#if defined(_WIN32)
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min(waitMs, 10)),
                              QS_ALLINPUT);
    MSG message;
    // The null window takes messages for all windows of this thread, the plug-in's child included.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
#else
    // The watched list is built afresh in each pass, so callbacks are free to add or remove
    // descriptors.
    std::vector<pollfd> watched;
    for (const auto& [fd, cb] : fds) watched.push_back({fd, POLLIN, 0});
    if (watched.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, 10)));
    } else {
      poll(watched.data(), watched.size(), std::min(waitMs, 10));
    }
    for (const pollfd& p : watched) {
      // poll reports errors and hang-ups without being asked. They are passed on as well, so the
      // owner gets to see them.
      if (!(p.revents & (POLLIN | POLLERR | POLLHUP))) continue;
      auto found = fds.find(p.fd);  // a callback may have removed it
      if (found == fds.end()) continue;
      ++fdCalls;
      // Called through a copy: a callback that removes its own descriptor would otherwise destroy
      // the function while it runs.
      auto callback = found->second;
      callback();
    }
#endif
    // The clock is read again, since the wait and the descriptor callbacks have taken time.
    const auto after = Clock::now();
    // Ids are gathered first because a callback may add or remove timers, which must not happen
    // while the map is being walked.
    std::vector<uint32_t> due;
    for (const auto& [id, t] : timers) {
      if (t.due <= after) due.push_back(id);
    }
    for (uint32_t id : due) {
      auto found = timers.find(id);
      // An earlier callback in this pass may have removed this timer.
      if (found == timers.end()) continue;
      // Counted from now, not from the missed time, so a late timer runs once instead of catching
      // up: with a period of 16, due at 100 and served at 140, it is next due at 156. Set before
      // the call, since the callback may erase the entry.
      found->second.due = after + std::chrono::milliseconds(found->second.periodMs);
      ++timerCalls;
      auto callback = found->second.callback;
      callback();
    }
  }
}

#if defined(_WIN32)

namespace {

LRESULT CALLBACK parentProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A failed registration is tried again at the next window. Until it succeeds, creating the window
// fails and the constructor gives up.
const wchar_t* parentClass() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW cls{};
    cls.lpfnWndProc = parentProcedure;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"TarnwhistleTestHost";
    cls.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    registered = RegisterClassW(&cls) != 0;
  }
  return L"TarnwhistleTestHost";
}

// Gives the child only when there is exactly one; with none or several the result is null, and
// count tells which it was.
HWND childOf(uintptr_t parent, int* count) {
  HWND first = GetWindow(reinterpret_cast<HWND>(parent), GW_CHILD);
  int n = 0;
  for (HWND w = first; w; w = GetWindow(w, GW_HWNDNEXT)) ++n;
  if (count) *count = n;
  return n == 1 ? first : nullptr;
}

WPARAM keys(bool shift, bool button) { return (shift ? MK_SHIFT : 0) | (button ? MK_LBUTTON : 0); }

}  // namespace

ParentWindow::ParentWindow(int width, int height) {
  // Grows the rectangle by the frame, so that the client area, not the whole window, is width by
  // height.
  RECT r{0, 0, width, height};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND hwnd = CreateWindowExW(0, parentClass(), L"Test host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              0, 0, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return;
  // Shown without taking the focus. It has to be visible, since IsWindowVisible is false for a
  // child whose parent is hidden.
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  UpdateWindow(hwnd);
  handle = reinterpret_cast<uintptr_t>(hwnd);
}

ParentWindow::~ParentWindow() {
  // DestroyWindow takes any child windows still there with it.
  if (handle) DestroyWindow(reinterpret_cast<HWND>(handle));
}

uintptr_t ParentWindow::child() { return reinterpret_cast<uintptr_t>(childOf(handle, nullptr)); }

int ParentWindow::childCount() {
  int n = 0;
  childOf(handle, &n);
  return n;
}

bool ParentWindow::childSize(int* width, int* height) {
  HWND c = childOf(handle, nullptr);
  RECT r;
  // On failure width and height are left as they were.
  if (!c || !GetClientRect(c, &r)) return false;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return true;
}

bool ParentWindow::childShown() {
  HWND c = childOf(handle, nullptr);
  return c && IsWindowVisible(c);
}

std::vector<uint32_t> ParentWindow::childPixels(int* width, int* height) {
  std::vector<uint32_t> out;
  if (!childSize(width, height) || *width <= 0 || *height <= 0) return out;
  HWND c = childOf(handle, nullptr);
  HDC dc = GetDC(c);
  HDC memory = CreateCompatibleDC(dc);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = *width;
  // A negative height asks for rows from the top down, so the first pixel is the top left one.
  info.bmiHeader.biHeight = -*height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, *width, *height, dc, 0, 0, SRCCOPY);
    // GDI may batch its drawing, so the copy has to be finished before the bits are read directly.
    GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits);
    out.assign(p, p + static_cast<size_t>(*width) * static_cast<size_t>(*height));
    // The top byte means nothing in this format and could make equal colours look different.
    for (uint32_t& v : out) v &= 0xFFFFFFu;
    // A bitmap can't be deleted while it is selected into a device context.
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(c, dc);
  return out;
}

void ParentWindow::press(int x, int y, bool shift) {
  SendMessageW(childOf(handle, nullptr), WM_LBUTTONDOWN, keys(shift, true), MAKELPARAM(x, y));
}
void ParentWindow::drag(int x, int y, bool shift) {
  SendMessageW(childOf(handle, nullptr), WM_MOUSEMOVE, keys(shift, true), MAKELPARAM(x, y));
}
void ParentWindow::release(int x, int y, bool shift) {
  SendMessageW(childOf(handle, nullptr), WM_LBUTTONUP, keys(shift, false), MAKELPARAM(x, y));
}
// Windows puts a double-click message in place of the second press. Sent messages skip that
// detection, so the whole sequence is spelled out here.
void ParentWindow::doubleClick(int x, int y) {
  HWND c = childOf(handle, nullptr);
  SendMessageW(c, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessageW(c, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  SendMessageW(c, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessageW(c, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}
void ParentWindow::wheel(int x, int y, int notches) {
  HWND c = childOf(handle, nullptr);
  POINT at{x, y};
  // Unlike the button messages, WM_MOUSEWHEEL carries screen coordinates.
  ClientToScreen(c, &at);
  // The high word holds the signed distance, 120 for each notch, so -2 notches become -240.
  SendMessageW(c, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<short>(notches * WHEEL_DELTA)),
               MAKELPARAM(at.x, at.y));
}

#else

namespace {

Display* dpyOf(void* display) { return static_cast<Display*>(display); }

Window childOf(Display* dpy, uintptr_t parent, int* count) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  // A failed query counts as no children. The list is ours to free even when it isn't used.
  if (!XQueryTree(dpy, static_cast<Window>(parent), &root, &up, &children, &n)) n = 0;
  const Window found = n == 1 ? children[0] : 0;
  if (children) XFree(children);
  if (count) *count = static_cast<int>(n);
  return found;
}

// Pointer events as the server would deliver them, sent to the child;
// each carries a later time, as real clicks do.
Time gTime = 1000;

// state follows the X rule of describing buttons and modifiers just before the event: a press
// comes without Button1Mask, its release with it.
void sendButton(Display* dpy, Window w, int type, unsigned button, int x, int y, unsigned state) {
  XEvent e{};
  e.xbutton.type = type;
  e.xbutton.display = dpy;
  e.xbutton.window = w;
  e.xbutton.root = DefaultRootWindow(dpy);
  e.xbutton.time = (gTime += 20);
  e.xbutton.x = x;
  e.xbutton.y = y;
  e.xbutton.state = state;
  e.xbutton.button = button;
  e.xbutton.same_screen = True;
  XSendEvent(dpy, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
  // Without the flush the event could stay in this connection's buffer while the test waits for
  // the editor to react.
  XFlush(dpy);
}

}  // namespace

ParentWindow::ParentWindow(int width, int height) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return;
  display = dpy;
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, 0);
  XMapWindow(dpy, w);
  // Waits until the server has made the window, so its id is good on other connections too.
  XSync(dpy, False);
  handle = static_cast<uintptr_t>(w);
}

ParentWindow::~ParentWindow() {
  if (!display) return;
  // The window goes first, as destroying it needs the open connection.
  if (handle) XDestroyWindow(dpyOf(display), static_cast<Window>(handle));
  XCloseDisplay(dpyOf(display));
}

uintptr_t ParentWindow::child() { return childOf(dpyOf(display), handle, nullptr); }

int ParentWindow::childCount() {
  int n = 0;
  childOf(dpyOf(display), handle, &n);
  return n;
}

bool ParentWindow::childSize(int* width, int* height) {
  Window c = childOf(dpyOf(display), handle, nullptr);
  XWindowAttributes a;
  if (!c || !XGetWindowAttributes(dpyOf(display), c, &a)) return false;
  *width = a.width;
  *height = a.height;
  return true;
}

bool ParentWindow::childShown() {
  Window c = childOf(dpyOf(display), handle, nullptr);
  XWindowAttributes a;
  // IsViewable asks that all the ancestors be mapped too, not just the child.
  return c && XGetWindowAttributes(dpyOf(display), c, &a) && a.map_state == IsViewable;
}

std::vector<uint32_t> ParentWindow::childPixels(int* width, int* height) {
  std::vector<uint32_t> out;
  Display* dpy = dpyOf(display);
  XSync(dpy, False);
  // XGetImage on a window that isn't viewable is an X error, which by default ends the program, so
  // childShown is checked first.
  if (!childSize(width, height) || *width <= 0 || *height <= 0 || !childShown()) return out;
  Window c = childOf(dpy, handle, nullptr);
  XImage* image = XGetImage(dpy, c, 0, 0, static_cast<unsigned>(*width),
                            static_cast<unsigned>(*height), AllPlanes, ZPixmap);
  if (!image) return out;
  out.reserve(static_cast<size_t>(*width) * static_cast<size_t>(*height));
  for (int y = 0; y < *height; ++y) {
    for (int x = 0; x < *width; ++x)
      out.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
  }
  XDestroyImage(image);
  return out;
}

void ParentWindow::press(int x, int y, bool shift) {
  gTime += 1000;  // a press of its own, not the second of a double-click
  sendButton(dpyOf(display), child(), ButtonPress, Button1, x, y, shift ? ShiftMask : 0);
}

void ParentWindow::drag(int x, int y, bool shift) {
  Display* dpy = dpyOf(display);
  XEvent e{};
  e.xmotion.type = MotionNotify;
  e.xmotion.display = dpy;
  e.xmotion.window = child();
  e.xmotion.root = DefaultRootWindow(dpy);
  e.xmotion.time = (gTime += 20);
  e.xmotion.x = x;
  e.xmotion.y = y;
  // Button1Mask marks the motion as a drag; without it this would be a pointer moving with no
  // button held.
  e.xmotion.state = Button1Mask | (shift ? ShiftMask : 0);
  e.xmotion.same_screen = True;
  XSendEvent(dpy, e.xmotion.window, False, PointerMotionMask, &e);
  XFlush(dpy);
}

void ParentWindow::release(int x, int y, bool shift) {
  sendButton(dpyOf(display), child(), ButtonRelease, Button1, x, y,
             Button1Mask | (shift ? ShiftMask : 0));
}

void ParentWindow::doubleClick(int x, int y) {
  press(x, y);
  release(x, y);
  // Sent directly, since press would move the time on by 1000. From a time of 1000, the first
  // press is at 2020, the release at 2040 and this press at 2060, 40 ms after the first.
  sendButton(dpyOf(display), child(), ButtonPress, Button1, x, y, 0);
  release(x, y);
}

void ParentWindow::wheel(int x, int y, int notches) {
  // X11 has no wheel event: each notch is a click of button 4 (up) or 5 (down). Here -2 sends two
  // clicks of button 5, and 0 sends nothing.
  const unsigned button = notches > 0 ? Button4 : Button5;
  for (int n = 0; n < std::abs(notches); ++n) {
    sendButton(dpyOf(display), child(), ButtonPress, button, x, y, 0);
    sendButton(dpyOf(display), child(), ButtonRelease, button, x, y, 0);
  }
}

#endif

}  // namespace twtest::gui
