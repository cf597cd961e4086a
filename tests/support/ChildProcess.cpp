#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/Emulator.h"

extern char** environ;

namespace twtest {

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// This process's environment with the settings added (a setting replaces
// a variable of the same name).
std::vector<std::string> environment(const std::vector<std::string>& settings) {
  std::vector<std::string> result;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    const size_t nameLength = eq ? static_cast<size_t>(eq - *e) : std::strlen(*e);
    bool replaced = false;
    for (const std::string& s : settings) {
      replaced = replaced || (s.size() > nameLength && s[nameLength] == '=' &&
                              s.compare(0, nameLength, *e, nameLength) == 0);
    }
    if (!replaced) result.emplace_back(*e);
  }
  result.insert(result.end(), settings.begin(), settings.end());
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

void closeAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

}  // namespace

ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  ChildResult result;
  if (argv.empty()) return result;
  // Everything the child needs is made here: between fork and exec it only
  // makes system calls.
  std::vector<std::string> command = options.onTarget ? onTarget(argv) : argv;
  std::vector<std::string> env = environment(options.env);
  std::vector<char*> args = pointers(command), envp = pointers(env);
  const bool toFile = !options.stdoutFile.empty();
  const bool merged = options.errors == ChildErrors::MergedIntoOut;

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
  int execPipe[2] = {-1, -1};  // carries errno when exec fails; closes at exec
  int inFd = -1, outFd = -1;
  const auto fail = [&] {
    closeAll({outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1], execPipe[0],
              execPipe[1], inFd, outFd});
    return result;
  };
  if (pipe2(execPipe, O_CLOEXEC) != 0) return fail();
  if (toFile) {
    outFd = open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) return fail();
  } else if (pipe2(outPipe, O_CLOEXEC) != 0) {
    return fail();
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) return fail();
  std::string input;
  if (options.stdinThroughPipe) {
    input = readFile(options.stdinFile);
    if (pipe2(inPipe, O_CLOEXEC) != 0) return fail();
  } else {
    inFd = open(options.stdinFile.empty() ? "/dev/null" : options.stdinFile.c_str(),
                O_RDONLY | O_CLOEXEC);
    if (inFd < 0) return fail();
  }
  if (!toFile) outFd = outPipe[1];

  const pid_t pid = fork();
  if (pid < 0) return fail();
  if (pid == 0) {
    // dup2 clears close-on-exec on the copies; every other descriptor of
    // the pipes closes at exec.
    dup2(options.stdinThroughPipe ? inPipe[0] : inFd, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(merged ? outFd : errPipe[1], STDERR_FILENO);
    // No core files from the signals that dump one (SIGQUIT, SIGXFSZ).
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    execve(args[0], args.data(), envp.data());
    const int error = errno;
    [[maybe_unused]] const ssize_t sent = write(execPipe[1], &error, sizeof error);
    _exit(127);
  }
  // The feeder: a process of its own, so that a program that stops
  // reading early ends it (SIGPIPE) and not this one.
  pid_t feeder = -1;
  if (options.stdinThroughPipe) {
    feeder = fork();
    if (feeder == 0) {
      // Only the pipe's writing end, so the other pipes end with the program.
      closeAll({outPipe[0], outPipe[1], errPipe[0], errPipe[1], execPipe[0], execPipe[1], inPipe[0],
                toFile ? outFd : -1});
      for (size_t at = 0; at < input.size();) {
        const ssize_t n = write(inPipe[1], input.data() + at, input.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      _exit(0);
    }
  }
  closeAll({outPipe[1], errPipe[1], inPipe[0], inPipe[1], execPipe[1], inFd});
  if (toFile) close(outFd);
  int execError = 0;
  const bool started = read(execPipe[0], &execError, sizeof execError) == 0;
  close(execPipe[0]);

  // The pipes at once, so that a child filling one cannot block on it
  // while this waits on the other.
  pollfd fds[2] = {{toFile ? -1 : outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = toFile ? 1 : 2;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (open > 0) {
    int wait = -1;
    if (options.timeout.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    const int ready = poll(fds, 2, wait);
    if (ready == 0) {
      // Out of time: the program is ended, and what it wrote is kept.
      kill(pid, SIGKILL);
      result.timedOut = true;
      for (pollfd& p : fds) {
        if (p.fd >= 0) close(p.fd);
      }
      break;
    }
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && started) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (feeder > 0) waitpid(feeder, nullptr, 0);
  if (toFile) {
    result.out = readFile(options.stdoutFile);
    std::filesystem::remove(options.stdoutFile);
  }
  return result;
}

}  // namespace twtest
