// The editor's window on Linux: an Xlib child window of the host's window on
// a display connection of its own, so a host loop can watch its descriptor
// and nothing here touches the host's own connection. The view paints into
// a 32-bit image, which XPutImage copies to the window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "editor/window/EditorWindow.h"

namespace tw::editor {
namespace {

// The image's words are 0xAARRGGBB; a TrueColor visual with these masks
// takes them as they are (the alpha byte is padding there).
bool takesOurPixels(const Visual* visual, int depth) {
  return visual && (depth == 24 || depth == 32) && visual->red_mask == 0xFF0000 &&
         visual->green_mask == 0x00FF00 && visual->blue_mask == 0x0000FF;
}

// Xlib's default handler ends the process on any error. A host may destroy
// its window before it tells us to close; our calls on our own window then
// fail, which is harmless, so errors are swallowed while our calls run.
int ignoreError(Display*, XErrorEvent*) { return 0; }

class QuietErrors {
 public:
  explicit QuietErrors(Display* display) : dpy(display), previous(XSetErrorHandler(ignoreError)) {}
  ~QuietErrors() {
    XSync(dpy, False);  // errors of our calls arrive while ours is in force
    XSetErrorHandler(previous);
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  Display* dpy;
  int (*previous)(Display*, XErrorEvent*);
};

uint32_t modifiersOf(unsigned int state) {
  uint32_t mods = 0;
  if (state & ShiftMask) mods |= kModShift;
  if (state & ControlMask) mods |= kModControl;
  return mods;
}

}  // namespace

struct EditorWindow::Native {
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
  bool buttonDown = false;
  bool painted = false;  // the image holds a picture
  Time lastPress = 0;
  int lastX = -100;
  int lastY = -100;
};

EditorWindow::EditorWindow(EditHandler& handler, StateSource& source)
    : editorView(handler), stateSource(source) {}

EditorWindow::~EditorWindow() { close(); }

bool EditorWindow::isOpen() const { return native != nullptr; }

uintptr_t EditorWindow::nativeHandle() const {
  return native ? static_cast<uintptr_t>(native->window) : 0;
}

bool EditorWindow::open(uintptr_t parent) {
  close();
  if (parent == 0) return false;
  auto n = std::make_unique<Native>();
  n->display = XOpenDisplay(nullptr);
  if (!n->display) return false;
  Display* dpy = n->display;
  XWindowAttributes parentAttributes{};
  {
    QuietErrors quiet(dpy);
    if (!XGetWindowAttributes(dpy, static_cast<Window>(parent), &parentAttributes)) {
      parentAttributes.visual = nullptr;
    }
  }
  if (!parentAttributes.visual) {
    XCloseDisplay(dpy);
    return false;
  }
  n->visual = parentAttributes.visual;
  n->depth = parentAttributes.depth;
  n->width = editorView.width();
  n->height = editorView.height();

  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0x1E1F22;
  attributes.border_pixel = 0;
  attributes.event_mask =
      ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
  n->window = XCreateWindow(dpy, static_cast<Window>(parent), 0, 0, static_cast<unsigned>(n->width),
                            static_cast<unsigned>(n->height), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
  // Embedding hosts read this property when the child appears: protocol
  // version 0, flag "mapped".
  const Atom info = XInternAtom(dpy, "_XEMBED_INFO", False);
  const long infoValues[2] = {0, 1};
  XChangeProperty(dpy, n->window, info, info, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(infoValues), 2);
  n->gc = XCreateGC(dpy, n->window, 0, nullptr);
  n->pixels.assign(static_cast<size_t>(n->width) * static_cast<size_t>(n->height), 0xFF1E1F22u);
  XMapWindow(dpy, n->window);
  XSync(dpy, False);
  native = std::move(n);
  return true;
}

void EditorWindow::close() {
  if (!native) return;
  Display* dpy = native->display;
  {
    QuietErrors quiet(dpy);
    if (native->gc) XFreeGC(dpy, native->gc);
    if (native->window) XDestroyWindow(dpy, native->window);
  }
  XCloseDisplay(dpy);
  native.reset();
}

int EditorWindow::eventFd() const { return native ? ConnectionNumber(native->display) : -1; }

void EditorWindow::handleEvents() {
  if (!native) return;
  Display* dpy = native->display;
  bool expose = false;   // the image is still right: copy it again
  bool changed = false;  // input changed the picture: paint it anew
  // A host may call this whether or not anything is pending: never block.
  while (native && XPending(dpy) > 0) {
    XEvent event;
    XNextEvent(dpy, &event);
    switch (event.type) {
      case Expose:
        expose = true;
        break;
      case ButtonPress: {
        const XButtonEvent& b = event.xbutton;
        const uint32_t mods = modifiersOf(b.state);
        if (b.button == Button1) {
          const bool again =
              native->lastPress != 0 && b.time - native->lastPress <= kDoubleClickMs &&
              std::abs(b.x - native->lastX) <= 4 && std::abs(b.y - native->lastY) <= 4;
          if (again) {
            editorView.doubleClick(b.x, b.y, mods);
            native->lastPress = 0;
          } else {
            native->buttonDown = true;
            editorView.mouseDown(b.x, b.y, mods);
            native->lastPress = b.time;
            native->lastX = b.x;
            native->lastY = b.y;
          }
        } else if (b.button == Button4 || b.button == Button5) {
          editorView.wheel(b.x, b.y, b.button == Button4 ? 1.0 : -1.0, mods);
        }
        changed = true;
        break;
      }
      case ButtonRelease:
        if (event.xbutton.button == Button1 && native->buttonDown) {
          native->buttonDown = false;
          editorView.mouseUp(event.xbutton.x, event.xbutton.y, modifiersOf(event.xbutton.state));
          changed = true;
        }
        break;
      case MotionNotify:
        if (native->buttonDown) {
          // A press that became a drag starts no double-click.
          if (std::abs(event.xmotion.x - native->lastX) > 4 ||
              std::abs(event.xmotion.y - native->lastY) > 4) {
            native->lastPress = 0;
          }
          editorView.mouseMove(event.xmotion.x, event.xmotion.y, modifiersOf(event.xmotion.state));
          changed = true;
        }
        break;
      default:
        break;
    }
  }
  if (!shown) return;
  if (changed || (expose && !native->painted)) {
    paintAndPresent();
  } else if (expose) {
    present();
  }
}

void EditorWindow::refresh() {
  if (!native || !shown) return;
  editorView.update(stateSource.editorState());
  paintAndPresent();
}

void EditorWindow::paintAndPresent() {
  Native& n = *native;
  if (n.width <= 0 || n.height <= 0) return;
  Canvas canvas{n.pixels.data(), n.width, n.height, n.width};
  editorView.paint(canvas);
  n.painted = true;
  present();
}

void EditorWindow::present() {
  Native& n = *native;
  if (n.width <= 0 || n.height <= 0) return;
  if (!takesOurPixels(n.visual, n.depth)) return;  // no conversion for exotic visuals
  XImage* image =
      XCreateImage(n.display, n.visual, static_cast<unsigned>(n.depth), ZPixmap, 0,
                   reinterpret_cast<char*>(n.pixels.data()), static_cast<unsigned>(n.width),
                   static_cast<unsigned>(n.height), 32, n.width * 4);
  if (!image) return;
  XPutImage(n.display, n.window, n.gc, image, 0, 0, 0, 0, static_cast<unsigned>(n.width),
            static_cast<unsigned>(n.height));
  image->data = nullptr;  // the pixels are ours
  XDestroyImage(image);
  XFlush(n.display);
}

void EditorWindow::setVisible(bool visible) {
  shown = visible;
  if (!native) return;
  if (visible) {
    XMapWindow(native->display, native->window);
  } else {
    XUnmapWindow(native->display, native->window);
  }
  XSync(native->display, False);  // done when this returns, as a host then sees it
}

void EditorWindow::setScale(double scale) {
  editorView.setScale(scale);
  if (native) resized(editorView.width(), editorView.height());
}

void EditorWindow::resized(int32_t width, int32_t height) {
  if (!native || width <= 0 || height <= 0) return;
  // The image keeps the view's size: a smaller window clips it.
  const int32_t w = editorView.width();
  const int32_t h = editorView.height();
  if (w != native->width || h != native->height) {
    native->width = w;
    native->height = h;
    native->pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0xFF1E1F22u);
  }
  XResizeWindow(native->display, native->window, static_cast<unsigned>(width),
                static_cast<unsigned>(height));
  if (shown) paintAndPresent();
  XSync(native->display, False);
}

void prepareEmbedding() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return;
  XInternAtom(dpy, "_XEMBED_INFO", False);
  XInternAtom(dpy, "_XEMBED", False);
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

}  // namespace tw::editor
