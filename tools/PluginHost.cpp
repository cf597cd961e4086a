/*
 * Finds a plug-in module in a list of folders, loads it with dlopen and drives an effect through
 * the function pointers of its descriptor. findPlugin gives a path, PluginModule turns it into an
 * entry point, and Effect calls that entry with hostCallback and then opens what it returns. The
 * descriptor's user field points at the Effect's HostState, which ties the callback's answers to
 * the rate and block size set later. A module has to outlive the effects made from it, since their
 * code lies in it.
 */
#include "tools/PluginHost.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "tools/ToolError.h"

namespace twcli {

namespace fs = std::filesystem;

namespace {

// The answers this host gives; the effect may ask before and while it runs.
intptr_t hostCallback(vst2::AEffect* effect, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
  // An effect may call back from inside its entry point, before the constructor has set user, or
  // pass no descriptor at all. The state is then null: version and names are still answered, rate
  // and block size give 0.
  const auto* state =
      effect && effect->user ? static_cast<const Effect::HostState*>(effect->user) : nullptr;
  switch (opcode) {
    case vst2::audioMasterVersion:
      return vst2::kVstVersion;
    case vst2::audioMasterGetSampleRate:
      return state ? static_cast<intptr_t>(state->sampleRate) : 0;
    case vst2::audioMasterGetBlockSize:
      return state ? state->blockSize : 0;
    case vst2::audioMasterGetVendorString:
    case vst2::audioMasterGetProductString:
      if (!ptr) return 0;
      std::snprintf(static_cast<char*>(ptr), vst2::kMaxVendorStrLen, "%s",
                    opcode == vst2::audioMasterGetVendorString ? "Tarnwhistle" : "tarnwhistle");
      return 1;
    default:
      return 0;
  }
}

std::string programFolder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

}  // namespace

std::vector<std::string> pluginSearchPath() {
  std::vector<std::string> folders;
  const std::string self = programFolder();
  if (!self.empty()) folders.push_back(self);
  if (const char* vstPath = std::getenv("VST_PATH")) {
    std::string list = vstPath;
    size_t start = 0;
    // Empty entries are skipped, so "/a::/b" gives /a and /b. After a trailing colon start equals
    // the size, where substr still returns an empty string and the loop ends at the break.
    while (start <= list.size()) {
      const size_t colon = list.find(':', start);
      const std::string folder =
          list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!folder.empty()) folders.push_back(folder);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
#ifdef TW_VST_INSTALL_DIR
  {
    // With the program in /opt/x/bin, "lib/vst" becomes /opt/x/lib/vst; a relative folder is left
    // out when the program's own folder is unknown.
    const fs::path installed = TW_VST_INSTALL_DIR;
    if (installed.is_absolute()) {
      folders.push_back(installed.string());
    } else if (!self.empty()) {
      // A relative folder is relative to the install prefix, one above bin/.
      folders.push_back((fs::path(self).parent_path() / installed).string());
    }
  }
#endif
  if (const char* home = std::getenv("HOME"); home && *home) {
    folders.push_back((fs::path(home) / ".vst").string());
  }
  folders.push_back("/usr/local/lib/vst");
  folders.push_back("/usr/lib/vst");
  return folders;
}

std::string findPlugin() {
  for (const std::string& folder : pluginSearchPath()) {
    const fs::path candidate = fs::path(folder) / kPluginFileName;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  throw ToolError(std::string("plug-in ") + kPluginFileName +
                  " not found beside the program or in the VST folders; give --plugin PATH");
}

PluginModule::PluginModule(const std::string& path) : file(path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw ToolError("plug-in " + path + " not found: " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) throw ToolError("plug-in " + path + " is a folder, not a module");
  // A path without a slash would make the loader search the library path.
  const std::string loadPath = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves the functions a module needs at load, so a missing one fails here and not in
  // the middle of processing; RTLD_LOCAL keeps its symbols from serving modules loaded later.
  handle = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw ToolError("cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
  }
  // Linux hosts try VSTPluginMain first, then main.
  for (const char* name : {"VSTPluginMain", "main"}) {
    if (void* symbol = dlsym(handle, name)) {
      entryPoint = reinterpret_cast<Entry>(symbol);
      entryPointName = name;
      break;
    }
  }
  if (!entryPoint) {
    // A constructor that throws gets no destructor call, so the handle is closed here.
    dlclose(handle);
    handle = nullptr;
    throw ToolError("plug-in " + path + " exports no VST entry point (VSTPluginMain or main)");
  }
}

PluginModule::~PluginModule() {
  if (handle) dlclose(handle);
}

Effect::Effect(const PluginModule& module) : file(module.path()) {
  fx = module.entry()(&hostCallback);
  if (!fx) throw ToolError("plug-in " + module.path() + " returned no effect from its entry point");
  if (fx->magic != vst2::kEffectMagic) {
    fx = nullptr;  // not a descriptor: nothing of it can be called
    throw ToolError("plug-in " + module.path() + " returned something that is not a VST effect");
  }
  if (!fx->dispatcher) {
    fx = nullptr;  // nothing of it can be opened or closed
    throw ToolError("plug-in " + module.path() + " returned an effect without a dispatcher");
  }
  // Has to be set before effOpen, during which the effect may already ask for rate and block size.
  // It holds the address of a member, so this object must stay where it is, which the deleted copy
  // operations ensure.
  fx->user = &state;
  dispatch(vst2::effOpen);
  // Both the pointer and the flag are required. The effect is open by now and the destructor does
  // not run after a throw, so effClose is sent here.
  if (!fx->processReplacing || !(fx->flags & vst2::effFlagsCanReplacing)) {
    dispatch(vst2::effClose);
    fx = nullptr;
    throw ToolError("plug-in " + module.path() + " has no replacing audio routine");
  }
}

void Effect::setParameter(int32_t index, float value) {
  requireParameter(index);
  fx->setParameter(fx, index, value);
}

float Effect::parameter(int32_t index) {
  requireParameter(index);
  return fx->getParameter(fx, index);
}

void Effect::requireParameter(int32_t index) const {
  if (index < 0 || index >= fx->numParams) {
    throw ToolError("plug-in " + file + " has " + std::to_string(fx->numParams) +
                    " parameters; this program needs parameter " + std::to_string(index) +
                    " (Sens is 0, OutVol 1)");
  }
  if (!fx->getParameter || !fx->setParameter) {
    throw ToolError("plug-in " + file + " has no " +
                    (fx->getParameter ? "setParameter" : "getParameter") +
                    " function in its descriptor");
  }
}

Effect::~Effect() {
  if (fx) fx->dispatcher(fx, vst2::effClose, 0, 0, nullptr, 0.0f);
}

intptr_t Effect::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return fx->dispatcher(fx, opcode, index, value, ptr, opt);
}

std::string Effect::text(int32_t opcode, int32_t index) {
  // Zeroed, so an effect that writes nothing yields an empty text; the last byte is cleared after
  // the call to end an answer that fills the buffer.
  auto buffer = std::make_unique<char[]>(1024);
  std::memset(buffer.get(), 0, 1024);
  dispatch(opcode, index, 0, buffer.get(), 0.0f);
  buffer[1023] = '\0';
  return std::string(buffer.get());
}

void Effect::setSampleRate(float rate) {
  // Stored first, so an effect that asks for the rate while handling the opcode gets the new one.
  state.sampleRate = rate;
  dispatch(vst2::effSetSampleRate, 0, 0, nullptr, rate);
}

void Effect::setBlockSize(int32_t frames) {
  state.blockSize = frames;
  dispatch(vst2::effSetBlockSize, 0, frames);
}

std::string flagNames(int32_t flags) {
  static constexpr struct {
    int32_t bit;
    const char* name;
  } kNames[] = {
      {vst2::effFlagsHasEditor, "HasEditor"},
      {vst2::effFlagsCanMono, "CanMono"},
      {vst2::effFlagsCanReplacing, "CanReplacing"},
      {vst2::effFlagsProgramChunks, "ProgramChunks"},
      {vst2::effFlagsIsSynth, "IsSynth"},
      {vst2::effFlagsNoSoundInStop, "NoSoundInStop"},
      {vst2::effFlagsCanDoubleReplacing, "CanDoubleReplacing"},
  };
  std::string text;
  // Named bits are cleared from rest as they are written, so what remains has no name:
  // CanReplacing plus an unlisted 0x80000 gives "CanReplacing 0x80000", and 0 gives "none".
  uint32_t rest = static_cast<uint32_t>(flags);
  for (const auto& n : kNames) {
    if (rest & static_cast<uint32_t>(n.bit)) {
      if (!text.empty()) text += ' ';
      text += n.name;
      rest &= ~static_cast<uint32_t>(n.bit);
    }
  }
  if (rest) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", rest);
    if (!text.empty()) text += ' ';
    text += hex;
  }
  return text.empty() ? "none" : text;
}

std::string fourCCText(int32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    // Highest byte first, shifted as unsigned so that a set top bit brings in no sign bits:
    // 0x41420007 gives "AB\x00\x07".
    const unsigned char c = static_cast<unsigned char>(static_cast<uint32_t>(code) >> shift);
    if (c >= 0x20 && c < 0x7f) {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  return text;
}

}  // namespace twcli
