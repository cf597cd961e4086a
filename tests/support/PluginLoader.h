// Loads the built plug-in exactly as a host does: the dynamic loader, the
// entry point by name, and from then on only the descriptor's function
// pointers.
#pragma once

#include <string>

#include "vst2/vst2.h"

namespace twtest {

class PluginLoader {
 public:
  // Loads the module at path (empty: the plug-in built beside the tests).
  explicit PluginLoader(const std::string& path = {});
  ~PluginLoader();
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  bool loaded() const { return handle != nullptr; }
  const std::string& error() const { return lastError; }

  // The exported entry of that name, or null.
  vst2::AEffect* (*entry(const char* name) const)(vst2::HostCallback);
  // The plain "main" entry, which every platform exports.
  vst2::AEffect* (*mainEntry() const)(vst2::HostCallback) { return entry("main"); }

  // The path the tests load by default.
  static std::string defaultPath();

 private:
  void* handle = nullptr;
  std::string lastError;
};

}  // namespace twtest
