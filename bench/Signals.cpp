#include "bench/Signals.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/EffectCore.h"
#include "kernels/KernelBank.h"
#include "tests/support/ReferenceModel.h"

namespace twbench {

namespace {

std::atomic<bool> gFailed{false};

// The hard signal walks the boundaries of steps 127 down to 96 and back up
// (from one boundary down to the next the envelope takes 280 to 530
// frames to fall, frames without a change), kHardHold frames on each.
constexpr int32_t kHardSteps = 31;   // boundaries 127..97 down, then 96..126 up
constexpr int32_t kHardHold = 4096;  // frames on each boundary

// xorshift32: the same sequence on every run and every machine.
class Noise {
 public:
  float next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(state >> 8) * (2.0f / 16777216.0f) - 1.0f;  // -1 .. 1
  }

 private:
  uint32_t state = 0x2545F491u;
};

StereoSignal makeSignal(SignalKind kind) {
  StereoSignal s;
  const bool walks = kind == SignalKind::kHard || kind == SignalKind::kScrambled;
  const int32_t frames = walks ? 2 * kHardSteps * kHardHold : kSignalFrames;
  s.left.resize(frames);
  s.right.resize(frames);
  Noise noise;
  float peak = 0.0f;
  for (int32_t i = 0; i < frames; ++i) {
    switch (kind) {
      case SignalKind::kMoving: {
        // A burst every 2.5 ms that dies away within it, with a new peak
        // level each time (0.05 .. 0.45, so that with the default "Sens"
        // the step stays below its cap). The follower attacks whenever a
        // burst beats the envelope and releases between them.
        const int32_t frameInBurst = i % 120;
        if (frameInBurst == 0) peak = 0.05f + 0.2f * (noise.next() + 1.0f);
        const float level = peak * std::exp(-static_cast<float>(frameInBurst) / 30.0f);
        s.left[i] = level * noise.next();
        s.right[i] = level * noise.next();
        break;
      }
      case SignalKind::kSteady:
        s.left[i] = 0.5f;
        s.right[i] = -0.5f;
        break;
      case SignalKind::kSilence:
        s.left[i] = 0.0f;
        s.right[i] = 0.0f;
        break;
      case SignalKind::kHard:
      case SignalKind::kScrambled: {
        // With the default "Sens" of 0.5, an envelope of b_k = (k - 63.5) /
        // 127 lies on the boundary between steps k - 1 and k. Noise whose
        // magnitude is b_k on both channels has level b_k: the follower
        // attacks to just above it (step k), releases to just below it
        // (step k - 1), and attacks again, so the step changes at every
        // frame. The level walks the boundaries of steps 127 down to 96 and
        // back up.
        const int32_t walk = i / kHardHold;
        const int32_t k = walk < kHardSteps ? 127 - walk : 96 + (walk - kHardSteps);
        const float boundary = static_cast<float>((k - 63.5) / 127.0);
        s.left[i] = noise.next() < 0.0f ? -boundary : boundary;
        s.right[i] = noise.next() < 0.0f ? -boundary : boundary;
        // Scrambled: one frame in eight silent. After an attack it
        // releases as the frame would have; after a release it releases
        // again, below the boundary still, and the turns shift by a frame.
        if (kind == SignalKind::kScrambled && noise.next() > 0.75f) {
          s.left[i] = 0.0f;
          s.right[i] = 0.0f;
        }
        break;
      }
    }
  }
  return s;
}

struct Literal {
  StereoSignal out;
  int32_t changes = 0;
};

Literal makeLiteral(SignalKind kind) {
  const StereoSignal& in = testSignal(kind);
  twtest::ReferenceModel model;  // with its own morph of the built-in responses
  model.setSampleRate(kSampleRate);
  Literal lit;
  lit.out.left.resize(in.frames());
  lit.out.right.resize(in.frames());
  int32_t previous = -1;
  for (int32_t i = 0; i < in.frames(); ++i) {
    model.process(&in.left[i], &in.right[i], &lit.out.left[i], &lit.out.right[i], 1, false);
    if (i > 0 && model.kernelIndex() != previous) ++lit.changes;
    previous = model.kernelIndex();
  }
  return lit;
}

const Literal& literal(SignalKind kind) {
  static const Literal moving = makeLiteral(SignalKind::kMoving);
  static const Literal steady = makeLiteral(SignalKind::kSteady);
  static const Literal silence = makeLiteral(SignalKind::kSilence);
  static const Literal hard = makeLiteral(SignalKind::kHard);
  static const Literal scrambled = makeLiteral(SignalKind::kScrambled);
  switch (kind) {
    case SignalKind::kScrambled:
      return scrambled;
    case SignalKind::kMoving:
      return moving;
    case SignalKind::kSteady:
      return steady;
    case SignalKind::kHard:
      return hard;
    default:
      return silence;
  }
}

}  // namespace

const char* signalName(SignalKind kind) {
  switch (kind) {
    case SignalKind::kMoving:
      return "moving";
    case SignalKind::kSteady:
      return "steady";
    case SignalKind::kHard:
      return "hard";
    case SignalKind::kScrambled:
      return "scrambled";
    default:
      return "silence";
  }
}

const StereoSignal& testSignal(SignalKind kind) {
  static const StereoSignal moving = makeSignal(SignalKind::kMoving);
  static const StereoSignal steady = makeSignal(SignalKind::kSteady);
  static const StereoSignal silence = makeSignal(SignalKind::kSilence);
  static const StereoSignal hard = makeSignal(SignalKind::kHard);
  static const StereoSignal scrambled = makeSignal(SignalKind::kScrambled);
  switch (kind) {
    case SignalKind::kScrambled:
      return scrambled;
    case SignalKind::kMoving:
      return moving;
    case SignalKind::kSteady:
      return steady;
    case SignalKind::kHard:
      return hard;
    default:
      return silence;
  }
}

const StereoSignal& literalOutput(SignalKind kind) { return literal(kind).out; }

int32_t stepChanges(SignalKind kind) { return literal(kind).changes; }

const float* freshKernelTable() {
  static const std::vector<float> table = [] {
    auto effect = std::make_unique<tw::EffectCore>();
    const float* k = effect->kernelTable();
    return std::vector<float>(k, k + tw::kKernelTableSize);
  }();
  return table.data();
}

const float* tapMajorKernelTable() {
  static const std::vector<float> table = [] {
    std::vector<float> responses(tw::kResponsesSize), rows(tw::kKernelTableSize);
    tw::fillResponses(responses.data());
    tw::buildKernelTable(responses.data(), rows.data());
    // Tap k of step s at [s + kNumKernelSteps * k].
    std::vector<float> kernels(tw::kKernelTableSize);
    for (int32_t s = 0; s < tw::kNumKernelSteps; ++s) {
      for (int32_t k = 0; k < tw::kFirLength; ++k)
        kernels[static_cast<size_t>(s + tw::kNumKernelSteps * k)] =
            rows[static_cast<size_t>(tw::kFirLength * s + k)];
    }
    return kernels;
  }();
  return table.data();
}

benchmark::internal::Benchmark* withFastest(benchmark::internal::Benchmark* b) {
  return b->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void setFrameCounters(benchmark::State& state, int32_t block) {
  const double frames = static_cast<double>(state.iterations()) * block;
  state.counters["frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["realtime"] =
      benchmark::Counter(frames / kSampleRate, benchmark::Counter::kIsRate);
}

void fail(benchmark::State& state, const std::string& what) {
  gFailed.store(true);
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  state.SkipWithError(what.c_str());
}

bool anyFailure() { return gFailed.load(); }

}  // namespace twbench
