// Runs the command-line host as a separate program, the way a user runs
// it, with its standard streams in files or pipes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace twclitest {

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> env;  // NAME=value, added to the environment
  std::string stdinPath;         // standard input from this file; /dev/null if empty
  bool stdinPipe = false;        // ... the file's bytes through a pipe
  bool stdoutPipe = false;       // standard output a pipe instead of a file
};

RunOptions withEnv(std::string setting);
RunOptions stdinFrom(std::string file, bool throughPipe);
RunOptions stdoutToPipe();

std::string slurp(const std::filesystem::path& path);

// Runs TW_CLI_PATH with the arguments; standard error (and standard output
// unless it is a pipe) go through files in scratch. Never a terminal, so no
// progress bar.
RunResult runCli(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                 const RunOptions& options = {});

}  // namespace twclitest
