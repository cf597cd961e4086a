// The library's entry points: the host calls main (or VSTPluginMain) with its
// callback and gets the descriptor of a new, independent instance.
#include "vst2/Abi.h"
#include "vst2/Plugin.h"

#if defined(_WIN32)
#include <windows.h>
#define TW_EXPORT
#else
#define TW_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// The plain name "main" cannot be declared as a C++ function with this
// signature: Linux binds it with an assembler label, Windows through the
// module-definition file.
#if defined(_WIN32)
tw::vst2::AEffect* tarnwhistleMain(tw::vst2::HostCallback host) {
  return tw::vst2::createEffect(host);
}
#else
TW_EXPORT tw::vst2::AEffect* tarnwhistleMain(tw::vst2::HostCallback host) __asm__("main");
TW_EXPORT tw::vst2::AEffect* tarnwhistleMain(tw::vst2::HostCallback host) {
  return tw::vst2::createEffect(host);
}
#endif

TW_EXPORT tw::vst2::AEffect* VSTPluginMain(tw::vst2::HostCallback host) {
  return tw::vst2::createEffect(host);
}

}  // extern "C"

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
