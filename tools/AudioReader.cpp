#include "tools/AudioReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "tools/AudioFormats.h"
#include "tools/InputCheck.h"
#include "tools/ToolError.h"

namespace twcli {

// A stream handed to libsndfile through a socket pair, which it reads as it
// reads a pipe, so that the header check can read ahead: first the bytes
// read ahead (a size of 0 marked "unknown"), then the rest of the input as
// it arrives, from a thread of its own.
class StreamFeed {
 public:
  explicit StreamFeed(int inputFd) : input(inputFd) {}
  ~StreamFeed() {
    finish();
    for (int d : {sockets[0], sockets[1], stop[0], stop[1]}) {
      if (d >= 0) ::close(d);
    }
  }
  StreamFeed(const StreamFeed&) = delete;
  StreamFeed& operator=(const StreamFeed&) = delete;

  // What the header walk reads: the input read ahead as far as it asks
  // (up to kReadAhead bytes).
  size_t readAt(uint64_t at, unsigned char* to, size_t n) {
    while (ahead.size() < at + n && !ended && ahead.size() < kReadAhead) {
      unsigned char chunk[1 << 16];
      const ssize_t got = ::read(input, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended = true;
        break;
      }
      ahead.insert(ahead.end(), chunk, chunk + got);
    }
    if (at >= ahead.size()) return 0;
    const size_t count = std::min<size_t>(n, ahead.size() - static_cast<size_t>(at));
    std::memcpy(to, ahead.data() + at, count);
    return count;
  }

  // Marks a 4-byte size of 0 in what was read ahead as all ones.
  void markOpen(uint64_t at) {
    if (at + 4 <= ahead.size()) std::memset(ahead.data() + at, 0xff, 4);
  }
  const std::vector<unsigned char>& readAhead() const { return ahead; }

  // Starts the feeder; returns the end libsndfile reads, or -1.
  int start() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return -1;
    if (::pipe2(stop, O_CLOEXEC) != 0) return -1;
    total = ahead.size();
    if (ahead.size() >= 4 && std::memcmp(ahead.data(), "OggS", 4) == 0) ogg.emplace();
    feeder = std::thread([this] { run(); });
    return sockets[0];
  }

  // Every byte taken from the input so far.
  uint64_t bytesRead() const { return total.load(std::memory_order_relaxed); }

  // After libsndfile's end of an Ogg stream: false when the input ended
  // without the stream's last page, or within a page. Ends the feeder.
  bool oggWhole() {
    if (!ogg) return true;
    finish();
    return !inputEnded || ogg->whole();
  }

  // After libsndfile's end of an Ogg stream, which is its first link's:
  // the links after it. Reads the rest of the input through the page check.
  size_t oggLaterLinks() {
    if (!ogg) return 0;
    char drained[1 << 12];
    ssize_t n;
    do {
      n = ::recv(sockets[0], drained, sizeof drained, 0);
    } while (n > 0 || (n < 0 && errno == EINTR));
    finish();
    return ogg->laterLinks();
  }

  // After libsndfile has read to its end of the stream: whether the input
  // went on past it. Waits for the input's end; the byte it sees is only
  // looked at, and stays for whatever reads on.
  bool goesOn() {
    char byte = 0;
    ssize_t n;
    do {
      n = ::recv(sockets[0], &byte, 1, MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    return n > 0;
  }

  // The end libsndfile reads, to read on from where it stopped.
  int libraryEnd() const { return sockets[0]; }

  // The stream from byte `from` on as a file that libsndfile reads in
  // order, with no feeder: what was read ahead, then the input as it is
  // asked for. Up to kReadAhead bytes before the place read stay held, so
  // that the reader can go back into them (to its start, once it has
  // looked at the first bytes); further back, or from the end, it cannot
  // seek, and then reads no more.
  void holdFrom(uint64_t from) {
    total = ahead.size();
    origin = position = from;
  }
  size_t readHeld(unsigned char* to, size_t n) {
    // libsndfile decodes on from wherever a seek it did not check left it:
    // after one refused, the stream gives nothing more.
    if (wentBackTooFar) return 0;
    while (heldFrom + ahead.size() < position + n && !ended) {
      unsigned char chunk[1 << 16];
      const ssize_t got = ::read(input, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended = true;
        break;
      }
      total.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
      ahead.insert(ahead.end(), chunk, chunk + got);
      const uint64_t before = position > heldFrom ? position - heldFrom : 0;
      if (ahead.size() > 2 * kReadAhead && before > kReadAhead) {
        // A seek forward may have left the place read past all of it.
        const uint64_t drop = std::min<uint64_t>(before - kReadAhead, ahead.size());
        ahead.erase(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(drop));
        heldFrom += drop;
      }
    }
    if (position < heldFrom || position - heldFrom >= ahead.size()) return 0;
    const size_t at = static_cast<size_t>(position - heldFrom);
    const size_t count = std::min(n, ahead.size() - at);
    std::memcpy(to, ahead.data() + at, count);
    position += count;
    return count;
  }
  int64_t seekHeld(int64_t offset, int whence) {
    if (whence == SEEK_END) return -1;
    const int64_t to = static_cast<int64_t>(whence == SEEK_CUR ? position : origin) + offset;
    if (to < static_cast<int64_t>(std::max(heldFrom, origin))) {
      wentBackTooFar = true;
      return -1;
    }
    position = static_cast<uint64_t>(to);
    return to - static_cast<int64_t>(origin);
  }
  int64_t tellHeld() const { return static_cast<int64_t>(position - origin); }

  // After the decoder's end of an MP3 stream, which an information frame
  // may put at the first of several files joined: whether MPEG audio
  // follows the place it read to (a frame header, and another where that
  // frame's length puts the next one), rather than only a tag or padding.
  // Reads on to the input's end, holding no more than a chunk and a frame.
  bool mpegFramesFollow() {
    std::vector<unsigned char> window;
    if (position >= heldFrom && position - heldFrom < ahead.size()) {
      window.assign(ahead.begin() + static_cast<std::ptrdiff_t>(position - heldFrom), ahead.end());
    }
    ahead.clear();
    heldFrom = position;
    for (;;) {
      size_t at = 0;
      for (; at + 4 <= window.size(); ++at) {
        const std::optional<MpegFrameHeader> frame = mpegFrameHeader(window.data() + at);
        if (!frame) continue;
        if (at + frame->length + 4 > window.size()) break;  // its next header is still to come
        if (mpegFrameHeader(window.data() + at + frame->length)) return true;
      }
      window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(at));
      if (ended) return false;
      unsigned char chunk[1 << 16];
      const ssize_t got = ::read(input, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended = true;
        continue;
      }
      total.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
      window.insert(window.end(), chunk, chunk + got);
    }
  }

 private:
  static constexpr size_t kReadAhead = size_t{16} << 20;

  // Waits until fd is ready for events; false when told to stop.
  bool wait(int fd, short events) {
    pollfd fds[2] = {{fd, events, 0}, {stop[0], POLLIN, 0}};
    for (;;) {
      const int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || fds[1].revents) return false;
      if (fds[0].revents) return true;
    }
  }

  bool send(const unsigned char* bytes, size_t n) {
    for (size_t at = 0; at < n;) {
      if (!wait(sockets[1], POLLOUT)) return false;
      const ssize_t sent = ::send(sockets[1], bytes + at, n - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (sent <= 0) return false;
      at += static_cast<size_t>(sent);
    }
    return true;
  }

  // Stops the feeder and waits for it.
  void finish() {
    if (!feeder.joinable()) return;
    const char wake = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop[1], &wake, 1);
    feeder.join();
  }

  void run() {
    if (ogg) ogg->feed(ahead.data(), ahead.size());
    bool going = send(ahead.data(), ahead.size());
    inputEnded = ended;
    std::vector<unsigned char> chunk(1 << 16);
    while (going && !ended && wait(input, POLLIN)) {
      const ssize_t got = ::read(input, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        inputEnded = got == 0;
        break;
      }
      total.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
      if (ogg) ogg->feed(chunk.data(), static_cast<size_t>(got));
      going = send(chunk.data(), static_cast<size_t>(got));
    }
    ::shutdown(sockets[1], SHUT_WR);
  }

  int input;
  std::vector<unsigned char> ahead;
  bool ended = false;
  int sockets[2] = {-1, -1};
  int stop[2] = {-1, -1};
  std::atomic<uint64_t> total{0};
  std::optional<OggPageCheck> ogg;  // of an Ogg stream, by the feeder
  // Read in order: where ahead starts, where the file starts, the place read.
  uint64_t heldFrom = 0, origin = 0, position = 0;
  bool wentBackTooFar = false;
  bool inputEnded = false;  // the feeder read the input's end
  std::thread feeder;
};

namespace {

// The containers libsndfile cannot read from a stream, by their first
// bytes: FLAC's decoder loses its place, CAF gives no audio, RF64 drops
// frames.
const char* unstreamable(const std::vector<unsigned char>& head) {
  if (head.size() < 4) return nullptr;
  if (std::memcmp(head.data(), "fLaC", 4) == 0) return "FLAC";
  if (std::memcmp(head.data(), "caff", 4) == 0) return "CAF";
  if (std::memcmp(head.data(), "RF64", 4) == 0 || std::memcmp(head.data(), "BW64", 4) == 0) {
    return "RF64";
  }
  return nullptr;
}

// Whether a stream begins as libsndfile's MPEG reader takes one: with an
// ID3v2 tag, or with an MPEG audio frame's sync word and a layer.
bool startsAsMpeg(const std::vector<unsigned char>& head) {
  if (head.size() < 3) return false;
  if (std::memcmp(head.data(), "ID3", 3) == 0) return true;
  return head[0] == 0xff && (head[1] & 0xe0) == 0xe0 && (head[1] & 0x06) != 0;
}

// Where the ID3v2 tags an MP3 begins with end. Its reader is given the MP3
// from there: libsndfile skips a tag only within a length, which a virtual
// file that hides its own does not give, and tags hold no audio.
uint64_t id3TagsEnd(const ReadAt& read) {
  uint64_t at = 0;
  unsigned char h[10];
  while (read(at, h, sizeof h) == sizeof h && std::memcmp(h, "ID3", 3) == 0) {
    at += 10 +
          (uint64_t{h[6] & 0x7fu} << 21 | uint64_t{h[7] & 0x7fu} << 14 |
           uint64_t{h[8] & 0x7fu} << 7 | (h[9] & 0x7fu)) +
          ((h[5] & 0x10) ? 10 : 0);
  }
  return at;
}

// Whether a WAV stream's samples can be read on as raw audio: those with
// no header or block structure of their own.
bool readsOnAsRaw(int format) {
  const int container = format & SF_FORMAT_TYPEMASK;
  if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) return false;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return true;
    default:
      return false;
  }
}

// A file read at any offset, with pread.
ReadAt fileReader(int fd) {
  return [fd](uint64_t at, unsigned char* to, size_t n) -> size_t {
    const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(at));
    return got > 0 ? static_cast<size_t>(got) : 0;
  };
}

// libsndfile reads block-coded audio (ADPCM, GSM) in whole blocks, the
// last one padded; the fact chunk counts the frames the file holds. It is
// taken when it ends within the last block, and not when it is whole
// blocks divided by the channel count, which is what libsndfile's own IMA
// ADPCM writer stores (that file's length is lost).
std::optional<int64_t> framesHeld(const HeaderFacts& facts, const SF_INFO& info) {
  const int encoding = info.format & SF_FORMAT_SUBMASK;
  if (encoding != SF_FORMAT_IMA_ADPCM && encoding != SF_FORMAT_MS_ADPCM &&
      encoding != SF_FORMAT_GSM610) {
    return std::nullopt;
  }
  if (!facts.factFrames || !facts.blockFrames || info.frames <= 0) return std::nullopt;
  const uint64_t frames = static_cast<uint64_t>(info.frames), fact = *facts.factFrames;
  if (fact >= frames || frames - fact >= *facts.blockFrames) return std::nullopt;
  if (info.channels > 1 && fact == frames / static_cast<uint64_t>(info.channels)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(fact);
}

}  // namespace

SoundReader::SoundReader(const std::string& filePath, std::optional<RawInput> rawInput)
    : path(filePath), raw(rawInput) {
  struct stat st {};
  if (path == kStdio) {
    fd = ::dup(STDIN_FILENO);
    if (fd < 0) throw ToolError("cannot read standard input: " + std::string(std::strerror(errno)));
    path = "standard input";
    ::fstat(fd, &st);
  } else {
    if (::stat(path.c_str(), &st) != 0) {
      throw ToolError("input " + path + ": " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) throw ToolError("input " + path + " is a folder, not an audio file");
    // A FIFO opens when its writer does.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError("cannot read input " + path + ": " + std::strerror(errno));
    ::fstat(fd, &st);
    if (S_ISREG(st.st_mode)) checked = FileIdentity{st.st_dev, st.st_ino};
  }
  HeaderFacts facts;
  if (raw) {
    // Headerless: nothing to inspect; a stream is read as it comes.
    if (!S_ISREG(st.st_mode)) feed = std::make_unique<StreamFeed>(fd);
    lengthOpen = !S_ISREG(st.st_mode);
    openLibrary();
    opened = sfInfo;
    if (lengthOpen) sfInfo.frames = SF_COUNT_MAX;
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    // A pipe, FIFO or device: read once, from its start, as it comes.
    feed = std::make_unique<StreamFeed>(fd);
    facts = inspectHeader(
        [this](uint64_t at, unsigned char* to, size_t n) { return feed->readAt(at, to, n); },
        std::nullopt);
    if (const char* name = unstreamable(feed->readAhead())) {
      fail("input " + path + " is " + name +
           ", which cannot be read from a pipe or FIFO; read it from a file, or send WAV, AU, "
           "AIFF, W64, Ogg or MP3 through the pipe");
    }
    unsigned char head[4];
    feed->readAt(0, head, sizeof head);
    // libsndfile's reading of MP3 from a pipe overruns one of its buffers:
    // MP3 is read through a virtual file over the stream instead.
    mpegStream = startsAsMpeg(feed->readAhead());
    if (facts.zeroSizeAt) feed->markOpen(*facts.zeroSizeAt);
    lengthOpen = facts.lengthOpen;
    promisedBytes = lengthOpen ? 0 : facts.promisedBytes;
  }
  openLibrary();
  if (S_ISREG(st.st_mode) && (sfInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    // From a file, libsndfile decodes MP3 only up to its estimate of the
    // length (the file's size over the first frame's bitrate), which a VBR
    // file without a Xing header, or two files joined, outlasts; from a
    // file whose length it is not told it decodes to the end.
    sf_close(file);
    file = nullptr;
    sfInfo = {};
    mpegAsStream = true;
    openLibrary();
  }
  opened = sfInfo;
  if (S_ISREG(st.st_mode)) {
    facts = inspectHeader(fileReader(fd), static_cast<uint64_t>(st.st_size),
                          (sfInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPC2K);
    checkWhole(static_cast<uint64_t>(st.st_size));
    if (mpegAsStream) mpeg = mpegFrames(fileReader(fd), static_cast<uint64_t>(st.st_size));
    if (facts.promisedBytes > static_cast<uint64_t>(st.st_size)) {
      fail("input " + path + " is cut short: its header promises " +
           (facts.promisedBytes == UINT64_MAX ? std::string("more bytes than any file holds")
                                              : std::to_string(facts.promisedBytes) + " bytes") +
           ", the file holds " + std::to_string(st.st_size));
    }
  }
  if (lengthOpen) {
    sfInfo.frames = SF_COUNT_MAX;
  } else if (const std::optional<int64_t> held = framesHeld(facts, sfInfo)) {
    frameLimit = *held;
    sfInfo.frames = frameLimit;
  }
}

// A byte range of the input file, as libsndfile's virtual file: one link
// of a chained Ogg file, or a whole MP3 file whose length is hidden (a size
// of 0, no seek from the end), so that its decoder reads to its own end
// rather than to an estimate from the file's size.
struct SoundReader::LinkSource {
  int fd;
  uint64_t start, length, at = 0;
  bool hideLength = false;

  static sf_count_t size(void* self) {
    const LinkSource& s = *static_cast<LinkSource*>(self);
    return s.hideLength ? 0 : static_cast<sf_count_t>(s.length);
  }
  static sf_count_t seek(sf_count_t offset, int whence, void* self) {
    LinkSource& s = *static_cast<LinkSource*>(self);
    if (whence == SEEK_END && s.hideLength) return -1;
    const int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(s.at)
                         : whence == SEEK_END ? static_cast<int64_t>(s.length)
                                              : 0;
    const int64_t to = base + offset;
    if (to < 0) return -1;
    s.at = static_cast<uint64_t>(to);
    return to;
  }
  static sf_count_t read(void* to, sf_count_t count, void* self) {
    LinkSource& s = *static_cast<LinkSource*>(self);
    if (count <= 0 || s.at >= s.length) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), s.length - s.at);
    const ssize_t got = ::pread(s.fd, to, n, static_cast<off_t>(s.start + s.at));
    if (got <= 0) return 0;
    s.at += static_cast<uint64_t>(got);
    return got;
  }
  static sf_count_t tell(void* self) {
    return static_cast<sf_count_t>(static_cast<LinkSource*>(self)->at);
  }
};

const SF_VIRTUAL_IO kLinkIo{&SoundReader::LinkSource::size, &SoundReader::LinkSource::seek,
                            &SoundReader::LinkSource::read, nullptr,
                            &SoundReader::LinkSource::tell};

// An MP3 stream, as libsndfile's virtual file, read in order.
const SF_VIRTUAL_IO kHeldIo{
    [](void*) -> sf_count_t { return 0; },
    [](sf_count_t offset, int whence, void* feed) -> sf_count_t {
      return static_cast<StreamFeed*>(feed)->seekHeld(offset, whence);
    },
    [](void* to, sf_count_t count, void* feed) -> sf_count_t {
      if (count <= 0) return 0;
      return static_cast<sf_count_t>(static_cast<StreamFeed*>(feed)->readHeld(
          static_cast<unsigned char*>(to), static_cast<size_t>(count)));
    },
    nullptr, [](void* feed) -> sf_count_t { return static_cast<StreamFeed*>(feed)->tellHeld(); }};

void SoundReader::openLibrary() {
  if (fd < 0) reopen();
  int from = fd;
  if (mpegStream) {
    feed->holdFrom(id3TagsEnd(
        [this](uint64_t at, unsigned char* to, size_t n) { return feed->readAt(at, to, n); }));
  } else if (feed) {
    from = feed->start();
    if (from < 0) fail("cannot read " + path + ": " + std::strerror(errno));
  } else {
    ::lseek(fd, 0, SEEK_SET);
  }
  // A file is opened again by libsndfile through its descriptor's name in
  // /proc, so that libsndfile's probe for an SD2 resource fork beside it
  // ("._" and the file's name; for a descriptor without a name, "._" in
  // the working folder) looks where no file can be. Ours stays open and
  // ours; libsndfile never closes it.
  SF_INFO info{};
  if (raw) {
    info.format = SF_FORMAT_RAW | raw->encoding;
    info.channels = raw->channels;
    info.samplerate = raw->sampleRate;
  }
  if (mpegAsStream) {
    struct stat st {};
    ::fstat(fd, &st);
    const uint64_t start = std::min(id3TagsEnd(fileReader(fd)), static_cast<uint64_t>(st.st_size));
    linkSource = std::make_unique<LinkSource>(
        LinkSource{fd, start, static_cast<uint64_t>(st.st_size) - start, 0, true});
    file = sf_open_virtual(const_cast<SF_VIRTUAL_IO*>(&kLinkIo), SFM_READ, &info, linkSource.get());
  } else if (mpegStream) {
    file = sf_open_virtual(const_cast<SF_VIRTUAL_IO*>(&kHeldIo), SFM_READ, &info, feed.get());
  } else {
    file = feed ? sf_open_fd(from, SFM_READ, &info, SF_FALSE)
                : sf_open(("/proc/self/fd/" + std::to_string(from)).c_str(), SFM_READ, &info);
  }
  if (!file) {
    fail("input " + path + " is not an audio file this program can read (" + sf_strerror(nullptr) +
         ")" +
         (raw ? std::string()
              : "; for headerless samples give --input-format raw with --rate, --channels and "
                "--encoding"));
  }
  if (!opened.format) {
    sfInfo = info;
  } else if (info.format != opened.format || info.channels != opened.channels ||
             info.samplerate != opened.samplerate || info.frames != opened.frames) {
    fail("input " + path + " changed between its check and its render");
  }
}

SNDFILE* SoundReader::openLink(size_t index, SF_INFO& info) {
  linkSource = std::make_unique<LinkSource>(
      LinkSource{fd, links[index].first, links[index].second - links[index].first});
  info = {};
  SNDFILE* link =
      sf_open_virtual(const_cast<SF_VIRTUAL_IO*>(&kLinkIo), SFM_READ, &info, linkSource.get());
  if (!link) {
    fail("input " + path + ": link " + std::to_string(index + 2) +
         " of its chained Ogg stream cannot be read (" + sf_strerror(nullptr) + ")");
  }
  return link;
}

void SoundReader::checkWhole(uint64_t fileLength) {
  if ((sfInfo.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG) return;
  const OggLayout layout = oggLayout(fileReader(fd), fileLength);
  // A chained file: every link is rendered, one after the other, when they
  // agree in rate and channels.
  for (size_t i = 0; i < layout.linkStarts.size(); ++i) {
    const uint64_t end = i + 1 < layout.linkStarts.size() ? layout.linkStarts[i + 1] : fileLength;
    links.emplace_back(layout.linkStarts[i], end);
  }
  for (size_t i = 0; i < links.size(); ++i) {
    SF_INFO info{};
    SNDFILE* link = openLink(i, info);
    sf_close(link);
    linkSource.reset();
    if (info.channels != sfInfo.channels || info.samplerate != sfInfo.samplerate) {
      fail("input " + path + " is a chained Ogg stream whose link " + std::to_string(i + 2) +
           " holds " + std::to_string(info.channels) + " channels at " +
           std::to_string(info.samplerate) + " Hz, its first " + std::to_string(sfInfo.channels) +
           " at " + std::to_string(sfInfo.samplerate) +
           " Hz; one render takes one rate and channel count, so split it into its links");
    }
    if (lengthKnown(info) && lengthKnown(sfInfo)) sfInfo.frames += info.frames;
  }
  const std::optional<uint64_t> promised = layout.promisedBytes;
  if (!promised) return;
  if (*promised == fileLength + 1) {
    fail("input " + path + " is cut short: its Ogg stream ends without its end-of-stream page");
  }
  fail("input " + path + " is cut short: its last Ogg page needs " + std::to_string(*promised) +
       " bytes, the file holds " + std::to_string(fileLength));
}

void SoundReader::fail(const std::string& message) {
  if (file) sf_close(file);
  file = nullptr;
  feed.reset();
  if (fd >= 0) ::close(fd);
  fd = -1;
  throw ToolError(message);
}

SoundReader::~SoundReader() {
  if (file) sf_close(file);
  feed.reset();
  if (fd >= 0) ::close(fd);
}

void SoundReader::park() {
  if (feed || !file || delivered > 0) return;
  sf_close(file);
  file = nullptr;
  feed.reset();
  // A file (never a pipe or FIFO, which open once) is let go of altogether,
  // so that a batch holds no descriptor for the inputs still to come.
  if (checked && fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

void SoundReader::reopen() {
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot read input " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !checked || st.st_dev != checked->device ||
      st.st_ino != checked->inode) {
    fail("input " + path + " is not the file that was checked: it was replaced before its render");
  }
}

void SoundReader::rewind() {
  if (!canRewind()) throw ToolError("input " + path + " cannot be read twice");
  if (file) sf_close(file);
  file = nullptr;
  linkSource.reset();
  nextLink = 0;
  delivered = 0;
  ended = false;
}

SNDFILE* SoundReader::handle() {
  if (!file) openLibrary();
  return file;
}

int64_t SoundReader::read(float* frames, int64_t count) {
  if (ended) return 0;
  if (!file) openLibrary();
  const int64_t asked = frameLimit >= 0 ? std::min(count, frameLimit - delivered) : count;
  sf_count_t got = asked > 0 ? sf_readf_float(file, frames, asked) : 0;
  // The next link of a chained Ogg file where one ends.
  while (got == 0 && asked > 0 && nextLink < links.size()) {
    SF_INFO info{};
    sf_close(file);
    file = nullptr;
    file = openLink(nextLink++, info);
    got = sf_readf_float(file, frames, asked);
  }
  if (got < 0) {
    throw ToolError("reading " + path + " failed: " + sf_strerror(file));
  }
  delivered += got;
  if (got > 0 || count <= 0) return got;
  if (lengthKnown(sfInfo) && delivered < sfInfo.frames) {
    throw ToolError("input " + path + " ended after " + std::to_string(delivered) + " of the " +
                    std::to_string(sfInfo.frames) +
                    " frames its header promised (cut short, or shortened while it was read)");
  }
  if (feed && feed->bytesRead() < promisedBytes) {
    throw ToolError("input " + path + " ended after " + std::to_string(feed->bytesRead()) +
                    " of the " + std::to_string(promisedBytes) +
                    " bytes its header promised (cut short)");
  }
  // A decoder may stop at the length an information frame gives, which
  // for MP3 files joined end to end is the first one's: beyond what each
  // information frame and the coder's delay and padding (at most 4095
  // samples each, by the LAME tag) account for, audio was left unread.
  if (mpeg.frames > 0) {
    const uint64_t slack = (mpeg.infoFrames + 1) * (mpeg.samplesPerFrame + 2 * 4095);
    if (mpeg.samples > static_cast<uint64_t>(delivered) + slack) {
      throw ToolError("input " + path + " holds " + std::to_string(mpeg.frames) +
                      " MPEG frames of audio, about " + std::to_string(mpeg.samples) +
                      " samples a channel, but its decoder stopped after " +
                      std::to_string(delivered) + " (MP3 files joined end to end, the first " +
                      "giving its own length?); split it at its information frames, or join "
                      "the audio instead of the files");
    }
  }
  if (mpegStream && feed && feed->mpegFramesFollow()) {
    throw ToolError("input " + path + " goes on with MPEG frames of audio after the " +
                    std::to_string(delivered) +
                    " samples a channel its decoder stopped at (MP3 files joined end to end, the "
                    "first giving its own length?); join the audio instead of the files, or give "
                    "each file as an input of its own");
  }
  if (const size_t later = feed ? feed->oggLaterLinks() : 0) {
    throw ToolError("input " + path + " is a chained Ogg stream of " + std::to_string(later + 1) +
                    " links, of which only the first can be read through a pipe; read it from "
                    "a file, where every link is rendered");
  }
  if (feed && !feed->oggWhole()) {
    throw ToolError("input " + path +
                    " is cut short: its Ogg stream ends without its end-of-stream page");
  }
  if (feed && lengthOpen && feed->goesOn()) {
    // A WAV stream of open length stops in libsndfile where its 32-bit
    // size would (2 or 4 GiB); samples with no header of their own read on
    // as raw audio from that byte to the stream's end.
    if (!rawOnward && readsOnAsRaw(sfInfo.format)) {
      SF_INFO raw{};
      raw.format = SF_FORMAT_RAW | (sfInfo.format & (SF_FORMAT_SUBMASK | SF_FORMAT_ENDMASK));
      if ((raw.format & SF_FORMAT_ENDMASK) == 0) raw.format |= SF_ENDIAN_LITTLE;
      raw.channels = sfInfo.channels;
      raw.samplerate = sfInfo.samplerate;
      sf_close(file);
      file = sf_open_fd(feed->libraryEnd(), SFM_READ, &raw, SF_FALSE);
      if (!file)
        fail("cannot read " + path + " on past its header's size: " + sf_strerror(nullptr));
      rawOnward = true;
      return read(frames, count);
    }
    throw ToolError("input " + path + " goes on past the " + std::to_string(delivered) +
                    " frames its header can describe; send it as AU, W64 or a file");
  }
  // Read to its end and whole: a file's descriptor is let go of at once,
  // so that a batch holds none for the inputs it has rendered.
  if (checked) {
    sf_close(file);
    file = nullptr;
    feed.reset();
    if (fd >= 0) ::close(fd);
    fd = -1;
    ended = true;
  }
  return got;
}

}  // namespace twcli
