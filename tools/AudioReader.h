// The input reader: an audio file, a FIFO or a pipe (standard input, "-",
// or /dev/fd/N) through libsndfile, opened once, and refused before
// anything is rendered when it is cut short.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace twcli {

class StreamFeed;

// What headerless (raw) input holds, since nothing in it says so.
struct RawInput {
  int encoding = 0;  // libsndfile's encoding with its byte order
  int channels = 0;
  int sampleRate = 0;
};

class SoundReader {
 public:
  // Throws ToolError naming the file for a missing, unreadable or
  // non-audio file, for a file shorter than its header says, and for a
  // format libsndfile cannot read from a stream when the input is one.
  // "-" reads standard input.
  // With raw, the input is headerless samples as raw describes them.
  explicit SoundReader(const std::string& path, std::optional<RawInput> raw = std::nullopt);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  // frames is the count the file holds: for block-coded audio (ADPCM) its
  // fact chunk's, not libsndfile's whole blocks; beyond lengthKnown() for a
  // stream whose header leaves the length open.
  const SF_INFO& info() const { return sfInfo; }
  SNDFILE* handle();
  // Interleaved frames; returns how many were read (0 at the end). Throws
  // ToolError at the end when fewer frames arrived than the header
  // promised (a file cut short, or shortened while it was read), and for a
  // stream of open length that goes on past what its header can describe.
  int64_t read(float* frames, int64_t count);

  // Lets go of libsndfile's state of a file (never of a stream) until it
  // is next read: a batch keeps every input open from its check to its
  // render without holding every decoder. The file itself stays open, so
  // the render reads the very file that was checked.
  void park();

  // A file (never a stream) can be read again from its start: rewind()
  // lets go of libsndfile's state, and the next read opens it again, as
  // checked.
  bool canRewind() const { return !feed && fd >= 0; }
  void rewind();

 private:
  void openLibrary();
  void checkWhole(uint64_t fileLength);
  [[noreturn]] void fail(const std::string& message);

  std::string path;  // as the messages name it
  int64_t delivered = 0;
  int64_t frameLimit = -1;     // the fact chunk's count, when it cuts libsndfile's
  uint64_t promisedBytes = 0;  // of a stream: where its audio ends by its header
  bool lengthOpen = false;
  int fd = -1;
  std::unique_ptr<StreamFeed> feed;  // for a stream
  SNDFILE* file = nullptr;
  SF_INFO sfInfo{};
  SF_INFO opened{};  // as libsndfile first reported it
  std::optional<RawInput> raw;
};

}  // namespace twcli
