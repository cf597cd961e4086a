// A minimal host for the tests: a callback that answers the version query,
// and an Instance that opens one effect through the loaded module and closes
// it again, calling everything through the descriptor.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tests/support/PluginLoader.h"
#include "vst2/Abi.h"

namespace twtest {

// What the test host answers to audioMasterVersion; 0 makes an unusable host.
// Set it only while no other thread opens instances.
extern intptr_t gHostVersionAnswer;
// Sets gHostVersionAnswer for one scope and restores it afterwards.
struct VersionAnswer {
  explicit VersionAnswer(intptr_t answer) : saved(gHostVersionAnswer) {
    gHostVersionAnswer = answer;
  }
  ~VersionAnswer() { gHostVersionAnswer = saved; }
  VersionAnswer(const VersionAnswer&) = delete;
  VersionAnswer& operator=(const VersionAnswer&) = delete;
  intptr_t saved;
};
// Number of host callback calls seen, by any instance on any thread.
extern std::atomic<int> gHostCallbackCalls;

intptr_t testHostCallback(tw::vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                          void* ptr, float opt);

// The module, loaded once per test program.
PluginLoader& sharedPlugin();

// A new instance from main() of the shared module, answered by
// testHostCallback; null when the module or its entry is missing. [any thread]
tw::vst2::AEffect* openEffect();

class Instance {
 public:
  Instance();  // main() of the shared module with testHostCallback
  explicit Instance(tw::vst2::AEffect* effect) : fx(effect) {}
  ~Instance();  // effClose, unless already closed
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  tw::vst2::AEffect* get() const { return fx; }
  tw::vst2::AEffect* operator->() const { return fx; }
  explicit operator bool() const { return fx != nullptr; }

  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  intptr_t close();  // effClose; the instance is gone afterwards

  std::string text(int32_t opcode, int32_t index = 0);  // a text request into a 256-byte buffer
  std::string programName() { return text(tw::vst2::effGetProgramName); }

 private:
  tw::vst2::AEffect* fx = nullptr;
};

}  // namespace twtest
