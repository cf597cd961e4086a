#include "tools/InputCheck.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace twcli {

namespace {

uint64_t bytesLE(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint64_t bytesBE(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

bool is(const unsigned char* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// a + b, or UINT64_MAX when the sum does not fit: a size no file reaches.
uint64_t sum(uint64_t a, uint64_t b) {
  uint64_t s = 0;
  return __builtin_add_overflow(a, b, &s) ? UINT64_MAX : s;
}

// The 32-bit audio sizes that stand for "unknown" in a header written to a
// stream: 0, all ones, and sox's 0x7ffff000 (WAV only).
bool openSize32(uint64_t size, bool wav) {
  return size == 0 || size == 0xffffffffu || (wav && size == 0x7ffff000u);
}

// sox's "unknown" in an AIFF or AIFC stream: an SSND chunk of 0x7f000000
// bytes of audio (plus its offset and block-size words).
constexpr uint64_t kSoxAiffSsnd = 0x7f000000u + 8;

// What a W64 stream's writer leaves for sizes it cannot go back to fill in:
// INT64_MAX, or a little less (a chunk's size counting its own header).
// No file comes near it; a size above INT64_MAX is a hostile one.
bool openSize64(uint64_t size) {
  constexpr uint64_t kMax = uint64_t{INT64_MAX};
  return size <= kMax && size >= kMax - 0xffffffffu;
}

// The state one walk shares between its steps.
class Walk {
 public:
  Walk(const ReadAt& read, std::optional<uint64_t> length) : source(read), fileLength(length) {}

  bool stream() const { return !fileLength; }
  // The end of the file, or of what a stream can be read ahead.
  uint64_t end() const { return fileLength ? *fileLength : UINT64_MAX; }
  bool read(uint64_t at, unsigned char* to, size_t n) const { return source(at, to, n) == n; }
  // A chunk that must be whole for the file to be.
  void promise(uint64_t chunkEnd) { facts.promisedBytes = std::max(facts.promisedBytes, chunkEnd); }
  // The audio's size is open; a 4-byte 0 at `at` is marked for streams.
  void open(uint64_t size, uint64_t at, bool bigEndian) {
    facts.lengthOpen = true;
    if (size == 0) {
      facts.zeroSizeAt = at;
      facts.zeroSizeBigEndian = bigEndian;
    }
  }
  // The end of the walk: the container's own end when it states one within
  // the file (bytes after it, such as an appended tag, are none of its
  // chunks), else the file's.
  uint64_t walkEnd(uint64_t containerEnd) const { return std::min(containerEnd, end()); }

  // A WAV or W64 fmt chunk's body at `at`: the frames per block of the
  // block-coded formats (IMA and MS ADPCM, GSM 6.10).
  void format(uint64_t at, uint64_t size, bool bigEndian) {
    unsigned char f[20];
    if (size < sizeof f || !read(at, f, sizeof f)) return;
    const uint64_t tag = bigEndian ? bytesBE(f, 2) : bytesLE(f, 2);
    if (tag == 0x0002 || tag == 0x0011 || tag == 0x0031) {
      facts.blockFrames = bigEndian ? bytesBE(f + 18, 2) : bytesLE(f + 18, 2);
    }
  }

  HeaderFacts facts;

 private:
  const ReadAt& source;
  std::optional<uint64_t> fileLength;
};

// RIFF/WAVE in either byte order (RIFX is big-endian), and RF64 with its
// 64-bit sizes in the ds64 chunk. Chunks are padded to an even length.
void walkRiff(Walk& w, const unsigned char* head, bool bigEndian, bool rf64) {
  const auto number = [&](const unsigned char* p, int n) {
    return bigEndian ? bytesBE(p, n) : bytesLE(p, n);
  };
  const uint64_t riffSize = number(head + 4, 4);
  const uint64_t end = rf64 || openSize32(riffSize, true) ? w.end() : w.walkEnd(riffSize + 8);
  uint64_t ds64Data = 0, ds64Frames = 0;
  bool haveDs64 = false;
  for (uint64_t at = 12; end >= 8 && at <= end - 8;) {
    unsigned char chunk[8];
    if (!w.read(at, chunk, sizeof chunk)) return;
    uint64_t size = number(chunk + 4, 4);
    const uint64_t body = at + 8;
    if (rf64 && is(chunk, "ds64")) {
      unsigned char d[24];
      if (size >= 24 && w.read(body, d, sizeof d)) {
        ds64Data = bytesLE(d + 8, 8);
        ds64Frames = bytesLE(d + 16, 8);
        haveDs64 = true;
      }
    } else if (is(chunk, "fmt ")) {
      w.format(body, size, bigEndian);
    } else if (is(chunk, "fact") && size >= 4) {
      unsigned char f[4];
      if (w.read(body, f, sizeof f)) {
        const uint64_t frames = number(f, 4);
        w.facts.factFrames = rf64 && frames == 0xffffffffu && haveDs64 ? ds64Frames : frames;
      }
    } else if (is(chunk, "data")) {
      if (rf64 && size == 0xffffffffu) {
        if (!haveDs64) return;
        size = ds64Data;
      } else if (!rf64 && openSize32(size, true)) {
        w.open(size, at + 4, bigEndian);
        return;  // the audio runs to the end
      }
      w.promise(sum(body, size));
      if (w.stream()) return;  // what follows the audio cannot be read ahead
    } else if (rf64 && size == 0xffffffffu) {
      return;  // a size in the ds64 table: not followed
    }
    const uint64_t chunkEnd = sum(body, size);
    w.promise(chunkEnd);
    const uint64_t next = sum(chunkEnd, size & 1);
    if (next == UINT64_MAX) return;
    at = next;
  }
}

// AIFF and AIFC: big-endian, chunks padded to an even length; the SSND
// chunk's size counts its offset and block-size words.
void walkAiff(Walk& w, const unsigned char* head) {
  const uint64_t formSize = bytesBE(head + 4, 4);
  const uint64_t end = openSize32(formSize, false) ? w.end() : w.walkEnd(formSize + 8);
  for (uint64_t at = 12; end >= 8 && at <= end - 8;) {
    unsigned char chunk[8];
    if (!w.read(at, chunk, sizeof chunk)) return;
    const uint64_t size = bytesBE(chunk + 4, 4);
    const uint64_t body = at + 8;
    if (is(chunk, "SSND")) {
      if (openSize32(size, false) || size == kSoxAiffSsnd) {
        w.open(size, at + 4, true);
        return;
      }
      w.promise(sum(body, size));
      if (w.stream()) return;
    }
    const uint64_t chunkEnd = sum(body, size);
    w.promise(chunkEnd);
    const uint64_t next = sum(chunkEnd, size & 1);
    if (next == UINT64_MAX) return;
    at = next;
  }
}

// W64: 16-byte GUIDs and 64-bit sizes that count the 24-byte chunk header;
// chunks are padded to a multiple of 8 bytes.
constexpr unsigned char kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2e, 0x91, 0xcf, 0x11,
                                        0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};
// Every other GUID of the container is its four letters and this.
constexpr unsigned char kW64Tail[12] = {0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1,
                                        0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};

bool isW64(const unsigned char* guid, const char* name) {
  return is(guid, name) && std::memcmp(guid + 4, kW64Tail, sizeof kW64Tail) == 0;
}

void walkW64(Walk& w, const unsigned char* head) {
  const uint64_t riffSize = bytesLE(head + 16, 8);
  const uint64_t end = openSize64(riffSize) ? w.end() : w.walkEnd(riffSize);
  for (uint64_t at = 40; end >= 24 && at <= end - 24;) {
    unsigned char chunk[24];
    if (!w.read(at, chunk, sizeof chunk)) return;
    const uint64_t size = bytesLE(chunk + 16, 8);
    if (size < 24) return;  // not a chunk: libsndfile stops here too
    if (isW64(chunk, "fmt ")) w.format(at + 24, size - 24, false);
    if (isW64(chunk, "data") && openSize64(size)) {
      w.open(size, at + 16, false);
      return;  // the audio runs to the end
    }
    if (isW64(chunk, "fact") && size >= 32) {
      unsigned char f[8];
      if (w.read(at + 24, f, sizeof f)) w.facts.factFrames = bytesLE(f, 8);
    }
    const uint64_t chunkEnd = sum(at, size);
    w.promise(chunkEnd);
    if (isW64(chunk, "data") && w.stream()) return;
    const uint64_t next = sum(chunkEnd, (8 - size % 8) % 8);
    if (next == UINT64_MAX) return;
    at = next;
  }
}

// AU: a data offset and size in the header, big-endian (".snd") or
// little-endian ("dns.").
void walkAu(Walk& w, const unsigned char* head, bool bigEndian) {
  const auto number = [&](const unsigned char* p) {
    return bigEndian ? bytesBE(p, 4) : bytesLE(p, 4);
  };
  const uint64_t offset = number(head + 4), size = number(head + 8);
  if (openSize32(size, false)) {
    w.open(size, 8, bigEndian);
    return;
  }
  w.promise(sum(offset, size));
}

// CAF: big-endian chunks with signed 64-bit sizes and no padding; a data
// chunk of size -1 runs to the end of the file.
void walkCaf(Walk& w) {
  for (uint64_t at = 8; w.end() >= 12 && at <= w.end() - 12;) {
    unsigned char chunk[12];
    if (!w.read(at, chunk, sizeof chunk)) return;
    const uint64_t size = bytesBE(chunk + 4, 8);
    const uint64_t body = at + 12;
    const bool data = is(chunk, "data");
    if (data && size == UINT64_MAX) {
      w.open(size, at + 4, true);
      return;
    }
    const uint64_t chunkEnd = sum(body, size);
    w.promise(chunkEnd);
    if (data && w.stream()) return;
    if (chunkEnd == UINT64_MAX) return;
    at = chunkEnd;
  }
}

// AVR: a 128-byte big-endian header with the frame count, the channels
// (0xffff for stereo) and the bits of a sample; the audio follows it.
void walkAvr(Walk& w, const unsigned char* head) {
  const uint64_t channels = bytesBE(head + 12, 2) == 0 ? 1 : 2;
  const uint64_t bytes = (bytesBE(head + 14, 2) + 7) / 8;
  const uint64_t frames = bytesBE(head + 26, 4);
  w.promise(sum(128, frames * channels * bytes));
}

// VOC: after the header (whose size is in it), blocks of a type byte and a
// 24-bit little-endian size, up to a terminator block of type 0.
void walkVoc(Walk& w, const unsigned char* head) {
  for (uint64_t at = bytesLE(head + 20, 2); at < w.end();) {
    unsigned char block[4];
    if (!w.read(at, block, 1) || block[0] == 0) return;
    if (!w.read(at, block, sizeof block)) {
      w.promise(at + sizeof block);
      return;
    }
    const uint64_t blockEnd = at + 4 + bytesLE(block + 1, 3);
    w.promise(blockEnd);
    if (w.stream()) return;  // the audio cannot be read ahead
    at = blockEnd;
  }
}

// MPC2K: a 42-byte little-endian header with the sample's end frame and
// its channels (0 mono, 1 stereo); 16-bit audio follows it.
void walkMpc2k(Walk& w, const unsigned char* head) {
  const uint64_t channels = head[21] == 0 ? 1 : 2;
  w.promise(sum(42, bytesLE(head + 30, 4) * channels * 2));
}

}  // namespace

HeaderFacts inspectHeader(const ReadAt& read, std::optional<uint64_t> fileLength, bool mpc2k) {
  Walk w(read, fileLength);
  unsigned char head[40];
  const size_t got = read(0, head, sizeof head);
  if (got < 12) return {};
  const bool wave = is(head + 8, "WAVE");
  if (is(head, "RIFF") && wave) {
    walkRiff(w, head, false, false);
  } else if (is(head, "RIFX") && wave) {
    walkRiff(w, head, true, false);
  } else if ((is(head, "RF64") || is(head, "BW64")) && wave) {
    walkRiff(w, head, false, true);
  } else if (is(head, "FORM") && (is(head + 8, "AIFF") || is(head + 8, "AIFC"))) {
    walkAiff(w, head);
  } else if (is(head, ".snd") || is(head, "dns.")) {
    walkAu(w, head, is(head, ".snd"));
  } else if (is(head, "caff")) {
    walkCaf(w);
  } else if (got >= 40 && std::memcmp(head, kW64Riff, sizeof kW64Riff) == 0 &&
             isW64(head + 24, "wave")) {
    walkW64(w, head);
  } else if (got >= 30 && is(head, "2BIT")) {
    walkAvr(w, head);
  } else if (got >= 22 && std::memcmp(head, "Creative Voice File\x1a", 20) == 0) {
    walkVoc(w, head);
  } else if (mpc2k && got >= 34 && head[0] == 0x01 && head[1] == 0x04) {
    walkMpc2k(w, head);
  }
  return w.facts;
}

namespace {

// An Ogg page header: "OggS", version, flags (0x02 first page of a logical
// stream, 0x04 its last), granule position, serial number, page number,
// checksum, segment count; then the segment table, whose lengths add up
// to the page's body.
constexpr size_t kOggHeader = 27;

uint64_t oggBodyBytes(const unsigned char* page) {
  uint64_t body = 0;
  for (size_t i = 0; i < page[26]; ++i) body += page[kOggHeader + i];
  return body;
}

// Notes which logical streams a whole page's header begins and ends; true
// for a page that begins a new link of a chained stream (a first page
// after every stream before it ended).
bool followOggStreams(const unsigned char* page, std::set<uint32_t>& unfinished, bool& anyEnded) {
  const uint32_t serial = static_cast<uint32_t>(bytesLE(page + 14, 4));
  const bool newLink = (page[5] & 0x02) && unfinished.empty() && anyEnded;
  if (newLink) anyEnded = false;
  if (page[5] & 0x02) unfinished.insert(serial);
  if (page[5] & 0x04) {
    unfinished.erase(serial);
    anyEnded = true;
  }
  return newLink;
}

}  // namespace

std::optional<uint64_t> oggPromisedBytes(const ReadAt& read, uint64_t fileLength) {
  return oggLayout(read, fileLength).promisedBytes;
}

OggLayout oggLayout(const ReadAt& read, uint64_t fileLength) {
  constexpr size_t kHeader = kOggHeader;
  OggLayout layout;
  std::set<uint32_t> unfinished;
  bool anyEnded = false;
  uint64_t at = 0;
  const auto cut = [&](uint64_t promised) {
    layout.promisedBytes = promised;
    return layout;
  };
  while (at < fileLength) {
    unsigned char page[kHeader + 255];
    const size_t got = read(at, page, kHeader);
    if (got < 4 || !is(page, "OggS")) {
      if (at == 0) return {};
      // Not a page: skip to the next one, as a decoder does, or end the walk.
      std::vector<unsigned char> window(1 << 16);
      const size_t n = read(at, window.data(), window.size());
      const unsigned char* next =
          n >= 4 ? static_cast<const unsigned char*>(::memmem(window.data() + 1, n - 1, "OggS", 4))
                 : nullptr;
      if (!next) break;
      at += static_cast<uint64_t>(next - window.data());
      continue;
    }
    if (got < kHeader) return cut(at + kHeader);
    const size_t segments = page[26];
    if (read(at + kHeader, page + kHeader, segments) < segments) {
      return cut(at + kHeader + segments);
    }
    const uint64_t pageEnd = at + kHeader + segments + oggBodyBytes(page);
    if (pageEnd > fileLength) return cut(pageEnd);
    if (followOggStreams(page, unfinished, anyEnded)) layout.linkStarts.push_back(at);
    at = pageEnd;
  }
  if (!unfinished.empty()) return cut(fileLength + 1);
  return layout;
}

MpegFrames mpegFrames(const ReadAt& read, uint64_t fileLength) {
  static constexpr int kBitrates[2][16] = {
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // MPEG 2, 2.5
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};  // MPEG 1
  static constexpr int kRates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  MpegFrames found;
  uint64_t at = 0;
  unsigned char head[10];
  if (read(0, head, sizeof head) == sizeof head && std::memcmp(head, "ID3", 3) == 0) {
    const uint64_t size = uint64_t{head[6] & 0x7fu} << 21 | uint64_t{head[7] & 0x7fu} << 14 |
                          uint64_t{head[8] & 0x7fu} << 7 | (head[9] & 0x7fu);
    at = 10 + size + ((head[5] & 0x10) ? 10 : 0);
  }
  while (at + 4 <= fileLength) {
    unsigned char h[4];
    if (read(at, h, sizeof h) != sizeof h) break;
    const int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0 || version == 1 || layer != 1 || bitrateIndex == 0 ||
        bitrateIndex == 15 || rateIndex == 3) {
      break;  // no Layer III frame: the end, a tag, or another layer
    }
    const bool mpeg1 = version == 3;
    const uint64_t bitrate = uint64_t(kBitrates[mpeg1 ? 1 : 0][bitrateIndex]) * 1000;
    const uint64_t rate = uint64_t(kRates[version][rateIndex]);
    const uint64_t length = (mpeg1 ? 144 : 72) * bitrate / rate + ((h[2] >> 1) & 1);
    const bool mono = (h[3] >> 6) == 3;
    const uint64_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    unsigned char tag[4];
    if (read(at + 4 + sideInfo, tag, sizeof tag) == sizeof tag &&
        (is(tag, "Xing") || is(tag, "Info"))) {
      ++found.infoFrames;
    }
    found.samplesPerFrame = mpeg1 ? 1152 : 576;
    ++found.frames;
    found.samples += found.samplesPerFrame;
    at += length;
  }
  return found;
}

void OggPageCheck::feed(const unsigned char* bytes, size_t n) {
  while (n > 0 && !lost) {
    if (bodyLeft > 0) {
      const size_t skip = static_cast<size_t>(std::min<uint64_t>(bodyLeft, n));
      bodyLeft -= skip;
      bytes += skip;
      n -= skip;
      continue;
    }
    // The header: 27 bytes, then as many as its segment count says.
    const size_t wanted = headerBytes < kOggHeader ? kOggHeader : kOggHeader + header[26];
    const size_t take = std::min(n, wanted - headerBytes);
    std::memcpy(header + headerBytes, bytes, take);
    headerBytes += take;
    bytes += take;
    n -= take;
    if (headerBytes >= 4 && !is(header, "OggS")) lost = true;
    if (headerBytes == kOggHeader + header[26] && headerBytes >= kOggHeader) {
      bodyLeft = oggBodyBytes(header);
      if (followOggStreams(header, unfinished, anyEnded)) ++links;
      headerBytes = 0;
    }
  }
}

bool OggPageCheck::whole() const {
  return lost || (headerBytes == 0 && bodyLeft == 0 && unfinished.empty());
}

}  // namespace twcli
