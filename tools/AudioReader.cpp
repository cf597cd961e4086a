#include "tools/AudioReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

  // After libsndfile has read to its end of the stream: whether the input
  // went on past it. Waits for the input's end.
  bool goesOn() {
    char byte = 0;
    ssize_t n;
    do {
      n = ::recv(sockets[0], &byte, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0;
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
  bool inputEnded = false;          // the feeder read the input's end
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
    if (facts.zeroSizeAt) feed->markOpen(*facts.zeroSizeAt);
    lengthOpen = facts.lengthOpen;
    promisedBytes = lengthOpen ? 0 : facts.promisedBytes;
  }
  openLibrary();
  opened = sfInfo;
  if (S_ISREG(st.st_mode)) {
    facts = inspectHeader(fileReader(fd), static_cast<uint64_t>(st.st_size));
    checkWhole(static_cast<uint64_t>(st.st_size));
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

void SoundReader::openLibrary() {
  int from = fd;
  if (feed) {
    from = feed->start();
    if (from < 0) fail("cannot read " + path + ": " + std::strerror(errno));
  } else {
    ::lseek(fd, 0, SEEK_SET);
  }
  // The descriptor stays ours: libsndfile never closes it.
  SF_INFO info{};
  if (raw) {
    info.format = SF_FORMAT_RAW | raw->encoding;
    info.channels = raw->channels;
    info.samplerate = raw->sampleRate;
  }
  file = sf_open_fd(from, SFM_READ, &info, SF_FALSE);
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

void SoundReader::checkWhole(uint64_t fileLength) {
  if ((sfInfo.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG) return;
  const std::optional<uint64_t> promised = oggPromisedBytes(fileReader(fd), fileLength);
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
}

void SoundReader::rewind() {
  if (!canRewind()) throw ToolError("input " + path + " cannot be read twice");
  if (file) sf_close(file);
  file = nullptr;
  delivered = 0;
}

SNDFILE* SoundReader::handle() {
  if (!file) openLibrary();
  return file;
}

int64_t SoundReader::read(float* frames, int64_t count) {
  if (!file) openLibrary();
  const int64_t asked = frameLimit >= 0 ? std::min(count, frameLimit - delivered) : count;
  const sf_count_t got = asked > 0 ? sf_readf_float(file, frames, asked) : 0;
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
  if (feed && !feed->oggWhole()) {
    throw ToolError("input " + path +
                    " is cut short: its Ogg stream ends without its end-of-stream page");
  }
  if (feed && lengthOpen && feed->goesOn()) {
    throw ToolError("input " + path + " goes on past the " + std::to_string(delivered) +
                    " frames its header can describe; send it as AU, W64 or a file");
  }
  return got;
}

}  // namespace twcli
