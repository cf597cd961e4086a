// A progress bar on standard error, drawn only when standard error is a
// terminal and the work has taken more than a moment. Workers add the
// frames they finished from any thread; a thread of its own draws.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace twcli {

class Progress {
 public:
  // enabled: --quiet not given. The bar also stays off unless standard
  // error is a terminal.
  Progress(std::string label, uint64_t totalFrames, bool enabled);
  ~Progress();  // finish()
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void add(uint64_t frames) { done.fetch_add(frames, std::memory_order_relaxed); }
  // Stops drawing and clears the bar's line.
  void finish();

 private:
  std::string label;
  uint64_t total;
  std::atomic<uint64_t> done{0};
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool drawn = false;
  std::thread drawer;

  void run();
  void draw();
};

}  // namespace twcli
