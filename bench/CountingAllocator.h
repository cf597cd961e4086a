// Replaces the global allocation functions so a stretch of code can be
// measured in bytes asked for. Not thread-aware: only for code that runs on
// the calling thread while counting is on.
#pragma once

#include <cstddef>

namespace twbench {

void startCountingBytes();
size_t stopCountingBytes();  // the bytes asked for since startCountingBytes()

}  // namespace twbench
