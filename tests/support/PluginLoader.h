// Loads the built plug-in exactly as a host does: the dynamic loader, the
// entry point by name, and from then on only the descriptor's function
// pointers.
#pragma once

#include <string>

#include "tests/support/LoadedModule.h"
#include "vst2/Abi.h"

namespace twtest {

class PluginLoader {
 public:
  // Loads the module at path (empty: the plug-in built beside the tests).
  explicit PluginLoader(const std::string& path = {});

  bool loaded() const { return module.loaded(); }
  const std::string& error() const { return module.error(); }

  // The exported entry of that name, or null.
  tw::vst2::AEffect* (*entry(const char* name) const)(tw::vst2::HostCallback);
  // The plain "main" entry, which every platform exports.
  tw::vst2::AEffect* (*mainEntry() const)(tw::vst2::HostCallback) { return entry("main"); }

  // The path the tests load by default.
  static std::string defaultPath();

 private:
  LoadedModule module;
};

}  // namespace twtest
