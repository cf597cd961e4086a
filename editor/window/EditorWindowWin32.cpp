// The editor's window on Windows: a child window of the host's HWND whose
// view paints into a 32-bit top-down DIB section, copied to the window with
// BitBlt. The host's message loop dispatches to the window procedure; the
// window's own timer refreshes it about 30 times a second.
#include <windows.h>
#include <windowsx.h>

#include <cstdio>

#include "editor/window/EditorWindow.h"

namespace tw::editor {

// Nothing here frees itself: close() releases the window, the bitmap and the DC, so a Native
// dropped elsewhere must have them released by hand.
struct EditorWindow::Native {
  HWND window = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  // The DC's own original bitmap, put back before ours is deleted, since a bitmap still selected
  // into a DC must not be deleted.
  HGDIOBJ previousBitmap = nullptr;
  // Points into the bitmap's own memory, so it dies with the bitmap; makeImage replaces both
  // together.
  uint32_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  // True from WM_LBUTTONDOWN until the release or the loss of capture; moves and releases outside
  // that span do not reach the view.
  bool buttonDown = false;
};

namespace {

constexpr UINT_PTR kRefreshTimer = 1;

// This module's instance: the class is registered for it, under a name of
// its own, so two of our modules in one host never share a procedure.
HINSTANCE thisModule() {
  HMODULE module = nullptr;
  // With the from-address flag the second argument is any address inside the module, not a name. A
  // null module name would give the host's executable instead. The unchanged reference count means
  // there is no handle to free.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&thisModule), &module);
  return module;
}

uint32_t modifiersOf(WPARAM wParam) {
  uint32_t mods = 0;
  if (wParam & MK_SHIFT) mods |= kModShift;
  if (wParam & MK_CONTROL) mods |= kModControl;
  return mods;
}

}  // namespace

// The window procedure reaches the EditorWindow through the window's user
// data, set at WM_NCCREATE.
struct WindowProcedure {
  static LRESULT CALLBACK handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<EditorWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages reach onMessage only once open() has stored the handle. Those sent while
    // CreateWindowExW still runs, or while close() destroys the window, fail one of these tests
    // and get the default handling.
    if (!self || !self->native || self->native->window != hwnd) {
      return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return self->onMessage(message, wParam, lParam);
  }
};

const wchar_t* windowClass() {
  static wchar_t name[64];
  static bool registered = false;
  if (!registered) {
    HINSTANCE module = thisModule();
    std::swprintf(name, 64, L"TarnwhistleEditor%p", static_cast<void*>(module));
    WNDCLASSW cls{};
    // Without this style the second press would arrive as another WM_LBUTTONDOWN, and
    // WM_LBUTTONDBLCLK would not be sent.
    cls.style = CS_DBLCLKS;
    cls.lpfnWndProc = &WindowProcedure::handle;
    cls.hInstance = module;
    cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    cls.lpszClassName = name;
    // A class that already exists under this name counts as registered. After any other failure
    // the flag stays false, so the next open() tries again.
    registered = RegisterClassW(&cls) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    if (!registered) return nullptr;
  }
  return name;
}

EditorWindow::EditorWindow(EditHandler& handler, StateSource& source)
    : editorView(handler), stateSource(source) {}

EditorWindow::~EditorWindow() { close(); }

bool EditorWindow::isOpen() const { return native != nullptr; }

uintptr_t EditorWindow::nativeHandle() const {
  return native ? reinterpret_cast<uintptr_t>(native->window) : 0;
}

namespace {

// A top-down 32-bit DIB section of width x height selected into a memory DC.
bool makeImage(EditorWindow::Native& n, int32_t width, int32_t height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // The new section is created before the old one is given up, so when creation fails the current
  // image, its pixels and its size stay usable.
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) return false;
  if (n.bitmap) {
    SelectObject(n.memory, n.previousBitmap);
    DeleteObject(n.bitmap);
  }
  // The original bitmap was selected back in above, so this call returns it again, on the first
  // image and on each later one.
  n.previousBitmap = SelectObject(n.memory, bitmap);
  n.bitmap = bitmap;
  n.pixels = static_cast<uint32_t*>(bits);
  n.width = width;
  n.height = height;
  for (int64_t i = 0; i < int64_t{width} * height; ++i) n.pixels[i] = 0xFF1E1F22u;
  return true;
}

}  // namespace

bool EditorWindow::open(uintptr_t parent) {
  close();
  HWND parentWindow = reinterpret_cast<HWND>(parent);
  if (!parentWindow || !IsWindow(parentWindow)) return false;
  const wchar_t* cls = windowClass();
  if (!cls) return false;
  auto n = std::make_unique<Native>();
  n->memory = CreateCompatibleDC(nullptr);
  if (!n->memory || !makeImage(*n, editorView.width(), editorView.height())) {
    if (n->memory) DeleteDC(n->memory);
    return false;
  }
  // Must come before CreateWindowExW: the window procedure runs inside that call and looks at
  // native through the pointer passed as the last argument.
  native = std::move(n);
  HWND hwnd =
      CreateWindowExW(0, cls, L"Tarnwhistle", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, native->width,
                      native->height, parentWindow, nullptr, thisModule(), this);
  if (!hwnd) {
    // native->window is still null here, so close() frees just the bitmap and the DC.
    close();
    return false;
  }
  native->window = hwnd;
  SetTimer(hwnd, kRefreshTimer, kRefreshMs, nullptr);
  if (shown) ShowWindow(hwnd, SW_SHOWNA);
  // Painted even when hidden, so that a WM_PAINT has a picture to copy once the window is shown.
  paintAndPresent();
  return true;
}

void EditorWindow::close() {
  if (!native) return;
  std::unique_ptr<Native> n = std::move(native);  // messages during destruction find no window
  if (n->window) {
    KillTimer(n->window, kRefreshTimer);
    DestroyWindow(n->window);
  }
  if (n->bitmap) {
    SelectObject(n->memory, n->previousBitmap);
    DeleteObject(n->bitmap);
  }
  if (n->memory) DeleteDC(n->memory);
}

int EditorWindow::eventFd() const { return -1; }

void EditorWindow::handleEvents() {}

void EditorWindow::refresh() {
  // The timer keeps running while the window is hidden; this test is what makes those ticks cost
  // nothing.
  if (!native || !shown) return;
  editorView.update(stateSource.editorState());
  paintAndPresent();
}

void EditorWindow::paintAndPresent() {
  Native& n = *native;
  // Rows of 32-bit pixels need no padding, so each row starts exactly width words after the one
  // before.
  Canvas canvas{n.pixels, n.width, n.height, n.width};
  editorView.paint(canvas);
  GdiFlush();
  present();
}

void EditorWindow::present() {
  Native& n = *native;
  if (!n.window) return;
  HDC dc = GetDC(n.window);
  if (!dc) return;
  BitBlt(dc, 0, 0, n.width, n.height, n.memory, 0, 0, SRCCOPY);
  ReleaseDC(n.window, dc);
}

LRESULT EditorWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = native->window;
  // Meaningful for mouse messages only. The macros keep the sign, which matters during a drag:
  // with the mouse captured, a pointer left of or above the window gives negative coordinates.
  const int x = GET_X_LPARAM(lParam);
  const int y = GET_Y_LPARAM(lParam);
  switch (message) {
    case WM_TIMER:
      if (wParam == kRefreshTimer) refresh();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // Copies the last painted image without asking the view. BeginPaint also marks the area as
      // valid; otherwise Windows would keep sending WM_PAINT.
      HDC dc = BeginPaint(hwnd, &paint);
      BitBlt(dc, 0, 0, native->width, native->height, native->memory, 0, 0, SRCCOPY);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the image covers the window
    case WM_LBUTTONDOWN:
      // Capture keeps moves and the release coming to this window when the pointer leaves it in
      // mid-drag.
      SetCapture(hwnd);
      native->buttonDown = true;
      editorView.mouseDown(x, y, modifiersOf(wParam));
      paintAndPresent();
      return 0;
    case WM_LBUTTONDBLCLK:
      // Takes the place of the second WM_LBUTTONDOWN. buttonDown stays false, so the moves and the
      // release that follow are ignored.
      editorView.doubleClick(x, y, modifiersOf(wParam));
      paintAndPresent();
      return 0;
    case WM_MOUSEMOVE:
      if (native->buttonDown) {
        editorView.mouseMove(x, y, modifiersOf(wParam));
        paintAndPresent();
      }
      return 0;
    case WM_LBUTTONUP:
      if (native->buttonDown) {
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; with the flag
        // still set, that case would end the gesture at (-1, -1) before the real position is
        // delivered.
        native->buttonDown = false;
        ReleaseCapture();
        editorView.mouseUp(x, y, modifiersOf(wParam));
        paintAndPresent();
      }
      return 0;
    case WM_CAPTURECHANGED:
      if (native->buttonDown && reinterpret_cast<HWND>(lParam) != hwnd) {
        native->buttonDown = false;  // the gesture ends where the pointer was last seen
        editorView.mouseUp(-1, -1, 0);
      }
      return 0;
    case WM_MOUSEWHEEL: {
      POINT at{x, y};  // screen coordinates for this message
      ScreenToClient(hwnd, &at);
      // Dividing as double keeps part notches: a delta of 240 gives 2.0, and -60 from a
      // fine-grained wheel gives -0.5.
      const double notches = GET_WHEEL_DELTA_WPARAM(wParam) / static_cast<double>(WHEEL_DELTA);
      editorView.wheel(at.x, at.y, notches, modifiersOf(GET_KEYSTATE_WPARAM(wParam)));
      paintAndPresent();
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

void EditorWindow::setVisible(bool visible) {
  // Remembered even with no window, so a later open() starts shown or hidden accordingly.
  // SW_SHOWNA shows the window without activating it, leaving the focus where it was.
  shown = visible;
  if (native && native->window) ShowWindow(native->window, visible ? SW_SHOWNA : SW_HIDE);
}

void EditorWindow::setScale(double scale) {
  // The view must take the scale first, because its new width and height are what resized() is
  // given and what it sizes the image by.
  editorView.setScale(scale);
  if (native) resized(editorView.width(), editorView.height());
}

void EditorWindow::resized(int32_t width, int32_t height) {
  if (!native || width <= 0 || height <= 0) return;
  const int32_t w = editorView.width();
  const int32_t h = editorView.height();
  // Only a change of the view's own size needs a new image. With a 600 x 300 view, a host asking
  // for 500 x 300 changes the window alone.
  if (w != native->width || h != native->height) makeImage(*native, w, h);
  SetWindowPos(native->window, nullptr, 0, 0, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  if (shown) paintAndPresent();
}

void prepareEmbedding() {}

}  // namespace tw::editor
