// Our own declarations of the editor's part of the VST 3 binary interface:
// the view a controller creates, the host's frame around it, the content
// scale, and on Linux the host's run loop with the two handler kinds. The
// conventions are those of vst3/Abi.h (pure virtual classes in vtable slot
// order, __stdcall on Windows, ids stored by makeUid).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vst3/Abi.h"

namespace tw::vst3 {

inline constexpr Uid kIdPlugView = makeUid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
inline constexpr Uid kIdPlugFrame = makeUid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
inline constexpr Uid kIdPlugViewContentScaleSupport =
    makeUid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
inline constexpr Uid kIdRunLoop = makeUid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
inline constexpr Uid kIdEventHandler = makeUid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
inline constexpr Uid kIdTimerHandler = makeUid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

// The measured byte order of one id on each platform.
#if defined(_WIN32)
static_assert(kIdPlugView.bytes[0] == 0x07 && kIdPlugView.bytes[4] == 0x60 &&
              kIdPlugView.bytes[7] == 0x49 && kIdPlugView.bytes[15] == 0x29);
#else
static_assert(kIdPlugView.bytes[0] == 0x5B && kIdPlugView.bytes[4] == static_cast<char>(0xD0) &&
              kIdPlugView.bytes[7] == static_cast<char>(0xEA) && kIdPlugView.bytes[15] == 0x29);
#endif

// The view's kinds of parent window, compared by their text.
inline constexpr char kPlatformTypeX11[] = "X11EmbedWindowID";  // an XID in the pointer
inline constexpr char kPlatformTypeHwnd[] = "HWND";
inline constexpr char kViewTypeEditor[] = "editor";

struct ViewRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4);
static_assert(offsetof(ViewRect, left) == 0 && offsetof(ViewRect, top) == 4 &&
              offsetof(ViewRect, right) == 8 && offsetof(ViewRect, bottom) == 12);

class PlugFrame;

class PlugView : public FUnknown {
 public:
  virtual tresult TW_VST3_API isPlatformTypeSupported(const char* type) = 0;          // 3
  virtual tresult TW_VST3_API attached(void* parent, const char* type) = 0;           // 4
  virtual tresult TW_VST3_API removed() = 0;                                          // 5
  virtual tresult TW_VST3_API onWheel(float distance) = 0;                            // 6
  virtual tresult TW_VST3_API onKeyDown(char16 key, int16_t code, int16_t mods) = 0;  // 7
  virtual tresult TW_VST3_API onKeyUp(char16 key, int16_t code, int16_t mods) = 0;    // 8
  virtual tresult TW_VST3_API getSize(ViewRect* size) = 0;                            // 9
  virtual tresult TW_VST3_API onSize(ViewRect* newSize) = 0;                          // 10
  virtual tresult TW_VST3_API onFocus(TBool state) = 0;                               // 11
  virtual tresult TW_VST3_API setFrame(PlugFrame* frame) = 0;                         // 12
  virtual tresult TW_VST3_API canResize() = 0;                                        // 13
  virtual tresult TW_VST3_API checkSizeConstraint(ViewRect* rect) = 0;                // 14
 protected:
  ~PlugView() = default;
};

class PlugFrame : public FUnknown {
 public:
  virtual tresult TW_VST3_API resizeView(PlugView* view, ViewRect* newSize) = 0;  // 3
 protected:
  ~PlugFrame() = default;
};

class PlugViewContentScaleSupport : public FUnknown {
 public:
  virtual tresult TW_VST3_API setContentScaleFactor(float factor) = 0;  // 3
 protected:
  ~PlugViewContentScaleSupport() = default;
};

class EventHandler : public FUnknown {
 public:
  virtual void TW_VST3_API onFDIsSet(int fd) = 0;  // 3
 protected:
  ~EventHandler() = default;
};

class TimerHandler : public FUnknown {
 public:
  virtual void TW_VST3_API onTimer() = 0;  // 3
 protected:
  ~TimerHandler() = default;
};

class RunLoop : public FUnknown {
 public:
  virtual tresult TW_VST3_API registerEventHandler(EventHandler* handler, int fd) = 0;  // 3
  virtual tresult TW_VST3_API unregisterEventHandler(EventHandler* handler) = 0;        // 4
  virtual tresult TW_VST3_API registerTimer(TimerHandler* handler, uint64_t ms) = 0;    // 5
  virtual tresult TW_VST3_API unregisterTimer(TimerHandler* handler) = 0;               // 6
 protected:
  ~RunLoop() = default;
};

}  // namespace tw::vst3
