/*
 * Draws a progress bar on standard error from a thread of its own, started when enabled, the total
 * is above zero and standard error is a terminal. The thread reads the done count, while finish
 * wakes and joins it and wipes the line. The destructor calls finish too; a second call finds
 * nothing left to do.
 */
#include "tools/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace twcli {

namespace {

constexpr auto kQuietTime = std::chrono::milliseconds(500);  // no bar for short work
constexpr auto kRedrawTime = std::chrono::milliseconds(100);

int terminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

Progress::Progress(std::string what, uint64_t totalFrames, bool enabled)
    : label(std::move(what)), total(totalFrames) {
  if (enabled && total > 0 && ::isatty(STDERR_FILENO)) drawer = std::thread([this] { run(); });
}

Progress::~Progress() { finish(); }

void Progress::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  if (drawer.joinable()) drawer.join();
  if (drawn) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn = false;
  }
}

void Progress::run() {
  std::unique_lock<std::mutex> lock(mutex);
  if (wake.wait_for(lock, kQuietTime, [this] { return stopping; })) return;
  while (!stopping) {
    draw();
    wake.wait_for(lock, kRedrawTime, [this] { return stopping; });
  }
}

void Progress::draw() {
  // Capped at total, so filled cannot exceed width and the subtraction below stays non-negative.
  const uint64_t now = std::min(done.load(std::memory_order_relaxed), total);
  const double fraction = static_cast<double>(now) / static_cast<double>(total);
  // The 10 columns cover brackets, spaces and percentage with two to spare: 80 columns and a
  // 20-character label leave a bar of 50.
  const int width = std::clamp(terminalWidth() - static_cast<int>(label.size()) - 10, 10, 60);
  const int filled = static_cast<int>(fraction * width);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '.');
  std::fprintf(stderr, "\r%s [%s] %3d%%", label.c_str(), bar.c_str(),
               static_cast<int>(fraction * 100.0));
  std::fflush(stderr);
  drawn = true;
}

}  // namespace twcli
