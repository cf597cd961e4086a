// Our own declarations of the editor's part of the CLAP interface: the gui
// extension (plug-in and host sides), the host's timers and descriptor
// watching on Linux, the host's parameter flush request and the gesture
// events. The conventions are those of clap/Abi.h; the window handle's
// union holds an unsigned long for X11, as the format declares it (8 bytes
// on Linux, 4 on 64-bit Windows, the union 8 bytes either way).
#pragma once

#include <cstddef>
#include <cstdint>

#include "clap/Abi.h"

namespace tw::clap {

// ---- Gesture events (the host records a gesture's values as one edit) ----

struct EventParamGesture {
  EventHeader header;
  Id paramId;
};

// ---- Host: parameters ("clap.params") --------------------------------------

// rescan, clear: main thread; requestFlush: any thread but the audio thread.
struct HostParams {
  void (*rescan)(const Host* host, uint32_t flags);
  void (*clear)(const Host* host, Id paramId, uint32_t flags);
  void (*requestFlush)(const Host* host);
};

// ---- Extension: gui ("clap.gui") [main thread, every call] ------------------

inline constexpr char kExtGui[] = "clap.gui";
inline constexpr char kWindowApiX11[] = "x11";
inline constexpr char kWindowApiWin32[] = "win32";

struct Window {
  const char* api;
  union {
    void* cocoa;
    void* uikit;
    unsigned long x11;
    void* win32;
    void* ptr;
  };
};

struct GuiResizeHints {
  bool canResizeHorizontally;
  bool canResizeVertically;
  bool preserveAspectRatio;
  uint32_t aspectRatioWidth;
  uint32_t aspectRatioHeight;
};

struct PluginGui {
  bool (*isApiSupported)(const Plugin* plugin, const char* api, bool isFloating);
  bool (*getPreferredApi)(const Plugin* plugin, const char** api, bool* isFloating);
  bool (*create)(const Plugin* plugin, const char* api, bool isFloating);
  void (*destroy)(const Plugin* plugin);
  bool (*setScale)(const Plugin* plugin, double scale);
  bool (*getSize)(const Plugin* plugin, uint32_t* width, uint32_t* height);
  bool (*canResize)(const Plugin* plugin);
  bool (*getResizeHints)(const Plugin* plugin, GuiResizeHints* hints);
  bool (*adjustSize)(const Plugin* plugin, uint32_t* width, uint32_t* height);
  bool (*setSize)(const Plugin* plugin, uint32_t width, uint32_t height);
  bool (*setParent)(const Plugin* plugin, const Window* window);
  bool (*setTransient)(const Plugin* plugin, const Window* window);
  void (*suggestTitle)(const Plugin* plugin, const char* title);
  bool (*show)(const Plugin* plugin);
  bool (*hide)(const Plugin* plugin);
};

// Any thread.
struct HostGui {
  void (*resizeHintsChanged)(const Host* host);
  bool (*requestResize)(const Host* host, uint32_t width, uint32_t height);
  bool (*requestShow)(const Host* host);
  bool (*requestHide)(const Host* host);
  void (*closed)(const Host* host, bool wasDestroyed);
};

// ---- Extensions: timers and descriptors (Linux) [main thread] ---------------

inline constexpr char kExtTimerSupport[] = "clap.timer-support";
inline constexpr char kExtPosixFdSupport[] = "clap.posix-fd-support";

struct PluginTimerSupport {
  void (*onTimer)(const Plugin* plugin, Id timerId);
};
struct HostTimerSupport {
  bool (*registerTimer)(const Host* host, uint32_t periodMs, Id* timerId);
  bool (*unregisterTimer)(const Host* host, Id timerId);
};

enum PosixFdFlags : uint32_t { kFdRead = 1, kFdWrite = 2, kFdError = 4 };

struct PluginPosixFdSupport {
  void (*onFd)(const Plugin* plugin, int fd, uint32_t flags);
};
struct HostPosixFdSupport {
  bool (*registerFd)(const Host* host, int fd, uint32_t flags);
  bool (*modifyFd)(const Host* host, int fd, uint32_t flags);
  bool (*unregisterFd)(const Host* host, int fd);
};

#if defined(__x86_64__) || defined(_M_X64) || (defined(__aarch64__) && defined(__LP64__))
static_assert(sizeof(EventParamGesture) == 20 && offsetof(EventParamGesture, paramId) == 16);
static_assert(sizeof(HostParams) == 24 && offsetof(HostParams, requestFlush) == 16);
static_assert(sizeof(Window) == 16 && offsetof(Window, x11) == 8 && offsetof(Window, win32) == 8);
static_assert(sizeof(GuiResizeHints) == 12 && offsetof(GuiResizeHints, aspectRatioWidth) == 4 &&
              offsetof(GuiResizeHints, aspectRatioHeight) == 8);
static_assert(sizeof(PluginGui) == 120 && offsetof(PluginGui, setParent) == 80 &&
              offsetof(PluginGui, hide) == 112);
static_assert(sizeof(HostGui) == 40 && offsetof(HostGui, closed) == 32);
static_assert(sizeof(PluginTimerSupport) == 8 && sizeof(HostTimerSupport) == 16);
static_assert(sizeof(PluginPosixFdSupport) == 8 && sizeof(HostPosixFdSupport) == 24);
#endif

}  // namespace tw::clap
