// The input reader: an audio file, a FIFO or a pipe (standard input, "-",
// or /dev/fd/N) through libsndfile, opened once, and refused before
// anything is rendered when it is cut short.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/InputCheck.h"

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
  // stream of open length that goes on past what its header can describe
  // (a WAV stream of PCM, float, u-law or A-law samples is read on to its
  // end instead).
  int64_t read(float* frames, int64_t count);

  // Lets go of a file (never of a stream) until it is next read: its
  // decoder and its descriptor, so a batch of any number of inputs holds
  // none of them open from its check to its render. The file is then
  // opened again by its name and must be the one checked (the same device
  // and inode, and the same format, channels, rate and length); else the
  // read throws ToolError.
  void park();

  // A file (never a stream) can be read again from its start: rewind()
  // lets go of libsndfile's state, and the next read opens it again, as
  // checked.
  bool canRewind() const { return !feed && checked.has_value(); }
  void rewind();

 private:
  struct FileIdentity {
    dev_t device;
    ino_t inode;
  };

  // Public for the table of its functions that libsndfile calls.
 public:
  struct LinkSource;

 private:
  void openLibrary();
  void reopen();
  SNDFILE* openLink(size_t index, SF_INFO& info);
  void checkWhole(uint64_t fileLength);
  [[noreturn]] void fail(const std::string& message);

  std::string path;  // as the messages name it
  int64_t delivered = 0;
  int64_t frameLimit = -1;     // the fact chunk's count, when it cuts libsndfile's
  uint64_t promisedBytes = 0;  // of a stream: where its audio ends by its header
  bool lengthOpen = false;
  bool mpegAsStream = false;  // an MP3 file, its length hidden, decoded to its end
  bool mpegStream = false;    // an MP3 stream, read through a virtual file in order
  bool rawOnward = false;     // a WAV stream read on as raw past its header's size
  MpegFrames mpeg;            // of an MP3 file: what its frames hold
  int fd = -1;
  std::optional<FileIdentity> checked;  // of a regular file, which park() may close
  bool ended = false;                   // a file read to its end and let go of
  // A chained Ogg file's links after the first (libsndfile reads the first
  // alone): their byte ranges, the next one to read, and the one open.
  std::vector<std::pair<uint64_t, uint64_t>> links;
  size_t nextLink = 0;
  std::unique_ptr<LinkSource> linkSource;
  std::unique_ptr<StreamFeed> feed;  // for a stream
  SNDFILE* file = nullptr;
  SF_INFO sfInfo{};
  SF_INFO opened{};  // as libsndfile first reported it
  std::optional<RawInput> raw;
};

}  // namespace twcli
