/*
 * Opens a shared library on construction, hands out its symbols and closes it on destruction, so a
 * pointer from symbol() must not be used after the object is gone.
 */
#include "tests/support/LoadedModule.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace twtest {

LoadedModule::LoadedModule(const std::string& path) {
#if defined(_WIN32)
  handle = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (!handle) lastError = "LoadLibrary failed for " + path;
#else
  // RTLD_NOW resolves undefined functions at once, so a missing one fails here and not at a later
  // call.
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) lastError = dlerror();
#endif
}

LoadedModule::~LoadedModule() {
  if (!handle) return;
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
  dlclose(handle);
#endif
}

void* LoadedModule::symbol(const char* name) const {
  if (!handle) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
  return dlsym(handle, name);
#endif
}

#if defined(_WIN32)
std::string besideTestProgram(const std::string& file) {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string dir(self);
  const auto slash = dir.find_last_of("\\/");
  dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
  return dir + file;
}
#endif

}  // namespace twtest
