// Runs another program as a test's child process and collects what it
// writes. POSIX only (the Linux tests of the command-line host and of the
// LV2 tools).
#pragma once

#include <string>
#include <vector>

namespace twtest {

struct ChildResult {
  // The exit status; 128 + the signal for a program killed by one; -1 when
  // the program could not be started.
  int status = -1;
  std::string out;  // standard output (with standard error when merged)
  std::string err;  // standard error, unless merged into out
};

enum class ChildErrors { Separate, MergedIntoOut };

// Runs argv[0] (a path) with the arguments after it and this process's
// environment. Its standard input is empty; standard output and error are
// pipes, never a terminal.
ChildResult runChild(const std::vector<std::string>& argv,
                     ChildErrors errors = ChildErrors::Separate);

}  // namespace twtest
