// What every benchmark shares: the three test signals, the host callback,
// the kernel table of a fresh instance, the literal form's output for each
// signal, and the failure flag that turns a failed check into a non-zero
// exit.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vst2/Abi.h"

namespace twbench {

constexpr int32_t kSignalFrames =
    16384;  // one pass of a signal (but "hard"); a multiple of every block
constexpr float kSampleRate = 48000.0f;  // the rate every benchmark runs at

enum class SignalKind { kMoving, kSteady, kSilence, kHard, kScrambled };
const char* signalName(SignalKind kind);

struct StereoSignal {
  std::vector<float> left;
  std::vector<float> right;
  // Frames of one pass, a multiple of every block: kSignalFrames, or more
  // for "hard", whose walk over the step boundaries takes longer.
  int32_t frames() const { return static_cast<int32_t>(left.size()); }
};

// moving: noise under a fast level envelope, steady: a constant level,
// silence: zeros, hard: noise held on kernel step boundaries, so that the
// step changes at nearly every frame, taking turns between two steps;
// scrambled: the same with a silent frame now and then, which holds the
// lower step one frame longer, so that the steps still change at most
// frames but without repeating every two frames. Seeded, so every run
// times the same samples.
const StereoSignal& testSignal(SignalKind kind);

// The output of the literal form (the test suite's reference model) on one
// pass of the signal from a fresh state at kSampleRate and the default
// parameters.
const StereoSignal& literalOutput(SignalKind kind);

// Frames of the pass whose kernel step differs from the previous frame's.
int32_t stepChanges(SignalKind kind);

// The kernel table of a fresh effect core (tap k of step s at 100 s + k).
const float* freshKernelTable();
// The same values tap-major (tap k of step s at s + 128 k), 100 x 128.
const float* tapMajorKernelTable();

// Adds the fastest repetition ("_min") to a benchmark's statistics: on a
// machine shared with other jobs it is the run the others disturbed least.
// Returns the benchmark.
benchmark::internal::Benchmark* withFastest(benchmark::internal::Benchmark* b);

// The counters of a benchmark that processes block frames per iteration:
// seconds per frame, and seconds of 48 kHz audio per second of work.
void setFrameCounters(benchmark::State& state, int32_t block);

// Marks the benchmark as failed (what names it) and the whole run as failed.
void fail(benchmark::State& state, const std::string& what);
bool anyFailure();

}  // namespace twbench
