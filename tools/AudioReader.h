// The input reader: an audio file (or standard input, "-") through
// libsndfile, refused before anything is rendered when it is cut short.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace twcli {

class SoundReader {
 public:
  // Throws ToolError naming the file for a missing, unreadable or
  // non-audio file, and for a file shorter than its header says. "-" reads
  // standard input.
  explicit SoundReader(const std::string& path);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  const SF_INFO& info() const { return sfInfo; }
  SNDFILE* handle() const { return file; }
  // Interleaved frames; returns how many were read (0 at the end). Throws
  // ToolError at the end when fewer frames arrived than the header
  // promised (a file cut short, or shortened while it was read).
  int64_t read(float* frames, int64_t count);

 private:
  std::string path;
  int64_t delivered = 0;
  int fd = -1;
  SNDFILE* file = nullptr;
  SF_INFO sfInfo{};
};

}  // namespace twcli
