/*
 * Starts the command-line program in a forked child with its streams joined to files or pipes, and
 * gives back its exit status and both outputs. The option builders fill a RunOptions, which runCli
 * reads when it sets up the child. When input goes through a pipe, a second child feeds it, which
 * leaves the parent free to drain the output. The parent drains, waits and reads the files, in
 * that order. Both files have fixed names in scratch, so two runs at the same time need separate
 * folders.
 */
#include "tests/cli/CliRunner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/Emulator.h"

namespace twclitest {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

RunOptions withEnv(std::string setting) {
  RunOptions options;
  options.env.push_back(std::move(setting));
  return options;
}
RunOptions stdinFrom(std::string file, bool throughPipe) {
  RunOptions options;
  options.stdinPath = std::move(file);
  options.stdinPipe = throughPipe;
  return options;
}
RunOptions stdoutToPipe() {
  RunOptions options;
  options.stdoutPipe = true;
  return options;
}

// Runs the program with standard error in a file and standard output in a
// file or a pipe (never a terminal, so no progress bar).
RunResult runCli(const std::vector<std::string>& args, const fs::path& scratch,
                 const RunOptions& options) {
  const fs::path outFile = scratch / "stdout.txt", errFile = scratch / "stderr.txt";
  int pipeFds[2] = {-1, -1};
  if (options.stdoutPipe && ::pipe(pipeFds) != 0) return {};
  int inPipe[2] = {-1, -1};
  pid_t feeder = -1;
  if (options.stdinPipe) {
    if (::pipe(inPipe) != 0) return {};
    feeder = fork();
    if (feeder == 0) {
      ::close(inPipe[0]);
      const std::string bytes = slurp(options.stdinPath);
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(inPipe[1], bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::_exit(0);
    }
    ::close(inPipe[1]);
  }
  // Forked after the parent has closed its write end of inPipe: the program inherits no write end,
  // so it sees end of file once the feeder exits. With a copy left open it would wait for more
  // input for ever.
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = options.stdoutPipe
                        ? pipeFds[1]
                        : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in =
        options.stdinPipe
            ? inPipe[0]
            : ::open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(), O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (options.stdoutPipe) ::close(pipeFds[0]);
    // No core files from the signals that dump one (SIGQUIT, SIGXFSZ).
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    for (const std::string& e : options.env) ::putenv(const_cast<char*>(e.c_str()));
    // Through the emulator in a cross build.
    std::vector<std::string> copies{TW_CLI_PATH};
    copies.insert(copies.end(), args.begin(), args.end());
    copies = twtest::onTarget(copies);
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  RunResult result;
  // The parent's write end goes first, or read would never return 0. Draining comes before waitpid
  // because a program that fills the pipe blocks until someone reads, and would not exit.
  if (options.stdoutPipe) {
    ::close(pipeFds[1]);
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
      result.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (options.stdinPipe) {
    ::close(inPipe[0]);
    ::waitpid(feeder, nullptr, 0);
  }
  // Shell style: an exit with 2 gives 2, an end by SIGTERM (15) gives 143.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!options.stdoutPipe) result.out = slurp(outFile);
  result.err = slurp(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  return result;
}

}  // namespace twclitest
