// The module's one export: the CLAP entry "clap_entry", with the factory of
// its one plug-in.
#include <cstring>

#include "clap/Abi.h"
#include "clap/Plugin.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tw::clap {
namespace {

uint32_t pluginCount(const PluginFactory*) { return 1; }

const PluginDescriptor* pluginDescriptorAt(const PluginFactory*, uint32_t index) {
  return index == 0 ? &pluginDescriptor() : nullptr;
}

const Plugin* create(const PluginFactory*, const Host* host, const char* pluginId) {
  if (!pluginId || std::strcmp(pluginId, kPluginId) != 0) return nullptr;
  return createPlugin(host);
}

const PluginFactory kFactory{pluginCount, pluginDescriptorAt, create};

// Nothing to set up or tear down: every table lives in the instance.
bool entryInit(const char*) { return true; }
void entryDeinit() {}

const void* entryFactory(const char* id) {
  return id && std::strcmp(id, kPluginFactoryId) == 0 ? &kFactory : nullptr;
}

}  // namespace
}  // namespace tw::clap

extern "C" {
#if defined(_WIN32)
// Exported through the module-definition file.
extern const tw::clap::PluginEntry clap_entry;
#else
__attribute__((visibility("default"))) extern const tw::clap::PluginEntry clap_entry;
#endif
const tw::clap::PluginEntry clap_entry{tw::clap::kInterfaceVersion, tw::clap::entryInit,
                                       tw::clap::entryDeinit, tw::clap::entryFactory};
}

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
