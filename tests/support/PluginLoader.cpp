#include "tests/support/PluginLoader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace twtest {

using EntryProc = vst2::AEffect* (*)(vst2::HostCallback);

std::string PluginLoader::defaultPath() {
#if defined(_WIN32)
  // Beside the test program; wine maps the build folder as a Windows path.
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string dir(self);
  const auto slash = dir.find_last_of("\\/");
  dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
  return dir + TW_PLUGIN_FILE;
#else
  return TW_PLUGIN_PATH;
#endif
}

PluginLoader::PluginLoader(const std::string& path) {
  const std::string file = path.empty() ? defaultPath() : path;
#if defined(_WIN32)
  handle = reinterpret_cast<void*>(LoadLibraryA(file.c_str()));
  if (!handle) lastError = "LoadLibrary failed for " + file;
#else
  handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) lastError = dlerror();
#endif
}

PluginLoader::~PluginLoader() {
  if (!handle) return;
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
  dlclose(handle);
#endif
}

EntryProc PluginLoader::entry(const char* name) const {
  if (!handle) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<EntryProc>(
      reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name)));
#else
  return reinterpret_cast<EntryProc>(dlsym(handle, name));
#endif
}

}  // namespace twtest
