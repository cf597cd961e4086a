// The check every signal benchmark runs before it times anything: a fresh
// plug-in, loaded as a host loads it, must give the literal form's output to
// the bit.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/Signals.h"

namespace twbench {

// Runs one pass of the signal through a fresh instance's processReplacing in
// blocks of the given size and compares with literalOutput(). On a mismatch
// it fails the benchmark and returns false.
bool pluginMatchesLiteral(benchmark::State& state, SignalKind kind, int32_t block);

// The same check on a given instance (which it leaves advanced by one pass).
bool matchesLiteral(benchmark::State& state, tw::vst2::AEffect* fx, SignalKind kind, int32_t block);

}  // namespace twbench
