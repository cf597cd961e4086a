// The cost of one instance: construction through the entry point (the
// kernel morph included) and the bytes it occupies, counted at the
// allocator while an instance is built in this process.
#include "bench/Signals.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestHost.h"
#include "vst2/Plugin.h"

namespace twbench {

namespace {

// Every byte the entry point's allocations ask for while one instance is
// built: the object itself (sizeof), its two histories and anything else.
size_t instanceBytes() {
  const long long before = twtest::allocatedBytes();
  tw::vst2::AEffect* fx = tw::vst2::createEffect(twtest::testHostCallback);
  const auto bytes = static_cast<size_t>(twtest::allocatedBytes() - before);
  if (fx) fx->dispatcher(fx, tw::vst2::effClose, 0, 0, nullptr, 0.0f);
  return fx ? bytes : 0;
}

void benchConstruct(benchmark::State& state) {
  twtest::PluginLoader module;
  auto entry = module.mainEntry();
  if (!entry) {
    fail(state, "construct: cannot load the plug-in: " + module.error());
    return;
  }
  const size_t bytes = instanceBytes();
  if (bytes < sizeof(tw::vst2::LevelConvolver)) {
    fail(state, "construct: the allocations of one instance were not seen");
    return;
  }
  for (auto _ : state) {
    tw::vst2::AEffect* fx = entry(twtest::testHostCallback);
    if (!fx) {
      fail(state, "construct: the entry point gave no instance");
      return;
    }
    fx->dispatcher(fx, tw::vst2::effClose, 0, 0, nullptr, 0.0f);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["sizeof"] = static_cast<double>(sizeof(tw::vst2::LevelConvolver));
}

const bool kRegistered = [] {
  withFastest(benchmark::RegisterBenchmark("instance/construct", benchConstruct));
  return true;
}();

}  // namespace

}  // namespace twbench
