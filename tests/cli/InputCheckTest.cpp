// The input check's header walk in-process, on small headers built here:
// every container's chunk list followed to the end, hostile sizes that end
// the walk at once, what a stream's header says of its length, and Ogg
// files and streams that lack their last page.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ScratchFolder.h"
#include "tools/InputCheck.h"

namespace {

using twcli::HeaderFacts;
using twcli::inspectHeader;
using Bytes = std::vector<unsigned char>;

void put(Bytes& b, uint64_t v, int n, bool bigEndian) {
  for (int i = 0; i < n; ++i) {
    const int shift = 8 * (bigEndian ? n - 1 - i : i);
    b.push_back(static_cast<unsigned char>(v >> shift));
  }
}
void put(Bytes& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }
void put(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A RIFF or IFF chunk: id, 32-bit size, body, pad byte.
Bytes chunk(const char* id, const Bytes& body, bool bigEndian,
            std::optional<uint64_t> size = std::nullopt) {
  Bytes b;
  put(b, id);
  put(b, size.value_or(body.size()), 4, bigEndian);
  put(b, body);
  if (body.size() & 1) b.push_back(0);
  return b;
}

Bytes filled(size_t n, unsigned char value = 0x11) { return Bytes(n, value); }

Bytes wavFmt(bool bigEndian) {
  Bytes f;
  put(f, 1, 2, bigEndian);      // PCM
  put(f, 1, 2, bigEndian);      // mono
  put(f, 44100, 4, bigEndian);  // rate
  put(f, 88200, 4, bigEndian);  // bytes per second
  put(f, 2, 2, bigEndian);      // block
  put(f, 16, 2, bigEndian);     // bits
  return f;
}

// RIFF (or RIFX) with the chunks given between fmt and data, and after.
Bytes wav(bool bigEndian, const std::vector<Bytes>& before, size_t audio,
          const std::vector<Bytes>& after = {}, std::optional<uint64_t> dataSize = {}) {
  Bytes body;
  put(body, "WAVE");
  put(body, chunk("fmt ", wavFmt(bigEndian), bigEndian));
  for (const Bytes& c : before) put(body, c);
  put(body, chunk("data", filled(audio), bigEndian, dataSize));
  for (const Bytes& c : after) put(body, c);
  Bytes file;
  put(file, bigEndian ? "RIFX" : "RIFF");
  put(file, body.size(), 4, bigEndian);
  put(file, body);
  return file;
}

Bytes rf64(size_t audio) {
  Bytes ds64;
  put(ds64, 0, 8, false);  // RIFF size, filled in below
  put(ds64, audio, 8, false);
  put(ds64, audio / 2, 8, false);
  put(ds64, 0, 4, false);
  Bytes body;
  put(body, "WAVE");
  put(body, chunk("ds64", ds64, false));
  put(body, chunk("fmt ", wavFmt(false), false));
  put(body, chunk("bext", filled(9000), false));
  put(body, chunk("data", filled(audio), false, 0xffffffffu));
  Bytes file;
  put(file, "RF64");
  put(file, 0xffffffffu, 4, false);
  put(file, body);
  return file;
}

Bytes aiff(const std::vector<Bytes>& before, size_t audio) {
  Bytes comm;
  put(comm, 1, 2, true);
  put(comm, audio / 2, 4, true);
  put(comm, 16, 2, true);
  put(comm, filled(10, 0x40));  // the rate, an 80-bit float
  Bytes ssnd;
  put(ssnd, 0, 8, true);  // offset and block size
  put(ssnd, filled(audio));
  Bytes body;
  put(body, "AIFF");
  put(body, chunk("COMM", comm, true));
  for (const Bytes& c : before) put(body, c);
  put(body, chunk("SSND", ssnd, true));
  Bytes file;
  put(file, "FORM");
  put(file, body.size(), 4, true);
  put(file, body);
  return file;
}

Bytes au(bool bigEndian, size_t audio, std::optional<uint64_t> dataSize = {}) {
  Bytes file;
  put(file, bigEndian ? ".snd" : "dns.");
  put(file, 24, 4, bigEndian);
  put(file, dataSize.value_or(audio), 4, bigEndian);
  put(file, 3, 4, bigEndian);  // 16-bit PCM
  put(file, 44100, 4, bigEndian);
  put(file, 1, 4, bigEndian);
  put(file, filled(audio));
  return file;
}

Bytes w64Guid(const char* name) {
  static const unsigned char tail[12] = {0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1,
                                         0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
  Bytes g;
  put(g, name);
  g.insert(g.end(), std::begin(tail), std::end(tail));
  return g;
}

// A W64 chunk: GUID, 64-bit size counting the 24-byte header, body, pad.
Bytes w64Chunk(const char* name, const Bytes& body, std::optional<uint64_t> size = {}) {
  Bytes b = w64Guid(name);
  put(b, size.value_or(body.size() + 24), 8, false);
  put(b, body);
  while (b.size() % 8) b.push_back(0);
  return b;
}

Bytes w64(const std::vector<Bytes>& chunks) {
  static const unsigned char riff[16] = {'r',  'i',  'f',  'f',  0x2e, 0x91, 0xcf, 0x11,
                                         0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};
  Bytes body = w64Guid("wave");
  for (const Bytes& c : chunks) put(body, c);
  Bytes file(std::begin(riff), std::end(riff));
  put(file, body.size() + 24, 8, false);
  put(file, body);
  return file;
}

// CAF: chunks with 64-bit sizes, no padding; the data chunk starts with a
// 4-byte edit count.
Bytes caf(const std::vector<Bytes>& before, size_t audio, std::optional<uint64_t> dataSize = {}) {
  const auto cafChunk = [](const char* id, const Bytes& body, std::optional<uint64_t> size) {
    Bytes b;
    put(b, id);
    put(b, size.value_or(body.size()), 8, true);
    put(b, body);
    return b;
  };
  Bytes file;
  put(file, "caff");
  put(file, 1, 2, true);
  put(file, 0, 2, true);
  put(file, cafChunk("desc", filled(32, 0), std::nullopt));
  for (const Bytes& c : before) put(file, cafChunk("free", c, std::nullopt));
  Bytes data;
  put(data, 0, 4, true);
  put(data, filled(audio));
  put(file, cafChunk("data", data, dataSize));
  return file;
}

// The bytes as a file of their own length, or as a stream.
struct Source {
  Bytes bytes;
  uint64_t furthest = 0;  // how far the walk read
  size_t reads = 0;
  twcli::ReadAt reader() {
    return [this](uint64_t at, unsigned char* to, size_t n) -> size_t {
      ++reads;
      if (at >= bytes.size()) return 0;
      const size_t count = std::min<size_t>(n, bytes.size() - static_cast<size_t>(at));
      std::memcpy(to, bytes.data() + at, count);
      furthest = std::max<uint64_t>(furthest, at + count);
      return count;
    };
  }
};

HeaderFacts ofFile(const Bytes& bytes, size_t length) {
  Source source{Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length))};
  return inspectHeader(source.reader(), length);
}

// ---- a file cut anywhere, before or in its audio, promises more than it holds ----

TEST(InputCheck, EveryContainersChunksAreFollowedToTheEnd) {
  const Bytes bext = chunk("bext", filled(9000), false);
  struct Case {
    const char* what;
    Bytes file;
    size_t audioStart;  // where the audio's own bytes begin
  };
  const Bytes ixml = chunk("iXML", filled(7001), false);  // odd: a pad byte follows
  const Bytes list = chunk("LIST", filled(6000), false);
  const std::vector<Case> cases = {
      {"WAV, bext before the audio", wav(false, {bext}, 4000), 12 + 24 + bext.size() + 8},
      {"WAV, iXML and LIST before the audio", wav(false, {ixml, list}, 4000),
       12 + 24 + ixml.size() + list.size() + 8},
      {"WAV, LIST after the audio", wav(false, {}, 4000, {list}), 12 + 24 + 8},
      {"RIFX (big-endian WAV)", wav(true, {chunk("bext", filled(9000), true)}, 4000),
       12 + 24 + 9008 + 8},
      {"RF64", rf64(4000), 12 + 36 + 24 + 9008 + 8},
      {"AIFF, ANNO before the audio", aiff({chunk("ANNO", filled(8001), true)}, 4000),
       12 + 26 + 8010 + 16},
      {"AU", au(true, 4000), 24},
      {"AU, little-endian", au(false, 4000), 24},
      {"W64",
       w64({w64Chunk("fmt ", wavFmt(false)), w64Chunk("junk", filled(9000)),
            w64Chunk("data", filled(4000))}),
       40 + 40 + 9024 + 24},
      {"CAF", caf({filled(9000)}, 4000), 8 + 44 + 9012 + 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t length = c.file.size();
    const HeaderFacts whole = ofFile(c.file, length);
    EXPECT_FALSE(whole.lengthOpen);
    EXPECT_GT(whole.promisedBytes, c.audioStart);
    EXPECT_LE(whole.promisedBytes, length);
    // Cut inside the chunks before the audio, inside the audio, and by a
    // single byte.
    for (const size_t cut : {c.audioStart / 2, c.audioStart + 100, length - 1}) {
      SCOPED_TRACE(cut);
      EXPECT_GT(ofFile(c.file, cut).promisedBytes, cut);
    }
  }
  // An odd last chunk without its pad byte is whole.
  const Bytes oddTail = wav(false, {}, 4000, {chunk("LIST", filled(99), false)});
  EXPECT_LE(ofFile(oddTail, oddTail.size() - 1).promisedBytes, oddTail.size() - 1);
  // Bytes after the RIFF chunk (an appended tag) are none of its chunks.
  Bytes tagged = wav(false, {bext}, 4000);
  put(tagged, "TAG");
  put(tagged, 0xfffffff0u, 4, false);
  put(tagged, filled(121));
  EXPECT_LE(ofFile(tagged, tagged.size()).promisedBytes, tagged.size());
}

// ---- hostile sizes end the walk at once, as promises no file keeps ----

TEST(InputCheck, SizesThatOverflowEndTheWalkAtOnce) {
  // The W64 file of 1,144 bytes whose chunk of size 2^64 - 1 before the
  // audio once made the walk loop forever (its size plus padding wraps to 0).
  const Bytes hostileW64 =
      w64({w64Chunk("fmt ", wavFmt(false)), w64Chunk("levl", filled(16), UINT64_MAX),
           w64Chunk("data", filled(1000))});
  ASSERT_EQ(hostileW64.size(), 1144u);
  struct Case {
    const char* what;
    Bytes file;
    bool overflows;  // the promise is beyond any file
  };
  const std::vector<Case> cases = {
      {"W64 chunk of size 2^64 - 1", hostileW64, true},
      {"W64 chunk of size 2^64 - 8",
       w64({w64Chunk("fmt ", wavFmt(false)), w64Chunk("junk", {}, UINT64_MAX - 7),
            w64Chunk("data", filled(100))}),
       true},
      {"W64 audio of size 2^64 - 1, last",
       w64({w64Chunk("fmt ", wavFmt(false)), w64Chunk("data", filled(100), UINT64_MAX)}), true},
      {"CAF chunk of size 2^64 - 2", caf({}, 100, UINT64_MAX - 1), true},
      {"CAF chunk of size 2^63", caf({}, 100, uint64_t{1} << 63), false},
      {"WAV chunk of size 2^32 - 1 before the audio",
       wav(false, {chunk("junk", filled(10), false, 0xffffffffu)}, 100), false},
      {"AIFF chunk of size 2^32 - 1 before the audio",
       aiff({chunk("ANNO", filled(10), true, 0xffffffffu)}, 100), false},
      {"AU data beyond 4 GiB", au(true, 100, 0xfffffffeu), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source source{c.file};
    const HeaderFacts facts = inspectHeader(source.reader(), c.file.size());
    EXPECT_GT(facts.promisedBytes, c.file.size());
    if (c.overflows) {
      EXPECT_EQ(facts.promisedBytes, UINT64_MAX);
    }
    EXPECT_LT(source.reads, 20u);
  }
}

// ---- streams: the walk stops at the audio; sizes left open say so ----

TEST(InputCheck, StreamHeadersSayWhetherTheirLengthIsKnown) {
  struct Case {
    const char* what;
    Bytes stream;
    bool open;
    std::optional<uint64_t> zeroAt;  // a size of 0, to be marked unknown
    uint64_t headerEnd;              // where the audio's bytes begin
  };
  const Bytes bext = chunk("bext", filled(9000), false);
  const std::vector<Case> cases = {
      {"WAV of known length", wav(false, {bext}, 3000), false, {}, 9052},
      {"WAV, all ones (ffmpeg)", wav(false, {}, 3000, {}, 0xffffffffu), true, {}, 44},
      {"WAV, 0x7ffff000 (sox)", wav(false, {}, 3000, {}, 0x7ffff000u), true, {}, 44},
      {"WAV, 0", wav(false, {bext}, 3000, {}, 0), true, 9048, 9052},
      {"RIFX, 0", wav(true, {}, 3000, {}, 0), true, 40, 44},
      {"AU, all ones", au(true, 3000, 0xffffffffu), true, {}, 24},
      {"AU, 0", au(true, 3000, 0), true, 8, 24},
      {"AU of known length", au(true, 3000), false, {}, 24},
      {"AIFF of known length", aiff({}, 3000), false, {}, 12 + 26 + 16},
      {"W64, INT64_MAX (ffmpeg)",
       w64({w64Chunk("fmt ", wavFmt(false)), w64Chunk("data", filled(3000), INT64_MAX)}),
       true,
       {},
       40 + 40 + 24},
      {"W64 of known length",
       w64({w64Chunk("fmt ", wavFmt(false)), w64Chunk("data", filled(3000))}),
       false,
       {},
       40 + 40 + 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source source{c.stream};
    const HeaderFacts facts = inspectHeader(source.reader(), std::nullopt);
    EXPECT_EQ(facts.lengthOpen, c.open);
    EXPECT_EQ(facts.zeroSizeAt, c.zeroAt);
    if (!c.open) {
      EXPECT_EQ(facts.promisedBytes, c.stream.size());
    }
    // The walk reads no further than the audio's start (or the first 40
    // bytes, which tell the containers apart).
    EXPECT_LE(source.furthest, std::max<uint64_t>(c.headerEnd, 40));
  }
}

TEST(InputCheck, FactChunksGiveTheFramesOfBlockCodedAudio) {
  Bytes fact;
  put(fact, 64, 4, false);
  const Bytes withFact = wav(false, {chunk("fact", fact, false)}, 256);
  EXPECT_EQ(ofFile(withFact, withFact.size()).factFrames, 64u);
  Bytes fact64;
  put(fact64, 1234567, 8, false);
  const Bytes w = w64(
      {w64Chunk("fmt ", wavFmt(false)), w64Chunk("fact", fact64), w64Chunk("data", filled(256))});
  EXPECT_EQ(ofFile(w, w.size()).factFrames, 1234567u);
  const Bytes withoutFact = wav(false, {}, 256);
  EXPECT_FALSE(ofFile(withoutFact, withoutFact.size()).factFrames);
}

// ---- Ogg: whole pages, and every stream's end-of-stream page ----

Bytes slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(InputCheck, OggFilesEndWithTheirEndOfStreamPage) {
  const std::string folder = twtest::makeScratchFolder("tw-inputcheck").string();
  ASSERT_FALSE(folder.empty());
  for (const int encoding : {SF_FORMAT_VORBIS, SF_FORMAT_OPUS}) {
    SCOPED_TRACE(encoding == SF_FORMAT_VORBIS ? "Vorbis" : "Opus");
    const std::string path = folder + "/x.ogg";
    SF_INFO info{};
    info.format = SF_FORMAT_OGG | encoding;
    info.channels = 2;
    info.samplerate = 48000;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(2 * 48000);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = 0.3f * static_cast<float>((i * 7919) % 200) / 200.0f;
    }
    sf_writef_float(file, samples.data(), 48000);
    sf_close(file);
    const Bytes whole = slurp(path);
    const auto check = [&](size_t length) {
      Source source{Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length))};
      return twcli::oggPromisedBytes(source.reader(), length);
    };
    EXPECT_EQ(check(whole.size()), std::nullopt);
    const size_t cut = whole.size() * 99 / 100;
    ASSERT_TRUE(check(cut));
    EXPECT_GT(*check(cut), cut);
    // Cut where the last page begins: every page whole, the last one gone.
    size_t lastPage = whole.size() - 4;
    while (lastPage > 0 && std::memcmp(whole.data() + lastPage, "OggS", 4) != 0) --lastPage;
    ASSERT_GT(lastPage, 0u);
    EXPECT_EQ(check(lastPage), lastPage + 1);

    // The same, as a stream passes in pieces of odd sizes.
    const auto streamWhole = [&](size_t length) {
      twcli::OggPageCheck pages;
      for (size_t at = 0; at < length;) {
        const size_t n = std::min<size_t>(length - at, 1 + at % 997);
        pages.feed(whole.data() + at, n);
        at += n;
      }
      return pages.whole();
    };
    EXPECT_TRUE(streamWhole(whole.size()));

    // Joined to itself: a chained file of two links, the second where the
    // first ends; as a stream, one link after the first.
    Bytes chained = whole;
    chained.insert(chained.end(), whole.begin(), whole.end());
    Source source{chained};
    const twcli::OggLayout layout = twcli::oggLayout(source.reader(), chained.size());
    EXPECT_EQ(layout.promisedBytes, std::nullopt);
    EXPECT_EQ(layout.linkStarts, (std::vector<uint64_t>{whole.size()}));
    EXPECT_TRUE(twcli::oggLayout(Source{whole}.reader(), whole.size()).linkStarts.empty());
    twcli::OggPageCheck pages;
    pages.feed(chained.data(), chained.size());
    EXPECT_TRUE(pages.whole());
    EXPECT_EQ(pages.laterLinks(), 1u);
    EXPECT_FALSE(streamWhole(cut));
    EXPECT_FALSE(streamWhole(lastPage));
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
