// The host side of the VST 2.x interface: loads the plug-in module with the
// dynamic loader, calls its entry point and from then on talks to each
// instance only through the descriptor, as any host does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vst2/Abi.h"

namespace twcli {

// The interface's declarations, as the host code names them.
namespace vst2 = tw::vst2;

// The plug-in's file name on Linux.
inline constexpr char kPluginFileName[] = "Tarnwhistle.so";

// Where the program looks for the plug-in when --plugin is not given, in
// order: beside the program, the folders of VST_PATH, the folder the
// install rules put it in, ~/.vst, /usr/local/lib/vst, /usr/lib/vst.
std::vector<std::string> pluginSearchPath();

// The first existing plug-in file on that path; throws ToolError if none.
std::string findPlugin();

// One loaded module. Entry points are looked up by name; the module stays
// loaded as long as the object lives.
class PluginModule {
 public:
  using Entry = vst2::AEffect* (*)(vst2::HostCallback);

  // Throws ToolError if the file is missing, not a loadable module, or
  // exports neither VSTPluginMain nor main.
  explicit PluginModule(const std::string& path);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  const std::string& path() const { return file; }
  Entry entry() const { return entryPoint; }
  const char* entryName() const { return entryPointName; }

 private:
  std::string file;
  void* handle = nullptr;
  Entry entryPoint = nullptr;
  const char* entryPointName = "";
};

// One effect instance, opened through the module's entry point with this
// program's host callback and closed again (effClose) by the destructor.
class Effect {
 public:
  // Throws ToolError if the entry returns null or something that is not a
  // descriptor, the descriptor has no dispatcher, or the effect lacks the
  // replacing audio routine.
  explicit Effect(const PluginModule& module);
  ~Effect();
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  vst2::AEffect* descriptor() const { return fx; }

  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  // A text request, read from a buffer far larger than any the interface
  // allows, so an over-long answer cannot overrun it.
  std::string text(int32_t opcode, int32_t index = 0);

  // Throw ToolError, saying which, when the descriptor has no such
  // parameter or no parameter functions.
  void setParameter(int32_t index, float value);
  float parameter(int32_t index);
  void requireParameter(int32_t index) const;

  // Sample rate and block size as the host announces them: stored for the
  // host callback's answers and sent with effSetSampleRate and
  // effSetBlockSize.
  void setSampleRate(float rate);
  void setBlockSize(int32_t frames);
  void resume() { dispatch(vst2::effMainsChanged, 0, 1); }
  void suspend() { dispatch(vst2::effMainsChanged, 0, 0); }

  void processReplacing(float** inputs, float** outputs, int32_t frames) {
    fx->processReplacing(fx, inputs, outputs, frames);
  }

  // What the host callback answers this instance.
  struct HostState {
    float sampleRate = 44100.0f;
    int32_t blockSize = 512;
  };

 private:
  vst2::AEffect* fx = nullptr;
  HostState state;
  std::string file;  // the module's, for messages
};

// The names of the flag bits that are set, separated by spaces; bits
// without a name are shown in hexadecimal.
std::string flagNames(int32_t flags);

// A four-character code as text, e.g. "TRNW"; bytes outside printable ASCII
// are shown as \xNN.
std::string fourCCText(int32_t code);

}  // namespace twcli
