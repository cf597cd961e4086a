#include "tools/AudioFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "tools/ToolError.h"

namespace twcli {

namespace fs = std::filesystem;

namespace {

struct EncodingName {
  const char* name;
  int encoding;
  const char* description;
};

constexpr EncodingName kEncodings[] = {
    {"pcm8", SF_FORMAT_PCM_S8, "8-bit PCM"},    {"pcm16", SF_FORMAT_PCM_16, "16-bit PCM"},
    {"pcm24", SF_FORMAT_PCM_24, "24-bit PCM"},  {"pcm32", SF_FORMAT_PCM_32, "32-bit PCM"},
    {"float", SF_FORMAT_FLOAT, "32-bit float"}, {"double", SF_FORMAT_DOUBLE, "64-bit float"},
    {"ulaw", SF_FORMAT_ULAW, "u-law"},          {"alaw", SF_FORMAT_ALAW, "A-law"},
    {"vorbis", SF_FORMAT_VORBIS, "Vorbis"},     {"opus", SF_FORMAT_OPUS, "Opus"},
};

struct ContainerName {
  std::string extension;
  int container;
  int encoding;  // implied by the extension, or 0
};

// libsndfile's own list of containers with their extensions, plus the
// common spellings it does not list.
const std::vector<ContainerName>& containers() {
  static const std::vector<ContainerName> list = [] {
    std::vector<ContainerName> names = {{"aif", SF_FORMAT_AIFF, 0},
                                        {"aifc", SF_FORMAT_AIFF, 0},
                                        {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
                                        {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
                                        {"snd", SF_FORMAT_AU, 0}};
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO info{};
      info.format = i;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
      if (!info.extension) continue;
      const std::string ext = info.extension;
      // The first container listed for an extension wins (WAV before WAVEX).
      const bool known = std::any_of(names.begin(), names.end(),
                                     [&](const ContainerName& n) { return n.extension == ext; });
      if (!known && ext != "raw") names.push_back({ext, info.format & SF_FORMAT_TYPEMASK, 0});
    }
    return names;
  }();
  return list;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool formatFits(int format, int channels, int sampleRate) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  return sf_format_check(&info) != 0;
}

bool floatLike(int encoding) {
  return encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE ||
         encoding == SF_FORMAT_VORBIS || encoding == SF_FORMAT_OPUS;
}

std::string encodingDescription(int encoding) {
  for (const auto& e : kEncodings) {
    if (e.encoding == encoding) return e.description;
  }
  if (encoding == SF_FORMAT_PCM_U8) return "8-bit PCM";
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
char gTempPaths[kTempSlots][4096];
std::atomic<int> gTempState[kTempSlots];  // 0 free, 1 claimed, 2 path ready

int registerTemporary(const std::string& path) {
  if (path.size() >= sizeof gTempPaths[0]) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    int expected = 0;
    if (gTempState[i].compare_exchange_strong(expected, 1)) {
      std::memcpy(gTempPaths[i], path.c_str(), path.size() + 1);
      gTempState[i].store(2);
      return i;
    }
  }
  return -1;
}

void unregisterTemporary(int slot) {
  if (slot >= 0) gTempState[slot].store(0);
}

void onSignal(int signal) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (gTempState[i].load() == 2) ::unlink(gTempPaths[i]);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

mode_t processUmask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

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
      if (c.extension == part && !request.container) {
        request.container = c.container;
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
      throw ToolError("unknown format '" + part + "' in --format " + option +
                      " (known: " + formatNamesHelp() + ")");
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return request;
}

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
  ext = lower(ext.substr(1));
  for (const auto& c : containers()) {
    if (c.extension == ext) return {c.container, c.encoding};
  }
  return {};
}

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

OutputFormat chooseOutputFormat(int inputFormat, const FormatRequest& request,
                                const std::string& outputPath, int channels, int sampleRate) {
  const FormatRequest byName = formatForExtension(outputPath);
  const int inputContainer = inputFormat & SF_FORMAT_TYPEMASK;
  const int inputEncoding = inputFormat & SF_FORMAT_SUBMASK;
  const int container = request.container  ? request.container
                        : byName.container ? byName.container
                                           : inputContainer;
  const int asked =
      request.encoding ? request.encoding : (byName.container == container ? byName.encoding : 0);

  if (asked) {
    if (formatFits(container | asked, channels, sampleRate)) return {container | asked, {}};
    if (asked == SF_FORMAT_PCM_S8 && formatFits(container | SF_FORMAT_PCM_U8, channels, sampleRate))
      return {container | SF_FORMAT_PCM_U8, {}};
    throw ToolError("cannot write " + encodingDescription(asked) + " into " +
                    containerName(container) + " at " + std::to_string(sampleRate) + " Hz");
  }

  std::vector<int> candidates = {inputEncoding};
  if (floatLike(inputEncoding)) {
    candidates.insert(candidates.end(), {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16});
  } else {
    candidates.insert(candidates.end(), {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT});
  }
  candidates.insert(candidates.end(), {SF_FORMAT_VORBIS, SF_FORMAT_OPUS});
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

bool clipsOnWrite(int format) { return !floatLike(format & SF_FORMAT_SUBMASK); }

SoundReader::SoundReader(const std::string& filePath) : path(filePath) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw ToolError("input " + path + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) throw ToolError("input " + path + " is a folder, not an audio file");
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ToolError("cannot read input " + path + ": " + std::strerror(errno));
  // The descriptor stays ours: libsndfile never closes it.
  file = sf_open_fd(fd, SFM_READ, &sfInfo, SF_FALSE);
  if (!file) {
    ::close(fd);
    throw ToolError("input " + path + " is not an audio file this program can read (" +
                    sf_strerror(nullptr) + ")");
  }
}

SoundReader::~SoundReader() {
  if (file) sf_close(file);
  if (fd >= 0) ::close(fd);
}

int64_t SoundReader::read(float* frames, int64_t count) {
  const sf_count_t got = sf_readf_float(file, frames, count);
  if (got < 0) throw ToolError("reading " + path + " failed: " + sf_strerror(file));
  return got;
}

AtomicSoundWriter::AtomicSoundWriter(const std::string& finalPath, int format, int numChannels,
                                     int sampleRate)
    : target(finalPath), channels(numChannels), clip(clipsOnWrite(format)) {
  const fs::path finalFile(finalPath);
  const fs::path folder = finalFile.has_parent_path() ? finalFile.parent_path() : fs::path(".");
  std::string pattern = (folder / ("." + finalFile.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw ToolError("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
  }
  temporary = name.data();
  slot = registerTemporary(temporary);
  // The finished file gets the permissions of the one it replaces, or the
  // usual ones for a new file.
  struct stat st {};
  const mode_t mode =
      ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~processUmask());
  ::fchmod(fd, mode);
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file) {
    ::close(fd);
    fd = -1;
    ::unlink(temporary.c_str());
    unregisterTemporary(slot);
    temporary.clear();
    throw ToolError("cannot write " + describeFormat(format) + " to " + target + ": " +
                    sf_strerror(nullptr));
  }
  // No PEAK chunk: it carries a time stamp, and the same render should give
  // the same bytes.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // libsndfile's own clipping as well, so no conversion can ever wrap.
  if (clip) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AtomicSoundWriter::~AtomicSoundWriter() {
  if (file) sf_close(file);
  if (fd >= 0) ::close(fd);
  if (!temporary.empty()) ::unlink(temporary.c_str());
  unregisterTemporary(slot);
}

void AtomicSoundWriter::copyTags(SNDFILE* from) {
  for (int tag = SF_STR_FIRST; tag <= SF_STR_LAST; ++tag) {
    if (const char* text = sf_get_string(from, tag)) sf_set_string(file, tag, text);
  }
}

void AtomicSoundWriter::write(const float* frames, int64_t count) {
  const float* data = frames;
  if (clip) {
    const size_t n = static_cast<size_t>(count) * static_cast<size_t>(channels);
    scratch.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const float x = frames[i];
      if (x > 1.0f) {
        scratch[i] = 1.0f;
        ++clipped;
      } else if (x < -1.0f) {
        scratch[i] = -1.0f;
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
}

void AtomicSoundWriter::commit() {
  const int error = sf_close(file);
  file = nullptr;
  if (error != 0) {
    throw ToolError("writing " + target + " failed: " + sf_error_number(error));
  }
  const bool synced = ::fsync(fd) == 0;
  const int syncError = errno;
  const bool closed = ::close(fd) == 0;
  fd = -1;
  if (!synced || !closed) {
    throw ToolError("writing " + target + " failed: " + std::strerror(synced ? errno : syncError));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    throw ToolError("cannot move the finished file to " + target + ": " + std::strerror(errno));
  }
  temporary.clear();
  unregisterTemporary(slot);
  slot = -1;
}

void removeTemporaryFilesOnSignals() {
  processUmask();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, &onSignal);
}

}  // namespace twcli
