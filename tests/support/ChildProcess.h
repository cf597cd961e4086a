// Runs another program as a test's child process and collects what it
// writes. POSIX only (the Linux tests of the command-line host and of the
// LV2 tools).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace twtest {

struct ChildResult {
  // The exit status; 128 + the signal for a program killed by one; -1 when
  // the program could not be started.
  int status = -1;
  std::string out;        // standard output (with standard error when merged)
  std::string err;        // standard error, unless merged into out
  bool timedOut = false;  // killed (SIGKILL) when its time ran out
};

enum class ChildErrors { Separate, MergedIntoOut };

struct ChildOptions {
  ChildErrors errors = ChildErrors::Separate;
  // NAME=value settings added to this process's environment.
  std::vector<std::string> env = {};
  // Standard input from this file (empty: /dev/null) ...
  std::filesystem::path stdinFile = {};
  // ... its bytes written into a pipe instead, so the program cannot seek.
  bool stdinThroughPipe = false;
  // Standard output into this file instead of a pipe, so the program can
  // seek; read back into `out` afterwards and removed. Empty: a pipe.
  std::filesystem::path stdoutFile = {};
  // Through the emulator in a cross build (tests/support/Emulator.h).
  bool onTarget = false;
  // Killed with SIGKILL when it has not ended in this time (0: no limit),
  // so that a program that hangs fails its test instead of stalling it.
  std::chrono::milliseconds timeout{0};
};

// Runs argv[0] (a path) with the arguments after it. Standard output and
// error are never a terminal; the program dumps no core file.
ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace twtest
