// A shared library (a DLL under wine) loaded with the platform's loader, as
// a host loads a plug-in: the dynamic loader, then exported symbols by name.
#pragma once

#include <string>

namespace twtest {

class LoadedModule {
 public:
  explicit LoadedModule(const std::string& path);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool loaded() const { return handle != nullptr; }
  const std::string& error() const { return lastError; }

  // The exported symbol of that name, or null.
  void* symbol(const char* name) const;

 private:
  void* handle = nullptr;
  std::string lastError;
};

#if defined(_WIN32)
// The path of file in the folder of the running test program, where the
// Windows builds put the modules (wine maps the build folder as a Windows
// path). Linux tests name the built modules by their absolute paths.
std::string besideTestProgram(const std::string& file);
#endif

}  // namespace twtest
