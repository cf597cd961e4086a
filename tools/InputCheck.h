// Header checks for inputs cut short: libsndfile quietly shortens what it
// reports to what a file holds, so the program walks the container's own
// chunk list and reads its word for the size of every chunk, the audio's
// among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace twcli {

// Reads up to n bytes at offset into to and returns how many it read:
// fewer only at the end of the file or stream.
using ReadAt = std::function<size_t(uint64_t offset, unsigned char* to, size_t n)>;

// What a container's header says of the file.
struct HeaderFacts {
  // How long the file must be for every chunk its header lists (the
  // audio's among them) to be whole; 0 when the container states nothing
  // to check. UINT64_MAX for a size beyond any file (its sum overflows).
  uint64_t promisedBytes = 0;
  // The header leaves the audio's length open: a stream's writer could not
  // go back to fill it in and left the size that stands for "unknown" (0,
  // all ones, the 0x7ffff000 that sox writes in WAV and 0x7f000000 in
  // AIFF, or INT64_MAX in W64).
  bool lengthOpen = false;
  // Where a 4-byte audio size of 0 sits (WAV, AIFF, AU): libsndfile reads
  // that as "no audio", so a stream's reader marks it all ones instead.
  std::optional<uint64_t> zeroSizeAt;
  bool zeroSizeBigEndian = false;
  // The frames a WAV or W64 fact chunk counts: for block-coded audio
  // (ADPCM) the exact length, which libsndfile rounds up to whole blocks.
  std::optional<uint64_t> factFrames;
  // The frames of one block of block-coded audio, from the fmt chunk.
  std::optional<uint64_t> blockFrames;
};

// Walks the header of a WAV (RIFF, RIFX, RF64), W64, AIFF/AIFC, AU, CAF,
// AVR or VOC file or stream, and of an MPC2K file when mpc2k says that
// libsndfile read it as one (its first bytes are too common to tell it by);
// other containers give empty facts. fileLength is the
// file's length; for a stream (fileLength empty) the walk ends at the
// audio's chunk, as what follows it cannot be read ahead. Every size is
// checked against the file's length and every sum against overflow, so a
// hostile header ends the walk at once.
HeaderFacts inspectHeader(const ReadAt& read, std::optional<uint64_t> fileLength,
                          bool mpc2k = false);

// For an Ogg file (Vorbis, Opus): how long the file must be for its pages
// to be whole and every logical stream to end with its end-of-stream page.
// Empty for a file that is not Ogg or is whole; a file cut at a page
// boundary gives one byte more than it holds.
std::optional<uint64_t> oggPromisedBytes(const ReadAt& read, uint64_t fileLength);

// An Ogg file's pages: promisedBytes as above, and where each link after
// the first of a chained file begins (the first page of a logical stream
// after every stream before it ended), for a file of several streams one
// after the other, as stream dumps and joined files are.
struct OggLayout {
  std::optional<uint64_t> promisedBytes;
  std::vector<uint64_t> linkStarts;  // of the second link on
};
OggLayout oggLayout(const ReadAt& read, uint64_t fileLength);

// An MP3 file's Layer III frames, followed by their headers from the start
// (after an ID3v2 tag) to the end of the file or the first bytes that are
// no frame (an ID3v1 or APE tag): their count, the samples (per channel)
// they hold, and how many of them are information frames (Xing or Info,
// which hold no audio and give a decoder a length). All zero for a file
// that is not MPEG Layer III.
struct MpegFrames {
  uint64_t frames = 0;
  uint64_t samples = 0;
  uint64_t samplesPerFrame = 0;
  uint64_t infoFrames = 0;
};
MpegFrames mpegFrames(const ReadAt& read, uint64_t fileLength);

// Follows an Ogg stream's pages as its bytes pass, for a stream that
// cannot be read twice: whether its last page is whole and every logical
// stream ended with its end-of-stream page. Bytes where a page should
// begin that are none end the check without a verdict.
class OggPageCheck {
 public:
  void feed(const unsigned char* bytes, size_t n);
  // After the stream's last byte: false when it is cut short.
  bool whole() const;
  // The links of a chained stream seen so far after the first.
  size_t laterLinks() const { return links; }

 private:
  unsigned char header[27 + 255] = {};
  size_t headerBytes = 0;
  uint64_t bodyLeft = 0;
  std::set<uint32_t> unfinished;
  bool anyEnded = false;
  size_t links = 0;
  bool lost = false;
};

}  // namespace twcli
