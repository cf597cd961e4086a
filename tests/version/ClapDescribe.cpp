// Prints what a CLAP host reads from a module's factory: for every plug-in
// one line "id ID" and one line "version VERSION". Loads the module as a
// host does (entry init, factory, descriptors, deinit).
//   tw_clap_describe MODULE.clap
#include <dlfcn.h>

#include <cstdio>

#include "clap/Abi.h"

namespace clap = tw::clap;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tw_clap_describe MODULE.clap\n");
    return 2;
  }
  void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], ::dlerror());
    return 1;
  }
  const auto* entry = static_cast<const clap::PluginEntry*>(::dlsym(module, clap::kEntrySymbol));
  if (!entry || !entry->init(argv[1])) {
    std::fprintf(stderr, "%s: no clap_entry, or its init failed\n", argv[1]);
    return 1;
  }
  int status = 1;
  if (const auto* factory =
          static_cast<const clap::PluginFactory*>(entry->getFactory(clap::kPluginFactoryId))) {
    status = 0;
    for (uint32_t i = 0; i < factory->getPluginCount(factory); ++i) {
      const clap::PluginDescriptor* d = factory->getPluginDescriptor(factory, i);
      if (!d || !d->id || !d->version) {
        status = 1;
        continue;
      }
      std::printf("id %s\nversion %s\n", d->id, d->version);
    }
  }
  entry->deinit();
  ::dlclose(module);
  return status;
}
