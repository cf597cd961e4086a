/*
 * An empty path falls back to the build's own plug-in; symbols found by name are cast to the entry
 * type, a missing one staying null.
 */
#include "tests/support/PluginLoader.h"

namespace twtest {

using EntryProc = tw::vst2::AEffect* (*)(tw::vst2::HostCallback);

std::string PluginLoader::defaultPath() {
#if defined(_WIN32)
  return besideTestProgram(TW_PLUGIN_FILE);
#else
  return TW_PLUGIN_PATH;
#endif
}

PluginLoader::PluginLoader(const std::string& path) : module(path.empty() ? defaultPath() : path) {}

EntryProc PluginLoader::entry(const char* name) const {
  return reinterpret_cast<EntryProc>(module.symbol(name));
}

}  // namespace twtest
