// The module's exports: GetPluginFactory, and the platform's module entry
// and exit (ModuleEntry / ModuleExit on Linux, InitDll / ExitDll on
// Windows). The factory offers one class, the effect.
#include <atomic>
#include <cstring>

#include "TarnwhistleVersion.h"
#include "core/EffectInfo.h"
#include "vst3/Abi.h"
#include "vst3/Plugin.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tw::vst3 {
namespace {

constexpr char kSubCategories[] = "Fx|Filter";
constexpr uint32_t kClassFlags = 0;  // processor and controller are one object

void putText(char* out, const char* text, size_t capacity) {
  std::strncpy(out, text, capacity - 1);
  out[capacity - 1] = '\0';
}
using vst3::putText;  // the UTF-16 form

// The fields every form of the class info starts with.
template <typename Info>
void putClassHead(Info* info) {
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->cid, kClassId.bytes, sizeof info->cid);
  info->cardinality = kManyInstances;
  putText(info->category, kAudioEffectClass, sizeof info->category);
}

// The one factory of the module, never freed: its references are counted
// only so that hosts see the usual answers.
class Factory final : public PluginFactory3 {
 public:
  tresult TW_VST3_API queryInterface(const char* iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    if (sameUid(iid, kIdFUnknown) || sameUid(iid, kIdPluginFactory) ||
        sameUid(iid, kIdPluginFactory2) || sameUid(iid, kIdPluginFactory3)) {
      *obj = this;
      addRef();
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32_t TW_VST3_API addRef() override { return refs.fetch_add(1) + 1; }
  uint32_t TW_VST3_API release() override {
    const uint32_t before = refs.load();
    if (before == 0) return 0;
    return refs.fetch_sub(1) - 1;
  }

  tresult TW_VST3_API getFactoryInfo(PFactoryInfo* info) override {
    if (!info) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    putText(info->vendor, kVendorString, sizeof info->vendor);
    info->flags = kFactoryUnicode;
    return kResultOk;
  }

  int32_t TW_VST3_API countClasses() override { return 1; }

  tresult TW_VST3_API getClassInfo(int32_t index, PClassInfo* info) override {
    if (!info || index != 0) return kInvalidArgument;
    putClassHead(info);
    putText(info->name, kEffectName, sizeof info->name);
    return kResultOk;
  }

  tresult TW_VST3_API createInstance(const char* cid, const char* iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!sameUid(cid, kClassId)) return kNoInterface;
    return tw::vst3::createInstance(iid, obj);
  }

  tresult TW_VST3_API getClassInfo2(int32_t index, PClassInfo2* info) override {
    if (!info || index != 0) return kInvalidArgument;
    putClassHead(info);
    putText(info->name, kEffectName, sizeof info->name);
    info->classFlags = kClassFlags;
    putText(info->subCategories, kSubCategories, sizeof info->subCategories);
    putText(info->vendor, kVendorString, sizeof info->vendor);
    putText(info->version, TW_VERSION_STRING, sizeof info->version);
    putText(info->sdkVersion, kSdkVersionString, sizeof info->sdkVersion);
    return kResultOk;
  }

  tresult TW_VST3_API getClassInfoUnicode(int32_t index, PClassInfoW* info) override {
    if (!info || index != 0) return kInvalidArgument;
    putClassHead(info);
    putText(info->name, kEffectName, 64);
    info->classFlags = kClassFlags;
    putText(info->subCategories, kSubCategories, sizeof info->subCategories);
    putText(info->vendor, kVendorString, 64);
    putText(info->version, TW_VERSION_STRING, 64);
    putText(info->sdkVersion, kSdkVersionString, 64);
    return kResultOk;
  }

  // The effect needs nothing of the host's context.
  tresult TW_VST3_API setHostContext(FUnknown*) override { return kResultOk; }

 private:
  std::atomic<uint32_t> refs{0};
};

Factory gFactory;

// Hosts may enter the module more than once; the entries are counted, and
// there is nothing to set up or tear down in any case.
std::atomic<int> gEntries{0};

bool enterModule() {
  gEntries.fetch_add(1);
  return true;
}

bool exitModule() {
  int entries = gEntries.load();
  while (entries > 0 && !gEntries.compare_exchange_weak(entries, entries - 1)) {
  }
  return true;
}

}  // namespace
}  // namespace tw::vst3

// The factory comes with one reference, which the host releases at unload.
extern "C" {
#if defined(_WIN32)
// Exported through the module-definition file.
tw::vst3::PluginFactory* TW_VST3_API GetPluginFactory();
bool InitDll();
bool ExitDll();
bool InitDll() { return tw::vst3::enterModule(); }
bool ExitDll() { return tw::vst3::exitModule(); }
#else
__attribute__((visibility("default"))) tw::vst3::PluginFactory* GetPluginFactory();
__attribute__((visibility("default"))) bool ModuleEntry(void*);
__attribute__((visibility("default"))) bool ModuleExit();
bool ModuleEntry(void*) { return tw::vst3::enterModule(); }
bool ModuleExit() { return tw::vst3::exitModule(); }
#endif

tw::vst3::PluginFactory* TW_VST3_API GetPluginFactory() {
  tw::vst3::gFactory.addRef();
  return &tw::vst3::gFactory;
}
}

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
