// The command-line program's peak memory while it traces the kernel step of
// a long input: `render - -o /dev/null --steps-every 1 --steps-csv FIFO
// --steps-plot steps.png` on a WAV stream of open length, 48 kHz stereo,
// generated here and sent through a pipe, for each length asked (minutes,
// 1 and 60 unless given). The CSV goes to a FIFO that this program reads
// and counts, so no disk holds it; the figure is the child's peak resident
// set (ru_maxrss of wait4), with the CSV's size beside it.
//
//   tarnwhistle-step-memory [MINUTES...]
//
// A figure, never a pass or fail: it exits non-zero only when a run fails.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;

void put32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A 16-bit stereo WAV header whose sizes are left open (all ones).
std::vector<unsigned char> openWavHeader() {
  std::vector<unsigned char> h(44, 0);
  std::memcpy(h.data(), "RIFF", 4);
  put32(h.data() + 4, 0xffffffffu);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(h.data() + 16, 16);
  h[20] = 1;  // PCM
  h[22] = 2;  // stereo
  put32(h.data() + 24, kRate);
  put32(h.data() + 28, kRate * 4);
  h[32] = 4;
  h[34] = 16;
  std::memcpy(h.data() + 36, "data", 4);
  put32(h.data() + 40, 0xffffffffu);
  return h;
}

// Writes the stream: bursts that rise and fall, so the step moves.
bool writeStream(int fd, int64_t frames) {
  const std::vector<unsigned char> header = openWavHeader();
  if (::write(fd, header.data(), header.size()) != static_cast<ssize_t>(header.size())) {
    return false;
  }
  std::vector<int16_t> block(2 * 4096);
  for (int64_t at = 0; at < frames;) {
    const int64_t n = std::min<int64_t>(4096, frames - at);
    for (int64_t i = 0; i < n; ++i) {
      const int64_t f = at + i;
      const double level = 0.05 + 0.9 * std::fabs(std::sin(static_cast<double>(f) * 1e-5));
      const double x = level * std::sin(static_cast<double>(f) * 0.07);
      block[2 * i] = static_cast<int16_t>(x * 32000.0);
      block[2 * i + 1] = static_cast<int16_t>(-x * 20000.0);
    }
    const size_t bytes = static_cast<size_t>(n) * 4;
    const char* p = reinterpret_cast<const char*>(block.data());
    for (size_t done = 0; done < bytes;) {
      const ssize_t w = ::write(fd, p + done, bytes - done);
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    at += n;
  }
  return true;
}

struct Figures {
  bool ok = false;
  long peakKiB = 0;
  uint64_t csvBytes = 0;
  double seconds = 0.0;
};

Figures run(double minutes, const std::string& folder) {
  Figures result;
  const int64_t frames = static_cast<int64_t>(minutes * 60.0 * kRate);
  const std::string fifo = folder + "/steps.csv";
  const std::string plot = folder + "/steps.png";
  ::unlink(fifo.c_str());
  if (::mkfifo(fifo.c_str(), 0600) != 0) return result;
  int input[2];
  if (::pipe(input) != 0) return result;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::close(input[0]);
    ::close(input[1]);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    ::execl(TW_CLI_PATH, TW_CLI_PATH, "render", "-", "-o", "/dev/null", "--format", "wav",
            "--steps-every", "1", "--steps-csv", fifo.c_str(), "--steps-plot", plot.c_str(),
            "--plugin", TW_PLUGIN_PATH, "-q", static_cast<char*>(nullptr));
    std::perror("exec " TW_CLI_PATH);
    ::_exit(127);
  }
  ::close(input[0]);
  // The CSV's reader, then the stream's writer.
  uint64_t csvBytes = 0;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    std::vector<char> buffer(1 << 16);
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
      csvBytes += static_cast<uint64_t>(n);
    }
    ::close(fd);
  });
  const bool sent = writeStream(input[1], frames);
  ::close(input[1]);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  // A child that failed before opening the FIFO leaves the reader waiting.
  const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) ::close(unblock);
  reader.join();
  ::unlink(fifo.c_str());
  ::unlink(plot.c_str());
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.ok = sent && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.peakKiB = usage.ru_maxrss;
  result.csvBytes = csvBytes;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<double> minutes;
  for (int i = 1; i < argc; ++i) minutes.push_back(std::atof(argv[i]));
  if (minutes.empty()) minutes = {1.0, 60.0};
  char folder[] = "/tmp/tw-step-memory-XXXXXX";
  if (!::mkdtemp(folder)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::printf("%-10s %-14s %-16s %-10s %s\n", "minutes", "frames", "CSV bytes", "seconds",
              "peak resident set");
  int failed = 0;
  for (const double m : minutes) {
    const Figures f = run(m, folder);
    const long long frames = static_cast<long long>(m * 60.0 * kRate);
    if (!f.ok) {
      std::printf("%-10g %-14lld the render failed\n", m, frames);
      ++failed;
      continue;
    }
    std::printf("%-10g %-14lld %-16llu %-10.1f %.1f MiB\n", m, frames,
                static_cast<unsigned long long>(f.csvBytes), f.seconds, f.peakKiB / 1024.0);
  }
  ::rmdir(folder);
  return failed ? 1 : 0;
}
