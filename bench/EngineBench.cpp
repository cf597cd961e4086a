// The engine's parts without the instance around them: the level follower
// alone (the part of a frame the FIR does not need), and the bound of one
// frame per call: the follower and the dot products of a single frame,
// called back to back through a function pointer, without the instance's
// floating-point state guard and the plug-in's call layers. The plug-in's
// block of 1 is judged against that bound.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "bench/Signals.h"
#include "core/Parameters.h"
#include "dsp/LevelFollower.h"
#include "dsp/StereoFir.h"

namespace twbench {

namespace {

// What the audio call reads at every frame, at the defaults.
struct Controls {
  std::atomic<float> rate{kSampleRate};
  std::atomic<float> sens{tw::kParameters[tw::kParamSens].defaultValue};
  std::atomic<float> outVol{tw::kParameters[tw::kParamOutVol].defaultValue};
  tw::FrameControls view() const { return {rate, sens, outVol}; }
};

// The follower over the signal in batches of the engine's size, its
// results into scratch windows as the engine lays them out.
void benchFollower(benchmark::State& state, SignalKind kind) {
  constexpr int32_t kBatch = tw::kMaxBatchFrames;
  const StereoSignal& in = testSignal(kind);
  const Controls controls;
  const tw::FrameControls view = controls.view();
  tw::FollowerFactorCache factors(kSampleRate);
  auto batch = std::make_unique<tw::FirBatch>();
  float windowL[kBatch], windowR[kBatch];
  float envelope = 0.0f;
  int32_t pos = 0;
  for (auto _ : state) {
    envelope = tw::followFrames(
        envelope, factors, view, in.left.data() + pos, in.right.data() + pos, kBatch,
        {windowL + kBatch - 1, windowR + kBatch - 1, batch->step, batch->gain});
    benchmark::ClobberMemory();
    pos += kBatch;
    if (pos == in.frames()) pos = 0;
  }
  benchmark::DoNotOptimize(envelope);
  setFrameCounters(state, kBatch);
}

// One frame's engine work: the follower, the frame into the history, the
// dot products.
struct Engine {
  tw::FirHistory history;
  tw::FirBatch batch;
  tw::FollowerFactorCache factors{kSampleRate};
  Controls controls;
  float envelope = 0.0f;
};

__attribute__((noinline)) void oneFrame(Engine& e, const float* left, const float* right,
                                        float* outL, float* outR) {
  e.history.startBatch(e.batch, 1);
  e.envelope = tw::followFrames(e.envelope, e.factors, e.controls.view(), left, right, 1,
                                {e.batch.windowL, e.batch.windowR, e.batch.step, e.batch.gain});
  tw::stereoFirFrames(e.batch, outL, outR, false);
}

void benchOneFramePerCall(benchmark::State& state, SignalKind kind) {
  const StereoSignal& in = testSignal(kind);
  auto engine = std::make_unique<Engine>();
  engine->history.clear();
  engine->batch.rows = freshKernelTable();
  void (*volatile call)(Engine&, const float*, const float*, float*, float*) = oneFrame;
  float outL = 0.0f, outR = 0.0f;
  int32_t pos = 0;
  for (auto _ : state) {
    call(*engine, in.left.data() + pos, in.right.data() + pos, &outL, &outR);
    benchmark::ClobberMemory();
    if (++pos == in.frames()) pos = 0;
  }
  benchmark::DoNotOptimize(outL);
  benchmark::DoNotOptimize(outR);
  setFrameCounters(state, 1);
}

const bool kRegistered = [] {
  for (SignalKind kind : {SignalKind::kHard, SignalKind::kScrambled}) {
    const std::string name = signalName(kind);
    withFastest(benchmark::RegisterBenchmark(("follower/" + name).c_str(), benchFollower, kind));
    withFastest(benchmark::RegisterBenchmark(("bound/one-frame-call/" + name).c_str(),
                                             benchOneFramePerCall, kind));
  }
  return true;
}();

}  // namespace

}  // namespace twbench
