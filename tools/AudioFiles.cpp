/*
 * Picks the container and encoding for an audio file, reads audio through libsndfile, and writes
 * it to standard output or through a temporary file renamed over the target. Format names resolve
 * against two tables, and chooseOutputFormat() combines request, path and input format into one
 * libsndfile format word, probing candidates with formatFits(). SoundReader compares a regular
 * file's declared size with its real one before handing out frames. AtomicSoundWriter takes frames
 * in write(); commit() then closes, syncs and renames, and without it the destructor discards the
 * temporary file. Named temporaries sit in a fixed registry shared with the signal handler, which
 * unlinks them.
 */
#include "tools/AudioFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "tools/ToolError.h"

namespace twcli {

namespace fs = std::filesystem;

namespace {

// One encoding the user can ask for by name. The name is matched in lower case by
// parseFormatRequest(), so it must be lower case here too.
struct EncodingName {
  const char* name;
  int encoding;
  const char* description;
};

// parseFormatRequest(), formatNamesHelp() and encodingDescription() all read this table, so a new
// row is accepted, listed and described without further changes.
constexpr EncodingName kEncodings[] = {
    {"pcm8", SF_FORMAT_PCM_S8, "8-bit PCM"},    {"pcm16", SF_FORMAT_PCM_16, "16-bit PCM"},
    {"pcm24", SF_FORMAT_PCM_24, "24-bit PCM"},  {"pcm32", SF_FORMAT_PCM_32, "32-bit PCM"},
    {"float", SF_FORMAT_FLOAT, "32-bit float"}, {"double", SF_FORMAT_DOUBLE, "64-bit float"},
    {"ulaw", SF_FORMAT_ULAW, "u-law"},          {"alaw", SF_FORMAT_ALAW, "A-law"},
    {"vorbis", SF_FORMAT_VORBIS, "Vorbis"},     {"opus", SF_FORMAT_OPUS, "Opus"},
};

// Ties a lower-case extension, without its dot, to a container. Several extensions may share one
// container, as "ogg" and "opus" do with different implied encodings.
struct ContainerName {
  std::string extension;
  int container;
  int encoding;  // implied by the extension, or 0
};

// libsndfile's own list of containers with their extensions, plus the
// common spellings it does not list.
const std::vector<ContainerName>& containers() {
  static const std::vector<ContainerName> list = [] {
    // These rows come before libsndfile's own, so for a shared extension they win and keep their
    // implied encoding. The order also matters to extensionFor(), which returns the first row of a
    // container that is not one of the aliases it skips.
    std::vector<ContainerName> names = {{"aif", SF_FORMAT_AIFF, 0},
                                        {"aifc", SF_FORMAT_AIFF, 0},
                                        {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
                                        {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
                                        {"snd", SF_FORMAT_AU, 0},
                                        {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III}};
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO info{};
      info.format = i;
      // For this command the format field carries the index on the way in and the format word on
      // the way out; an index the library rejects is skipped.
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
      if (!info.extension) continue;
      const std::string ext = info.extension;
      // The first container listed for an extension wins (WAV before WAVEX).
      const bool known = std::any_of(names.begin(), names.end(),
                                     [&](const ContainerName& n) { return n.extension == ext; });
      if (!known) names.push_back({ext, info.format & SF_FORMAT_TYPEMASK, 0});
    }
    return names;
  }();
  return list;
}

std::string lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 0x7f can have.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool mpegEncoding(int encoding) {
  return encoding == SF_FORMAT_MPEG_LAYER_I || encoding == SF_FORMAT_MPEG_LAYER_II ||
         encoding == SF_FORMAT_MPEG_LAYER_III;
}

// Tells whether the combined container and encoding can be written with this channel count and
// rate. The coder rates are tested first, so Opus at 44100 Hz is refused here and at 48000 Hz goes
// on to sf_format_check.
bool formatFits(int format, int channels, int sampleRate) {
  // The coders' own rate limits, which sf_format_check does not know (and
  // a failed open of the MPEG coder leaks its state).
  static constexpr int kMpegRates[] = {8000,  11025, 12000, 16000, 22050,
                                       24000, 32000, 44100, 48000};
  static constexpr int kOpusRates[] = {8000, 12000, 16000, 24000, 48000};
  const int encoding = format & SF_FORMAT_SUBMASK;
  if (mpegEncoding(encoding) &&
      std::find(std::begin(kMpegRates), std::end(kMpegRates), sampleRate) == std::end(kMpegRates)) {
    return false;
  }
  if (encoding == SF_FORMAT_OPUS &&
      std::find(std::begin(kOpusRates), std::end(kOpusRates), sampleRate) == std::end(kOpusRates)) {
    return false;
  }
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  return sf_format_check(&info) != 0;
}

// Encodings whose samples are not integers on a fixed grid: never clipped,
// and rendered into a container that lacks them as float where it can.
bool floatLike(int encoding) {
  return encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE ||
         encoding == SF_FORMAT_VORBIS || encoding == SF_FORMAT_OPUS || mpegEncoding(encoding);
}

std::string encodingDescription(int encoding) {
  for (const auto& e : kEncodings) {
    if (e.encoding == encoding) return e.description;
  }
  // Unsigned 8-bit has no row in kEncodings, since it cannot be asked for by name;
  // chooseOutputFormat() substitutes it for pcm8 where the container needs it, so it is described
  // the same way.
  if (encoding == SF_FORMAT_PCM_U8) return "8-bit PCM";
  if (encoding == SF_FORMAT_MPEG_LAYER_III) return "MPEG Layer III";
  SF_FORMAT_INFO info{};
  info.format = encoding;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) {
    return info.name;
  }
  return "encoding " + std::to_string(encoding);
}

// The temporary files being written, for the signal handler. Fixed slots,
// so the handler touches nothing but plain memory and unlink().
constexpr int kTempSlots = 256;
// The slot returned by registerTemporary() is the index into both arrays. Whoever claims a slot
// owns its path until unregisterTemporary() sets the state back to 0.
char gTempPaths[kTempSlots][4096];
std::atomic<int> gTempState[kTempSlots];  // 0 free, 1 claimed, 2 path ready

int registerTemporary(const std::string& path) {
  // The path must leave room for its terminating zero: 4095 characters fit, 4096 do not. A result
  // of -1, also given when all slots are taken, means the file is not covered by the signal
  // handler; callers carry on regardless.
  if (path.size() >= sizeof gTempPaths[0]) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    int expected = 0;
    // The exchange from 0 to 1 lets one thread win a slot when several register at once; the
    // losers move on to the next.
    if (gTempState[i].compare_exchange_strong(expected, 1)) {
      std::memcpy(gTempPaths[i], path.c_str(), path.size() + 1);
      // State 2 is published after the whole path is copied, so a handler that interrupts the copy
      // sees 1 and leaves the half-written path alone.
      gTempState[i].store(2);
      return i;
    }
  }
  return -1;
}

void unregisterTemporary(int slot) {
  // Accepts -1, so callers can pass a slot that was never obtained. The path bytes stay behind,
  // but state 0 makes the handler ignore them.
  if (slot >= 0) gTempState[slot].store(0);
}

// Runs in signal context, where allocating or locking could deadlock; hence the fixed arrays and
// the direct unlink(). The signal is raised again so that the parent process sees the program
// ended by it and not by a normal exit.
void onSignal(int signal) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (gTempState[i].load() == 2) ::unlink(gTempPaths[i]);
  }
  // The default action, once this handler returns and unblocks the signal.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Reads little- or big-endian integers from a header buffer.
uint64_t bytesLE(const unsigned char* p, int n) {
  // The highest byte is taken first, from the end of the field: the bytes 10 27 (hex) give 0x2710,
  // or 10000. bytesBE() reads the same two as 0x1027, or 4135. n may be at most 8.
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint64_t bytesBE(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Where the audio data ends by the header's word, for the containers whose
// header states the data size (WAV, WAVEX, RF64, W64, AIFF, AU). Empty when
// the container states none or says "unknown" (0 or all ones, as streams
// write it).
std::optional<uint64_t> declaredAudioEnd(int fd) {
  unsigned char head[4096];
  // pread leaves the file offset where it is, which matters because libsndfile reads through the
  // same descriptor. Chunks are looked for in these first 4096 bytes; if the audio chunk starts
  // later, the result is empty and no check is made.
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got < 12) return std::nullopt;
  const size_t n = static_cast<size_t>(got);
  if (std::memcmp(head, ".snd", 4) == 0 && n >= 12) {
    const uint64_t offset = bytesBE(head + 4, 4), size = bytesBE(head + 8, 4);
    if (size == 0 || size == 0xffffffffu) return std::nullopt;
    // AU states where the data starts as well as its size: offset 24 and size 1000 give an end of
    // 1024.
    return offset + size;
  }
  const bool riff = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  if (riff || rf64) {
    uint64_t rf64Data = 0;
    // Walks the chunks after the 12-byte file header, each with a 4-byte name and a 4-byte size.
    // With a 16-byte "fmt " chunk at 12, the next chunk is at 12 + 8 + 16 = 36; a data chunk there
    // of 1000 bytes ends at 36 + 8 + 1000 = 1044.
    for (size_t at = 12; at + 8 <= n;) {
      const uint64_t size = bytesLE(head + at + 4, 4);
      if (rf64 && std::memcmp(head + at, "ds64", 4) == 0 && at + 8 + 24 <= n) {
        // The ds64 chunk holds the 64-bit file size first and the data size in the 8 bytes after
        // it. It has to come before the data chunk, whose own size field then holds all ones as a
        // pointer to it.
        rf64Data = bytesLE(head + at + 8 + 8, 8);
      }
      if (std::memcmp(head + at, "data", 4) == 0) {
        const uint64_t data = rf64 && size == 0xffffffffu ? rf64Data : size;
        if (data == 0 || (!rf64 && data == 0xffffffffu)) return std::nullopt;
        return at + 8 + data;
      }
      // Chunks are padded to an even length that their size does not count: a size of 5 advances
      // by 8 + 5 + 1 = 14.
      at += 8 + size + (size & 1);
    }
    return std::nullopt;
  }
  if (std::memcmp(head, "FORM", 4) == 0 &&
      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0)) {
    // Same walk as for WAV, but AIFF sizes are big-endian and the audio chunk is named SSND.
    for (size_t at = 12; at + 8 <= n;) {
      const uint64_t size = bytesBE(head + at + 4, 4);
      if (std::memcmp(head + at, "SSND", 4) == 0) {
        if (size == 0 || size == 0xffffffffu) return std::nullopt;
        return at + 8 + size;
      }
      at += 8 + size + (size & 1);
    }
    return std::nullopt;
  }
  // W64: 16-byte GUIDs with 64-bit sizes that include the 24-byte header.
  static constexpr unsigned char kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2e, 0x91, 0xcf, 0x11,
                                                 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};
  static constexpr unsigned char kW64Data[16] = {'d',  'a',  't',  'a',  0xf3, 0xac, 0xd3, 0x11,
                                                 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
  // The first chunk starts at 40, after a 16-byte GUID, an 8-byte size and a second 16-byte GUID.
  if (n >= 40 && std::memcmp(head, kW64Riff, 16) == 0) {
    for (size_t at = 40; at + 24 <= n;) {
      const uint64_t size = bytesLE(head + at + 16, 8);
      if (std::memcmp(head + at, kW64Data, 16) == 0) {
        // The size includes the chunk's own 24-byte header, so 24 means no audio, and the end is
        // at + size with nothing added for the header.
        if (size <= 24) return std::nullopt;
        return at + size;
      }
      if (size < 24) return std::nullopt;
      at += static_cast<size_t>(std::min<uint64_t>(size + ((8 - size % 8) % 8), SIZE_MAX / 2));
    }
  }
  return std::nullopt;
}

// The umask can be read only by setting it, so for a moment it is 0 for the whole process, and a
// file another thread creates then would get wider permissions. Doing this once and keeping the
// result limits that to the first call; later changes of the umask are not noticed.
mode_t processUmask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

// Splits the option at its colons and looks each part up, containers first. "wav:pcm24" gives the
// WAV container from the first part and the 24-bit encoding from the second. An unknown part
// throws UsageError.
FormatRequest parseFormatRequest(const std::string& option) {
  FormatRequest request;
  size_t start = 0;
  const std::string text = lower(option);
  while (start <= text.size()) {
    const size_t colon = text.find(':', start);
    const std::string part =
        text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    bool matched = false;
    for (const auto& c : containers()) {
      // Only the first container name counts; after it a part can match encodings alone. That is
      // how "ogg:opus" works: "ogg" sets Ogg with Vorbis, and "opus", no longer tried as a
      // container, replaces the encoding with Opus.
      if (c.extension == part && !request.container) {
        request.container = c.container;
        // An implied encoding never overrides one already named: "vorbis:opus" sets Vorbis, then
        // takes the Ogg container from "opus" and keeps Vorbis.
        if (c.encoding && !request.encoding) request.encoding = c.encoding;
        matched = true;
        break;
      }
    }
    if (!matched) {
      for (const auto& e : kEncodings) {
        if (part == e.name) {
          request.encoding = e.encoding;
          matched = true;
          break;
        }
      }
    }
    if (!matched) {
      throw UsageError("unknown format '" + part + "' in --format " + option +
                       " (known: " + formatNamesHelp() + ")");
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return request;
}

// Built from the same tables that parseFormatRequest() searches, containers before the semicolon
// and encodings after it, so the help lists what is accepted.
std::string formatNamesHelp() {
  std::string text;
  for (const auto& c : containers()) text += (text.empty() ? "" : " ") + c.extension;
  text += ";";
  for (const auto& e : kEncodings) text += std::string(" ") + e.name;
  return text;
}

FormatRequest formatForExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  if (ext.empty()) return {};
  // extension() includes the dot, which is dropped: "Take.WAV" is looked up as "wav". A path with
  // no extension, or an unknown one, yields an empty request, and chooseOutputFormat() then falls
  // back on the input's container.
  ext = lower(ext.substr(1));
  for (const auto& c : containers()) {
    if (c.extension == ext) return {c.container, c.encoding};
  }
  return {};
}

// The reverse of formatForExtension(), without the dot. An Ogg container gives "ogg", not "opus",
// because the container alone does not tell the encoding.
std::string extensionFor(int container) {
  for (const auto& c : containers()) {
    // Skip the aliases listed first.
    if (c.container == container && c.extension != "aif" && c.extension != "aifc" &&
        c.extension != "opus" && c.extension != "snd")
      return c.extension;
  }
  return "audio";
}

namespace {

// "WAV (Microsoft)" and the like: the first word is enough.
std::string containerName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name) {
    return "audio";
  }
  const std::string name = info.name;
  return name.substr(0, name.find(' '));
}

}  // namespace

std::string describeFormat(int format) {
  return containerName(format) + ", " + encodingDescription(format & SF_FORMAT_SUBMASK);
}

// Decides the container first, then the encoding. An encoding that was asked for is written or
// refused with ToolError; one merely carried over from the input may be replaced by a near one,
// and the note then tells the user.
OutputFormat chooseOutputFormat(int inputFormat, const FormatRequest& request,
                                const std::string& outputPath, int channels, int sampleRate) {
  const FormatRequest byName = formatForExtension(outputPath);
  const int inputContainer = inputFormat & SF_FORMAT_TYPEMASK;
  const int inputEncoding = inputFormat & SF_FORMAT_SUBMASK;
  // An explicit request beats the file name, and the file name beats the input.
  const int container = request.container  ? request.container
                        : byName.container ? byName.container
                                           : inputContainer;
  // The extension's implied encoding counts only when its container was the one chosen. With "wav"
  // requested for out.ogg, Vorbis is not taken as asked for, and the input's encoding is tried in
  // WAV.
  const int asked =
      request.encoding ? request.encoding : (byName.container == container ? byName.encoding : 0);

  if (asked) {
    if (formatFits(container | asked, channels, sampleRate)) return {container | asked, {}};
    // pcm8 means signed samples in the table, but WAV stores 8-bit audio unsigned, so the unsigned
    // form is tried before giving up.
    if (asked == SF_FORMAT_PCM_S8 && formatFits(container | SF_FORMAT_PCM_U8, channels, sampleRate))
      return {container | SF_FORMAT_PCM_U8, {}};
    throw ToolError("cannot write " + encodingDescription(asked) + " into " +
                    containerName(container) + " at " + std::to_string(sampleRate) + " Hz");
  }

  // MPEG audio only in its own container: libsndfile accepts the pair for
  // WAV but cannot write it.
  std::vector<int> candidates;
  if (!mpegEncoding(inputEncoding) || container == SF_FORMAT_MPEG) {
    candidates.push_back(inputEncoding);
  }
  // The input's own encoding was queued first; these are the substitutes in order of preference. A
  // 32-bit float input written to FLAC fails as float, fits as 24-bit PCM, and gets the note "FLAC
  // cannot hold 32-bit float; writing 24-bit PCM".
  if (floatLike(inputEncoding)) {
    candidates.insert(candidates.end(), {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16});
  } else {
    candidates.insert(candidates.end(), {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT});
  }
  // The lossy coders come last, for containers such as Ogg that take none of the PCM or float
  // encodings above.
  candidates.insert(candidates.end(), {SF_FORMAT_VORBIS, SF_FORMAT_OPUS, SF_FORMAT_MPEG_LAYER_III});
  for (int encoding : candidates) {
    if (formatFits(container | encoding, channels, sampleRate)) {
      OutputFormat out{container | encoding, {}};
      if (encoding != inputEncoding) {
        out.note = containerName(container) + " cannot hold " + encodingDescription(inputEncoding) +
                   "; writing " + encodingDescription(encoding);
      }
      return out;
    }
  }
  throw ToolError("no encoding of " + containerName(container) + " fits " +
                  std::to_string(channels) + " channels at " + std::to_string(sampleRate) + " Hz");
}

// The lossy coders are clipped too: their encoders are not made for
// samples beyond full scale, and the MPEG one aborts on some (infinities).
bool clipsOnWrite(int format) {
  // Not the opposite of floatLike(): Vorbis, Opus and MPEG count as float-like when an encoding is
  // chosen, yet are clipped when written.
  const int encoding = format & SF_FORMAT_SUBMASK;
  return encoding != SF_FORMAT_FLOAT && encoding != SF_FORMAT_DOUBLE;
}

namespace {
// The 32-bit size fields of WAV, AIFF and AU.
constexpr uint64_t kWavLimit = (uint64_t{1} << 32) - 1;
}  // namespace

// A pipe cannot be sought back into, so a header whose sizes are filled in at the end could not be
// completed. WAV and AIFF are among those refused.
bool writableToPipe(int container) {
  return container == SF_FORMAT_AU || container == SF_FORMAT_RAW || container == SF_FORMAT_FLAC ||
         container == SF_FORMAT_MPEG || container == SF_FORMAT_OGG;
}

// The largest file size write() allows for the container, in bytes; 0 means that it checks none.
uint64_t containerSizeLimit(int container) {
  switch (container) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
      return kWavLimit;
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
    case SF_FORMAT_CAF:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
    case SF_FORMAT_RAW:
      return 0;
    default:  // 32-bit signed sizes, or smaller ones the library checks itself
      return (uint64_t{1} << 31) - 1;
  }
}

namespace {

// Bytes per sample, or an upper bound of them for the compressed encodings.
uint64_t sampleBytes(int encoding) {
  switch (encoding) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 1;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    case SF_FORMAT_DOUBLE:
      return 8;
    default:
      return 2;
  }
}

}  // namespace

// Deliberately generous: 64 KiB is added for header and tags. One second of stereo 16-bit audio at
// 44100 Hz gives 44100 * 4 + 65536 = 241936. A negative frame count is taken as 0, and channels
// must be positive because the overflow test divides by the frame size.
uint64_t estimatedFileBytes(int format, int channels, int64_t frames) {
  constexpr uint64_t kHeaderAndTags = 1 << 16;
  const uint64_t n = frames > 0 ? static_cast<uint64_t>(frames) : 0;
  const uint64_t perFrame =
      sampleBytes(format & SF_FORMAT_SUBMASK) * static_cast<uint64_t>(channels);
  // Tested by division before multiplying, so the product cannot wrap to a small number that would
  // pass a limit check; the result saturates instead.
  if (n > (UINT64_MAX - kHeaderAndTags) / perFrame) return UINT64_MAX;
  return n * perFrame + kHeaderAndTags;
}

SoundReader::SoundReader(const std::string& filePath) : path(filePath) {
  struct stat st {};
  if (path == kStdio) {
    // A duplicate, so that closing the reader's descriptor leaves the process's standard input
    // open.
    fd = ::dup(STDIN_FILENO);
    if (fd < 0) throw ToolError("cannot read standard input: " + std::string(std::strerror(errno)));
    path = "standard input";
    ::fstat(fd, &st);
  } else {
    if (::stat(path.c_str(), &st) != 0) {
      throw ToolError("input " + path + ": " + std::strerror(errno));
    }
    // Checked before opening, because open() with O_RDONLY succeeds on a folder and the failure
    // would surface later as an unreadable audio file.
    if (S_ISDIR(st.st_mode)) throw ToolError("input " + path + " is a folder, not an audio file");
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError("cannot read input " + path + ": " + std::strerror(errno));
  }
  // The descriptor stays ours: libsndfile never closes it.
  file = sf_open_fd(fd, SFM_READ, &sfInfo, SF_FALSE);
  if (!file) {
    ::close(fd);
    throw ToolError("input " + path + " is not an audio file this program can read (" +
                    sf_strerror(nullptr) + ")");
  }
  // libsndfile quietly shortens what it reports to what the file holds, so
  // a file cut short is caught here, before anything is rendered.
  if (S_ISREG(st.st_mode)) {
    // A pipe has no size to compare with, so only regular files are checked. A header promising an
    // end at 1044 in a file of 1000 bytes is refused; a file longer than promised passes, as other
    // chunks may follow the audio.
    const std::optional<uint64_t> end = declaredAudioEnd(fd);
    if (end && *end > static_cast<uint64_t>(st.st_size)) {
      // A constructor that throws does not run the destructor, so both handles are released by
      // hand. libsndfile goes first, while its descriptor is still open.
      sf_close(file);
      file = nullptr;
      ::close(fd);
      fd = -1;
      throw ToolError("input " + path + " is cut short: its header promises " +
                      std::to_string(*end) + " bytes, the file holds " +
                      std::to_string(st.st_size));
    }
  }
}

SoundReader::~SoundReader() {
  if (file) sf_close(file);
  if (fd >= 0) ::close(fd);
}

// Fills frames, which must have room for count times the channel number of floats, and returns the
// frames read, 0 at the end. Fewer than count is no error by itself.
int64_t SoundReader::read(float* frames, int64_t count) {
  const sf_count_t got = sf_readf_float(file, frames, count);
  if (got < 0) {
    throw ToolError("reading " + path + " failed: " + sf_strerror(file));
  }
  delivered += got;
  // The shortfall is judged only when nothing more comes, against the running total: 900 frames
  // delivered of 1000 promised throws here instead of looking like a normal end.
  if (got == 0 && count > 0 && lengthKnown(sfInfo) && delivered < sfInfo.frames) {
    throw ToolError("input " + path + " ended after " + std::to_string(delivered) + " of the " +
                    std::to_string(sfInfo.frames) +
                    " frames its header promised (cut short, or shortened while it was read)");
  }
  return got;
}

namespace {

// A hidden name in the folder, short whatever the target's name, so it fits
// wherever the target fits.
std::string temporaryName(const std::string& folder) {
  // One generator per thread, so concurrent writers need no lock. Names may still collide; both
  // callers detect that through EEXIST and draw another.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tarnwhistle-";
  for (int i = 0; i < 8; ++i) name += kChars[random() % (sizeof kChars - 1)];
  return (fs::path(folder) / name).string();
}

}  // namespace

AtomicSoundWriter::AtomicSoundWriter(const std::string& finalPath, int fileFormat, int numChannels,
                                     int sampleRate, int64_t expectedFrames, bool anonymous)
    : target(finalPath),
      channels(numChannels),
      clip(clipsOnWrite(fileFormat)),
      limit(containerSizeLimit(fileFormat & SF_FORMAT_TYPEMASK)),
      format(fileFormat) {
  // openFormat is what libsndfile is told to write and may become RF64 below, while format keeps
  // what the caller chose, for messages and size estimates.
  int openFormat = format;
  if (target == kStdio) {
    toStdout = true;
    target = "standard output";
    // A duplicate, so that commit() can close it and see a write error while descriptor 1 stays
    // open.
    fd = ::dup(STDOUT_FILENO);
    if (fd < 0)
      throw ToolError("cannot write standard output: " + std::string(std::strerror(errno)));
  } else {
    const fs::path finalFile(finalPath);
    // The temporary file must be in the target's folder because rename() cannot cross file
    // systems. A bare "out.wav" has no parent path, and "." stands in for it.
    folder = finalFile.has_parent_path() ? finalFile.parent_path().string() : std::string(".");
    // The finished file gets the permissions of the one it replaces, or the
    // usual ones for a new file.
    struct stat st {};
    // With a umask of 022 a new file gets 0666 less 022 = 0644, while replacing a file of mode
    // 0600 keeps 0600.
    const mode_t mode =
        ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~processUmask());
    // An anonymous file first: nothing is left of it however the program
    // ends. It needs /proc to be linked into place later.
    fd = anonymous ? ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
    if (fd >= 0 && ::access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) != 0) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) {
      for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryName(folder);
        fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // O_EXCL makes an existing name fail with EEXIST, which is worth another try; an error
        // such as a missing folder would repeat, so the loop stops.
        if (fd < 0 && errno != EEXIST) break;
      }
      if (fd < 0) {
        temporary.clear();
        throw ToolError("cannot create a file in " + folder + ": " + std::strerror(errno));
      }
      slot = registerTemporary(temporary);
    }
    ::fchmod(fd, mode);
    // WAV that may not fit in 4 GiB becomes RF64, whose sizes do not wrap.
    const bool mayOutgrowWav =
        expectedFrames < 0 || estimatedFileBytes(format, channels, expectedFrames) > kWavLimit;
    // A negative frame count means the length is unknown and counts as too long. For stereo float
    // at 8 bytes a frame, the estimate passes the limit from 536,862,720 frames on.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && mayOutgrowWav &&
        formatFits(SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK), channels, sampleRate)) {
      openFormat = SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK);
      // RF64 has 64-bit sizes, so the WAV limit set by the initializer must go, or write() would
      // still refuse at 4 GiB.
      limit = 0;
    }
  }
  SF_INFO info{};
  info.format = openFormat;
  info.channels = channels;
  info.samplerate = sampleRate;
  file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file) {
    // The message is copied before the cleanup, which is done by hand because the destructor does
    // not run after a throwing constructor.
    const std::string why = sf_strerror(nullptr);
    ::close(fd);
    fd = -1;
    if (!temporary.empty()) ::unlink(temporary.c_str());
    unregisterTemporary(slot);
    slot = -1;
    temporary.clear();
    throw ToolError("cannot write " + describeFormat(format) + " to " + target + ": " + why);
  }
  if ((openFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) {
    // Lets libsndfile turn the file back into plain WAV on closing if it stayed small enough, so
    // RF64 remains only where it was needed.
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  }
  // The fixed allowance cancels out, leaving the bytes of one frame: for stereo 24-bit, 65542 -
  // 65536 = 6.
  bytesPerFrame = estimatedFileBytes(format, channels, 1) - estimatedFileBytes(format, channels, 0);
  // No PEAK chunk: it carries a time stamp, and the same render should give
  // the same bytes.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // libsndfile's own clipping as well, so no conversion can ever wrap.
  if (clip) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// After a successful commit() the handles and the name are already cleared and nothing is left to
// do. Otherwise the file is dropped: an anonymous one vanishes with its descriptor, a named one is
// unlinked. sf_close comes first because it may still write through fd.
AtomicSoundWriter::~AtomicSoundWriter() {
  if (file) sf_close(file);
  if (fd >= 0) ::close(fd);
  if (!temporary.empty()) ::unlink(temporary.c_str());
  unregisterTemporary(slot);
}

// Copies the tags that from has and skips the missing ones. The result of sf_set_string is not
// checked, so a tag the container cannot take does not stop the render.
void AtomicSoundWriter::copyTags(SNDFILE* from) {
  for (int tag = SF_STR_FIRST; tag <= SF_STR_LAST; ++tag) {
    if (const char* text = sf_get_string(from, tag)) sf_set_string(file, tag, text);
  }
}

// Takes count interleaved frames. The size test covers this block before any of it is written; for
// stereo 16-bit AIFF it allows 1,073,725,439 frames in total, since 65536 bytes are held back for
// header and tags.
void AtomicSoundWriter::write(const float* frames, int64_t count) {
  // A container whose size fields would wrap is refused before its limit,
  // never written past it.
  if (limit && estimatedFileBytes(format, channels, written + count) > limit) {
    throw ToolError("writing " + target + " failed: the file would outgrow the " +
                    std::to_string(limit) + " bytes " +
                    describeFormat(format).substr(0, describeFormat(format).find(',')) +
                    " can hold; write WAV, W64 or CAF");
  }
  const float* data = frames;
  if (clip) {
    // The caller's buffer is const, so clipping works on a copy. It counts samples, not frames:
    // the stereo frame 1.5, -0.2 becomes 1.0, -0.2 and adds one to clipped.
    const size_t n = static_cast<size_t>(count) * static_cast<size_t>(channels);
    scratch.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const float x = frames[i];
      if (x > 1.0f) {
        scratch[i] = 1.0f;
        ++clipped;
      } else if (x < -1.0f) {
        scratch[i] = -1.0f;
        // NaN fails both comparisons above and needs its own test; it becomes silence and is
        // counted as clipped too. Infinities are already caught by the comparisons.
        ++clipped;
      } else if (std::isnan(x)) {
        scratch[i] = 0.0f;
        ++clipped;
      } else {
        scratch[i] = x;
      }
    }
    data = scratch.data();
  }
  if (sf_writef_float(file, data, count) != count) {
    throw ToolError("writing " + target + " failed: " + sf_strerror(file));
  }
  written += count;
}

// Gives the finished file its target name in one rename(), so a reader sees the old file or the
// whole new one. Needs fd still open when the file is anonymous. If it throws, a name already
// given stays in temporary for the destructor to unlink.
void AtomicSoundWriter::linkIntoPlace() {
  if (temporary.empty()) {
    // Give the anonymous file a hidden name, then rename it over the
    // target: linkat cannot replace an existing file.
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = temporaryName(folder);
      // Registered before linkat() creates the name, so that a signal arriving just after the link
      // still finds the path to remove.
      slot = registerTemporary(name);
      // The /proc entry is a symbolic link to the open file; AT_SYMLINK_FOLLOW makes the new name
      // refer to the file itself and not to that link.
      if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary = name;
        break;
      }
      // Saved at once, because later calls may overwrite errno before it is tested and reported.
      const int error = errno;
      unregisterTemporary(slot);
      slot = -1;
      if (error != EEXIST) {
        throw ToolError("cannot put the finished file in " + folder + ": " + std::strerror(error));
      }
    }
    if (temporary.empty()) throw ToolError("cannot put the finished file in " + folder);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    throw ToolError("cannot move the finished file to " + target + ": " + std::strerror(errno));
  }
  // The temporary name no longer exists after the rename; clearing it keeps the destructor from
  // unlinking a path that is not this writer's any more.
  temporary.clear();
  unregisterTemporary(slot);
  slot = -1;
}

// Call it once, after the last write(). The order matters: sf_close completes the header, fsync
// brings the data to disk, and only then does the file take the target's name, so a failure in
// either leaves an existing target as it was.
void AtomicSoundWriter::commit() {
  const int error = sf_close(file);
  // Cleared before the error is thrown, so that the destructor does not close the same handle
  // again.
  file = nullptr;
  if (error != 0) {
    throw ToolError("writing " + target + " failed: " + sf_error_number(error));
  }
  if (toStdout) {
    const bool closed = ::close(fd) == 0;
    // Reset even if close() failed: the descriptor must not be closed a second time, when its
    // number may already belong to another file.
    fd = -1;
    if (!closed) throw ToolError("writing " + target + " failed: " + std::strerror(errno));
    return;
  }
  if (::fsync(fd) != 0) {
    throw ToolError("writing " + target + " failed: " + std::strerror(errno));
  }
  // Comes before the close, since an anonymous file can be linked only through its open
  // descriptor.
  linkIntoPlace();
  const bool closed = ::close(fd) == 0;
  fd = -1;
  if (!closed) throw ToolError("writing " + target + " failed: " + std::strerror(errno));
}

void removeTemporaryFilesOnSignals() {
  // Reads the umask now, so that later writers use the stored value and do not switch it to 0
  // while other threads may be creating files. Best called at startup, before there are any.
  processUmask();
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
                     SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL}) {
    // With SIGPIPE handled this way, writing to a pipe whose reader has gone ends the program
    // instead of returning an error to the writer.
    std::signal(signal, &onSignal);
  }
#if !defined(__SANITIZE_ADDRESS__)
  // The crash signals too, where no sanitizer wants them for its reports.
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) {
    std::signal(signal, &onSignal);
  }
#endif
}

}  // namespace twcli
