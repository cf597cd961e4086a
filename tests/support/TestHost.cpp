/*
 * Opens effects from one shared module and talks to them through their descriptor, with a callback
 * that counts its calls and answers the version query. An Instance owns its effect until close.
 */
#include "tests/support/TestHost.h"

#include <cstring>

namespace twtest {

intptr_t gHostVersionAnswer = tw::vst2::kVstVersion;
std::atomic<int> gHostCallbackCalls{0};

intptr_t testHostCallback(tw::vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  // Relaxed order is enough for a plain count that publishes no other data.
  gHostCallbackCalls.fetch_add(1, std::memory_order_relaxed);
  switch (opcode) {
    case tw::vst2::audioMasterVersion:
      return gHostVersionAnswer;
    default:
      return 0;
  }
}

PluginLoader& sharedPlugin() {
  // Built on the first call; the language makes that initialization safe between threads.
  static PluginLoader plugin;
  return plugin;
}

tw::vst2::AEffect* openEffect() {
  auto entry = sharedPlugin().mainEntry();
  return entry ? entry(&testHostCallback) : nullptr;
}

Instance::Instance() : fx(openEffect()) {}

Instance::~Instance() {
  if (fx) close();
}

intptr_t Instance::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return fx->dispatcher(fx, opcode, index, value, ptr, opt);
}

intptr_t Instance::close() {
  const intptr_t answer = dispatch(tw::vst2::effClose);
  // Keeps the destructor from closing the effect a second time.
  fx = nullptr;
  return answer;
}

std::string Instance::text(int32_t opcode, int32_t index) {
  char buffer[256];
  // A request that writes nothing then reads as an empty string.
  std::memset(buffer, 0, sizeof buffer);
  dispatch(opcode, index, 0, buffer, 0.0f);
  return std::string(buffer);
}

}  // namespace twtest
