#include "tools/AudioFormats.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tools/ToolError.h"

namespace twcli {

namespace fs = std::filesystem;

namespace {

// One encoding as --format names it. The name must be in lower case, because parseFormatRequest
// compares it with lowered text; the description goes into messages.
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

// One extension and the container it selects. Several entries may share a container, as "ogg" and
// "opus" do, differing only in the encoding they imply.
struct ContainerName {
  std::string extension;
  int container;
  int encoding;  // implied by the extension, or 0
};

// libsndfile's own list of containers with their extensions, plus the
// common spellings it does not list.
const std::vector<ContainerName>& containers() {
  // Built on the first call and kept for the life of the process, so references to it stay valid.
  static const std::vector<ContainerName> list = [] {
    // These entries come first so that they win over library entries with the same extension,
    // which would imply no encoding.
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
      // The field is an index on the way in; the call overwrites it with the format it stands for.
      info.format = i;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
      if (!info.extension) continue;
      const std::string ext = info.extension;
      // The first container listed for an extension wins (WAV before WAVEX).
      const bool known = std::any_of(names.begin(), names.end(),
                                     [&](const ContainerName& n) { return n.extension == ext; });
      // Only the container bits are kept, so that an entry can be combined with any encoding by a
      // plain OR.
      if (!known) names.push_back({ext, info.format & SF_FORMAT_TYPEMASK, 0});
    }
    return names;
  }();
  return list;
}

std::string lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
  // char can have in non-ASCII names.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool mpegEncoding(int encoding) {
  return encoding == SF_FORMAT_MPEG_LAYER_I || encoding == SF_FORMAT_MPEG_LAYER_II ||
         encoding == SF_FORMAT_MPEG_LAYER_III;
}

// Encodings whose samples are not integers on a fixed grid: never clipped,
// and rendered into a container that lacks them as float where it can.
bool floatLike(int encoding) {
  return encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE ||
         encoding == SF_FORMAT_VORBIS || encoding == SF_FORMAT_OPUS || mpegEncoding(encoding);
}

// Tries the program's own wording first, then libsndfile's name, and last the bare number, so a
// message always has something to show. Unsigned 8-bit PCM reads the same as signed, since "pcm8"
// may end up as either.
std::string encodingDescription(int encoding) {
  for (const auto& e : kEncodings) {
    if (e.encoding == encoding) return e.description;
  }
  if (encoding == SF_FORMAT_PCM_U8) return "8-bit PCM";
  if (encoding == SF_FORMAT_MPEG_LAYER_III) return "MPEG Layer III";
  SF_FORMAT_INFO info{};
  info.format = encoding;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) {
    return info.name;
  }
  return "encoding " + std::to_string(encoding);
}

}  // namespace

namespace {

// The coders' own rate limits, which sf_format_check does not know (and a
// failed open of the MPEG coder leaks its state).
const std::vector<int>& ratesTaken(int encoding) {
  // Keep these lists in ascending order: rateAdvice takes the last rate that divides evenly as the
  // highest one.
  static const std::vector<int> kMpegRates = {8000,  11025, 12000, 16000, 22050,
                                              24000, 32000, 44100, 48000};
  static const std::vector<int> kOpusRates = {8000, 12000, 16000, 24000, 48000};
  // An empty list means that no limit is known here, and rateTaken then accepts every rate.
  static const std::vector<int> kAny;
  if (mpegEncoding(encoding)) return kMpegRates;
  if (encoding == SF_FORMAT_OPUS) return kOpusRates;
  return kAny;
}

bool rateTaken(int encoding, int sampleRate) {
  const std::vector<int>& rates = ratesTaken(encoding);
  return rates.empty() || std::find(rates.begin(), rates.end(), sampleRate) != rates.end();
}

// Why an encoder refuses a rate and what to do, or empty when it takes it:
// the rates it takes, and a conversion to the highest that divides the rate
// evenly (96000 to 48000), else to the nearest one.
std::string rateAdvice(int encoding, int sampleRate) {
  // This return also keeps an empty list away from rates.front() below.
  if (rateTaken(encoding, sampleRate)) return {};
  const std::vector<int>& rates = ratesTaken(encoding);
  std::string list;
  for (int r : rates) list += (list.empty() ? "" : ", ") + std::to_string(r);
  int target = rates.front();
  for (int r : rates) {
    if (std::abs(r - sampleRate) < std::abs(target - sampleRate)) target = r;
  }
  // An even divisor overrides the nearest rate. For MPEG at 88200 Hz the nearest is 48000, but
  // 11025, 22050 and 44100 divide it, and the last of them, 44100, is kept. For Opus at 44100 Hz
  // nothing divides evenly, so the nearest, 48000, stands.
  for (int r : rates) {
    if (r < sampleRate && sampleRate % r == 0) target = r;
  }
  const std::string to = std::to_string(target);
  return "; " + encodingDescription(encoding) + " takes " + list +
         " Hz: convert the input first, e.g. sox in.wav -r " + to + " in-" + to +
         ".wav (or ffmpeg -i in.wav -ar " + to + " in-" + to + ".wav)";
}

}  // namespace

bool takesQuality(int format) {
  const int encoding = format & SF_FORMAT_SUBMASK;
  return encoding == SF_FORMAT_VORBIS || encoding == SF_FORMAT_OPUS || mpegEncoding(encoding);
}

// Looks at the container, not the encoding: audio in FLAC is marked with an ordinary PCM encoding.
bool takesCompressionLevel(int format) { return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC; }

// The coders' rate limits are tested first, because sf_format_check alone would let an unsupported
// rate through.
bool formatFits(int format, int channels, int sampleRate) {
  if (!rateTaken(format & SF_FORMAT_SUBMASK, sampleRate)) return false;
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  return sf_format_check(&info) != 0;
}

// Splits the option at colons and looks each part up as a container, then as an encoding.
// "flac:pcm24" sets the container from "flac" and the encoding from "pcm24". Parts may come in
// either order, and of two encodings the later one stands.
FormatRequest parseFormatRequest(const std::string& option) {
  FormatRequest request;
  size_t start = 0;
  const std::string text = lower(option);
  // The "<=" lets a trailing colon, as in "wav:", or an empty option produce an empty part, which
  // is looked up like any other instead of being dropped.
  while (start <= text.size()) {
    const size_t colon = text.find(':', start);
    const std::string part =
        text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    bool matched = false;
    for (const auto& c : containers()) {
      // Once a container is set, later parts are matched only as encodings. That makes "ogg:opus"
      // work: "ogg" implies Vorbis, then "opus" is found in the encoding table and replaces it.
      if (c.extension == part && !request.container) {
        request.container = c.container;
        // An encoding named earlier outranks the implied one: "pcm16:ogg" keeps 16-bit PCM here,
        // and whether the pair fits is decided later.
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

std::string formatNamesHelp() {
  // Each list in alphabetical order, so a reader finds a name at a glance.
  std::vector<std::string> names;
  for (const auto& c : containers()) names.push_back(c.extension);
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  text += ";";
  names.clear();
  for (const auto& e : kEncodings) names.emplace_back(e.name);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) text += " " + name;
  return text;
}

namespace {

struct RawEncodingName {
  const char* name;
  int format;  // encoding | byte order
};

constexpr RawEncodingName kRawEncodings[] = {
    {"u8", SF_FORMAT_PCM_U8},
    {"s8", SF_FORMAT_PCM_S8},
    {"s16le", SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
    {"s16be", SF_FORMAT_PCM_16 | SF_ENDIAN_BIG},
    {"s24le", SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE},
    {"s24be", SF_FORMAT_PCM_24 | SF_ENDIAN_BIG},
    {"s32le", SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE},
    {"s32be", SF_FORMAT_PCM_32 | SF_ENDIAN_BIG},
    {"f32le", SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE},
    {"f32be", SF_FORMAT_FLOAT | SF_ENDIAN_BIG},
    {"f64le", SF_FORMAT_DOUBLE | SF_ENDIAN_LITTLE},
    {"f64be", SF_FORMAT_DOUBLE | SF_ENDIAN_BIG},
    {"mulaw", SF_FORMAT_ULAW},
};

}  // namespace

int parseRawEncoding(const std::string& option) {
  const std::string name = lower(option);
  for (const RawEncodingName& e : kRawEncodings) {
    if (name == e.name) return e.format;
  }
  for (const EncodingName& e : kEncodings) {
    if (name == e.name && e.encoding != SF_FORMAT_VORBIS && e.encoding != SF_FORMAT_OPUS) {
      return e.encoding | SF_ENDIAN_CPU;
    }
  }
  throw UsageError("unknown raw encoding '" + option + "' (known: " + rawEncodingNamesHelp() + ")");
}

std::string rawEncodingNamesHelp() {
  std::string text;
  for (const RawEncodingName& e : kRawEncodings)
    text += (text.empty() ? "" : " ") + std::string(e.name);
  for (const EncodingName& e : kEncodings) {
    if (e.encoding != SF_FORMAT_VORBIS && e.encoding != SF_FORMAT_OPUS)
      text += std::string(" ") + e.name;
  }
  return text;
}

FormatRequest formatForExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  // substr(1) below drops the dot and would throw on an empty string.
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
  // Without a space, find gives npos and the whole name is returned.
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
  // SD2 keeps part of itself in a second file (its resource fork), which
  // libsndfile writes beside the working folder's files rather than with
  // the output: never written.
  if (container == SF_FORMAT_SD2) {
    throw ToolError("cannot write SD2 (" + outputPath +
                    "): it keeps part of itself in a second file, its resource fork, which "
                    "cannot be written with the output in one step; write AIFF, WAV or CAF");
  }

  if (asked) {
    if (formatFits(container | asked, channels, sampleRate)) return {container | asked, {}};
    if (asked == SF_FORMAT_PCM_S8 && formatFits(container | SF_FORMAT_PCM_U8, channels, sampleRate))
      return {container | SF_FORMAT_PCM_U8, {}};
    throw ToolError("cannot write " + encodingDescription(asked) + " into " +
                    containerName(container) + " at " + std::to_string(sampleRate) + " Hz" +
                    rateAdvice(asked, sampleRate));
  }

  // MPEG audio only in its own container: libsndfile accepts the pair for
  // WAV but cannot write it.
  std::vector<int> candidates;
  // Block coders (ADPCM, GSM) pad their last block, which would make the
  // output longer than the input: 16-bit PCM, what they decode to, instead.
  const bool padsLastBlock = inputEncoding == SF_FORMAT_IMA_ADPCM ||
                             inputEncoding == SF_FORMAT_MS_ADPCM ||
                             inputEncoding == SF_FORMAT_GSM610;
  if ((!mpegEncoding(inputEncoding) || container == SF_FORMAT_MPEG) && !padsLastBlock) {
    candidates.push_back(inputEncoding);
  }
  if (padsLastBlock) {
    candidates.push_back(SF_FORMAT_PCM_16);
  } else if (floatLike(inputEncoding)) {
    candidates.insert(candidates.end(), {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16});
  } else {
    candidates.insert(candidates.end(), {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT});
  }
  candidates.insert(candidates.end(), {SF_FORMAT_VORBIS, SF_FORMAT_OPUS, SF_FORMAT_MPEG_LAYER_III});
  for (int encoding : candidates) {
    if (formatFits(container | encoding, channels, sampleRate)) {
      OutputFormat out{container | encoding, {}};
      if (padsLastBlock) {
        out.note = encodingDescription(inputEncoding) +
                   " pads its last block, which would make the output longer than the input; "
                   "writing " +
                   encodingDescription(encoding);
      } else if (encoding != inputEncoding) {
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
  const int encoding = format & SF_FORMAT_SUBMASK;
  return encoding != SF_FORMAT_FLOAT && encoding != SF_FORMAT_DOUBLE;
}

namespace {
// The 32-bit size fields of WAV, AIFF and AU.
constexpr uint64_t kWavLimit = (uint64_t{1} << 32) - 1;
}  // namespace

bool writableToPipe(int container) {
  return container == SF_FORMAT_AU || container == SF_FORMAT_RAW || container == SF_FORMAT_FLAC ||
         container == SF_FORMAT_MPEG || container == SF_FORMAT_OGG;
}

// Expects the container bits alone; a full format with its encoding would match no case and get
// the default limit. Callers must treat 0 as "no limit", not as a size.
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
    // Covers 16-bit PCM, which is exactly two bytes, as well as the compressed encodings.
    default:
      return 2;
  }
}

}  // namespace

// One minute of 16-bit stereo at 44100 Hz is 2646000 frames of 4 bytes, 10584000, plus 65536 for
// header and tags: 10649536. A negative length counts as 0 frames. The channel count must be at
// least 1, as the overflow test divides by the frame size.
uint64_t estimatedFileBytes(int format, int channels, int64_t frames) {
  constexpr uint64_t kHeaderAndTags = 1 << 16;
  const uint64_t n = frames > 0 ? static_cast<uint64_t>(frames) : 0;
  const uint64_t perFrame =
      sampleBytes(format & SF_FORMAT_SUBMASK) * static_cast<uint64_t>(channels);
  // Tested by division before multiplying, so a huge frame count gives the largest value instead
  // of wrapping round to a small one.
  if (n > (UINT64_MAX - kHeaderAndTags) / perFrame) return UINT64_MAX;
  return n * perFrame + kHeaderAndTags;
}

}  // namespace twcli
