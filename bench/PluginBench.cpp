// The plug-in through its descriptor, and the literal form of the rules, on
// the test signals.
#include "bench/PluginBench.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/StereoFir.h"
#include "tests/support/PluginLoader.h"
#include "tests/support/ReferenceModel.h"
#include "tests/support/TestHost.h"
#include "vst2/Plugin.h"

namespace twbench {

namespace {

// The loader is built on first use and then shared, so registration at start-up does not touch it.
// It lives until the process exits, longer than the instances, which are locals of the benchmark
// functions.
twtest::PluginLoader& sharedModule() {
  static twtest::PluginLoader loader;
  return loader;
}

// One instance of the loaded module at kSampleRate, closed at the end.
class LoadedInstance {
 public:
  // Leaves fx null when the module has no entry point or the entry point returns nothing, so a
  // caller has to check get() unless an earlier check has passed.
  LoadedInstance() {
    auto entry = sharedModule().mainEntry();
    fx = entry ? entry(twtest::testHostCallback) : nullptr;
    // The rate travels in the dispatcher's float argument. It must be the one the reference model
    // uses, or the outputs could not be compared.
    if (fx) fx->dispatcher(fx, tw::vst2::effSetSampleRate, 0, 0, nullptr, kSampleRate);
  }
  ~LoadedInstance() {
    if (fx) fx->dispatcher(fx, tw::vst2::effClose, 0, 0, nullptr, 0.0f);
  }
  // A copy would send effClose twice to the same instance.
  LoadedInstance(const LoadedInstance&) = delete;
  LoadedInstance& operator=(const LoadedInstance&) = delete;

  tw::vst2::AEffect* get() const { return fx; }

 private:
  tw::vst2::AEffect* fx = nullptr;
};

// The timed loop: the descriptor's processReplacing over the signal in
// blocks, wrapping around at its end.
void timeProcessReplacing(benchmark::State& state, tw::vst2::AEffect* fx, SignalKind kind,
                          int32_t block) {
  // A private copy, because processReplacing takes pointers to non-const floats and testSignal()
  // hands out a signal the benchmarks share.
  StereoSignal in = testSignal(kind);
  // One block of output is reused by all iterations, so the loop does not also measure walking
  // through a long output buffer.
  std::vector<float> outL(block), outR(block);
  int32_t pos = 0;
  for (auto _ : state) {
    float* inputs[2] = {in.left.data() + pos, in.right.data() + pos};
    float* outputs[2] = {outL.data(), outR.data()};
    fx->processReplacing(fx, inputs, outputs, block);
    // Makes the compiler treat the output as read, so the stores cannot be dropped.
    benchmark::ClobberMemory();
    // With 10 frames and blocks of 4 the positions run 0, 4, 0, 4, since 8 + 4 passes the end. The
    // instance is not reset at the wrap, so its state carries over from one pass to the next.
    pos += block;
    if (pos + block > in.frames()) pos = 0;  // blocks that do not divide the pass skip its end
  }
  setFrameCounters(state, block);
}

// The check uses an instance of its own, and a second, fresh one is timed. The check also proves
// that the module loads and yields an instance, which is why get() is not tested here.
void benchPlugin(benchmark::State& state, SignalKind kind, int32_t block) {
  if (!pluginMatchesLiteral(state, kind, block)) return;
  LoadedInstance instance;
  timeProcessReplacing(state, instance.get(), kind, block);
}

// Checks the plug-in although it times the model, so the two sides of the "literal form / plug-in"
// ratio are known to do the same work.
void benchLiteral(benchmark::State& state, SignalKind kind, int32_t block) {
  if (!pluginMatchesLiteral(state, kind, block)) return;
  twtest::ReferenceModel model;
  model.setSampleRate(kSampleRate);
  const StereoSignal& in = testSignal(kind);
  std::vector<float> outL(block), outR(block);
  int32_t pos = 0;
  for (auto _ : state) {
    model.process(in.left.data() + pos, in.right.data() + pos, outL.data(), outR.data(), block,
                  false);
    benchmark::ClobberMemory();
    pos += block;
    if (pos + block > in.frames()) pos = 0;  // blocks that do not divide the pass skip its end
  }
  setFrameCounters(state, block);
}

// Each instruction-set path, forced in an instance built in this process
// (the loaded module picks its own path; this copy of the code can be told
// which one to take).
void benchPath(benchmark::State& state, tw::FirPath path, SignalKind kind, int32_t block) {
  // The path is a setting of the whole process, not of an instance, so the current one is kept and
  // put back at the end; otherwise later benchmarks in this process would inherit the forced path.
  const tw::FirPath before = tw::firPath();
  if (!tw::forceFirPath(path)) {
    state.SkipWithError("this processor lacks the path");  // not a failure of the plug-in
    return;
  }
  tw::vst2::AEffect* fx = tw::vst2::createEffect(twtest::testHostCallback);
  fx->dispatcher(fx, tw::vst2::effSetSampleRate, 0, 0, nullptr, kSampleRate);
  // One instance serves both steps, so the timing starts with the state left by a full pass,
  // unlike benchPlugin, which times a fresh instance.
  if (matchesLiteral(state, fx, kind, block)) timeProcessReplacing(state, fx, kind, block);
  fx->dispatcher(fx, tw::vst2::effClose, 0, 0, nullptr, 0.0f);
  tw::forceFirPath(before);
}

// kScrambled is absent here and is listed separately below for the plug-in and path benchmarks, so
// it gets no literal timing.
constexpr SignalKind kSignals[] = {SignalKind::kHard, SignalKind::kMoving, SignalKind::kSteady,
                                   SignalKind::kSilence};
constexpr int32_t kBlocks[] = {1, 32, 128, 512, 4096};
// The hard signals also in the small blocks hosts make when they split a
// block at every parameter change.
constexpr int32_t kHardBlocks[] = {1, 2, 3, 4, 16, 32, 128, 512, 4096};

// Runs during static initialization. The summary in bench/Main.cpp looks results up by these exact
// names, so a renamed benchmark silently becomes "not measured" there.
const bool kRegistered = [] {
  for (SignalKind kind : kSignals) {
    // The hard signal is registered by the next loop with its longer block list; doing it here as
    // well would register the same names twice.
    if (kind == SignalKind::kHard) continue;
    for (int32_t block : kBlocks) {
      const std::string name =
          std::string("plugin/") + signalName(kind) + "/" + std::to_string(block);
      withFastest(benchmark::RegisterBenchmark(name.c_str(), benchPlugin, kind, block));
    }
  }
  for (SignalKind kind : {SignalKind::kHard, SignalKind::kScrambled}) {
    for (int32_t block : kHardBlocks) {
      const std::string name =
          std::string("plugin/") + signalName(kind) + "/" + std::to_string(block);
      withFastest(benchmark::RegisterBenchmark(name.c_str(), benchPlugin, kind, block));
    }
  }
  // Paths the processor lacks are left out altogether, so they do not appear as errors in the
  // table.
  for (tw::FirPath path : tw::kAllFirPaths) {
    if (!tw::firPathAvailable(path)) continue;
    for (SignalKind kind : {SignalKind::kHard, SignalKind::kScrambled, SignalKind::kMoving}) {
      const std::string name =
          std::string("path/") + tw::firPathName(path) + "/" + signalName(kind) + "/512";
      withFastest(benchmark::RegisterBenchmark(name.c_str(), benchPath, path, kind, 512));
    }
    for (int32_t block : {1, 32}) {
      const std::string name =
          std::string("path/") + tw::firPathName(path) + "/hard/" + std::to_string(block);
      withFastest(
          benchmark::RegisterBenchmark(name.c_str(), benchPath, path, SignalKind::kHard, block));
    }
  }
  for (SignalKind kind : kSignals) {
    const std::string name = std::string("literal/") + signalName(kind) + "/512";
    withFastest(benchmark::RegisterBenchmark(name.c_str(), benchLiteral, kind, 512));
  }
  return true;
}();

}  // namespace

// The loader is asked first so that a failed load is reported with its own reason. The instance is
// closed on return, before the caller starts timing.
bool pluginMatchesLiteral(benchmark::State& state, SignalKind kind, int32_t block) {
  if (!sharedModule().loaded()) {
    fail(state, "cannot load the plug-in: " + sharedModule().error());
    return false;
  }
  LoadedInstance instance;
  if (!instance.get()) {
    fail(state, "the plug-in's entry point gave no instance");
    return false;
  }
  return matchesLiteral(state, instance.get(), kind, block);
}

bool matchesLiteral(benchmark::State& state, tw::vst2::AEffect* fx, SignalKind kind,
                    int32_t block) {
  const std::string what =
      std::string(signalName(kind)) + " signal in blocks of " + std::to_string(block);
  StereoSignal in = testSignal(kind);
  // Copied only to get buffers of the right length; the loop below hands every frame to the
  // plug-in for writing, and input and output never overlap.
  StereoSignal out = in;
  for (int32_t pos = 0; pos < in.frames(); pos += block) {
    float* inputs[2] = {in.left.data() + pos, in.right.data() + pos};
    float* outputs[2] = {out.left.data() + pos, out.right.data() + pos};
    // The last block is cut short, so 10 frames in blocks of 4 go as 4, 4 and 2. Unlike the timed
    // loop, the check therefore covers the end of the signal.
    fx->processReplacing(fx, inputs, outputs, std::min(block, in.frames() - pos));
  }
  // The expected output depends on the signal alone, so the result must be the same however the
  // signal is cut into blocks.
  const StereoSignal& expected = literalOutput(kind);
  for (int32_t i = 0; i < in.frames(); ++i) {
    // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while NaNs with equal
    // bits count as the same. The first differing frame ends the check.
    if (std::memcmp(&out.left[i], &expected.left[i], sizeof(float)) != 0 ||
        std::memcmp(&out.right[i], &expected.right[i], sizeof(float)) != 0) {
      fail(state, "plug-in output differs from the literal form at frame " + std::to_string(i) +
                      " of the " + what);
      return false;
    }
  }
  return true;
}

}  // namespace twbench
