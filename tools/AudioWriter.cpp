#include "tools/AudioWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "tools/AudioFormats.h"
#include "tools/ToolError.h"

namespace twcli {

// libsndfile writes a seekable output through the functions below, so
// that a write that fails anywhere (also in an encoder's last flush inside
// sf_close, whose errors libsndfile drops) is remembered and fails the file.
// The file libsndfile sees begins at base: standard output that already
// holds other bytes keeps them.
struct Sink {
  int fd = -1;
  int64_t base = 0;
  int error = 0;  // the first failed write's errno
};

namespace {

sf_count_t sinkLength(void* user) {
  const Sink& sink = *static_cast<Sink*>(user);
  struct stat st {};
  return ::fstat(sink.fd, &st) == 0 ? std::max<sf_count_t>(0, st.st_size - sink.base) : -1;
}

sf_count_t sinkSeek(sf_count_t offset, int whence, void* user) {
  const Sink& sink = *static_cast<Sink*>(user);
  const off_t at = ::lseek(sink.fd, whence == SEEK_SET ? offset + sink.base : offset, whence);
  if (at < 0) return -1;
  if (at < sink.base) {
    ::lseek(sink.fd, sink.base, SEEK_SET);
    return -1;
  }
  return at - sink.base;
}

sf_count_t sinkRead(void* data, sf_count_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::read(sink.fd, static_cast<char*>(data) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

sf_count_t sinkWrite(const void* data, sf_count_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::write(sink.fd, static_cast<const char*>(data) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (sink.error == 0) sink.error = n < 0 ? errno : EIO;
      break;
    }
    done += n;
  }
  return done;
}

sf_count_t sinkTell(void* user) {
  const Sink& sink = *static_cast<Sink*>(user);
  const off_t at = ::lseek(sink.fd, 0, SEEK_CUR);
  return at < 0 ? -1 : at - sink.base;
}

SF_VIRTUAL_IO sinkIo = {&sinkLength, &sinkSeek, &sinkRead, &sinkWrite, &sinkTell};

// WAV and AU into a pipe: the header written here, as other programs
// stream these containers, and the samples by libsndfile as headerless
// data of the same encoding and byte order. Sizes that are not known yet
// are all ones: "read to the end".
struct StreamEncoding {
  int encoding;
  int wavTag;  // 0: not in WAV
  int auCode;  // 0: not in AU
  int bytes;   // per sample
};

constexpr StreamEncoding kStreamEncodings[] = {
    {SF_FORMAT_PCM_U8, 1, 0, 1}, {SF_FORMAT_PCM_S8, 0, 2, 1}, {SF_FORMAT_PCM_16, 1, 3, 2},
    {SF_FORMAT_PCM_24, 1, 4, 3}, {SF_FORMAT_PCM_32, 1, 5, 4}, {SF_FORMAT_FLOAT, 3, 6, 4},
    {SF_FORMAT_DOUBLE, 3, 7, 8}, {SF_FORMAT_ULAW, 7, 1, 1},   {SF_FORMAT_ALAW, 6, 27, 1},
};

const StreamEncoding* streamEncoding(int format) {
  const int container = format & SF_FORMAT_TYPEMASK;
  for (const StreamEncoding& e : kStreamEncodings) {
    if (e.encoding != (format & SF_FORMAT_SUBMASK)) continue;
    if ((container == SF_FORMAT_WAV && e.wavTag) || (container == SF_FORMAT_AU && e.auCode)) {
      return &e;
    }
  }
  return nullptr;
}

void put(std::string& header, uint32_t value, bool bigEndian, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
    header += static_cast<char>((value >> shift) & 0xff);
  }
}

std::string streamHeader(const StreamEncoding& e, int format, int channels, int rate,
                         int64_t frames) {
  const uint64_t dataBytes = frames >= 0
                                 ? static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels) *
                                       static_cast<uint64_t>(e.bytes)
                                 : ~uint64_t{0};
  // A length AU cannot hold is left open.
  const uint32_t size32 = dataBytes < 0xffffffffu ? static_cast<uint32_t>(dataBytes) : 0xffffffffu;
  std::string header;
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AU) {
    // Six words and the annotation, which readers expect to take at least
    // four bytes (here all zero): the samples begin at byte 28.
    header = ".snd";
    put(header, 28, true);  // where the samples begin
    put(header, size32, true);
    put(header, static_cast<uint32_t>(e.auCode), true);
    put(header, static_cast<uint32_t>(rate), true);
    put(header, static_cast<uint32_t>(channels), true);
    put(header, 0, true);  // the empty annotation
    return header;
  }
  const bool pcm = e.wavTag == 1;
  header = "RIFF";
  put(header, 0xffffffffu, false);
  header += "WAVEfmt ";
  put(header, pcm ? 16 : 18, false);
  put(header, static_cast<uint32_t>(e.wavTag), false, 2);
  put(header, static_cast<uint32_t>(channels), false, 2);
  put(header, static_cast<uint32_t>(rate), false);
  put(header, static_cast<uint32_t>(rate * channels * e.bytes), false);
  put(header, static_cast<uint32_t>(channels * e.bytes), false, 2);
  put(header, static_cast<uint32_t>(8 * e.bytes), false, 2);
  if (!pcm) put(header, 0, false, 2);  // no extra format bytes
  header += "data";
  put(header, 0xffffffffu, false);
  return header;
}

}  // namespace

bool writesOnlyForward(int format) {
  return streamEncoding(format) != nullptr || (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW;
}

bool streamsToPipe(int format) {
  const int container = format & SF_FORMAT_TYPEMASK;
  if (container == SF_FORMAT_WAV) return streamEncoding(format) != nullptr;
  return writableToPipe(container);
}

AtomicSoundWriter::AtomicSoundWriter(const std::string& finalPath, int fileFormat, int numChannels,
                                     int sampleRate, int64_t expectedFrames, bool anonymous)
    : target(finalPath),
      channels(numChannels),
      clip(clipsOnWrite(fileFormat)),
      limit(containerSizeLimit(fileFormat & SF_FORMAT_TYPEMASK)),
      format(fileFormat) {
  output = std::make_unique<OutputFile>(target == kStdio ? "/dev/stdout" : target, anonymous);
  target = output->name();
  sink = std::make_unique<Sink>();
  sink->fd = output->fd();
  sink->base = output->startOffset();
  int openFormat = format;
  // WAV that may not fit in 4 GiB becomes RF64, whose sizes do not wrap.
  const uint64_t wavLimit = containerSizeLimit(SF_FORMAT_WAV);
  const bool mayOutgrowWav =
      expectedFrames < 0 || estimatedFileBytes(format, channels, expectedFrames) > wavLimit;
  if (output->replaces() && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && mayOutgrowWav &&
      formatFits(SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK), channels, sampleRate)) {
    openFormat = SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK);
    limit = 0;
  }
  const StreamEncoding* stream = output->seekable() ? nullptr : streamEncoding(format);
  if (stream) {
    // AU carries its length when it is known, so that a reader downstream
    // can tell a stream cut short; WAV has open sizes, as other programs
    // stream it.
    const bool au = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AU;
    if (au && expectedFrames > 0) announced = expectedFrames;
    const std::string header = streamHeader(*stream, format, channels, sampleRate, announced);
    output->write(header.data(), header.size());
    openFormat = SF_FORMAT_RAW | stream->encoding | (au ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE);
    limit = 0;
  }
  SF_INFO info{};
  info.format = openFormat;
  info.channels = channels;
  info.samplerate = sampleRate;
  // The descriptor stays ours: libsndfile never closes it. A pipe is
  // written by libsndfile directly, which knows not to seek in one.
  // A file open for appending is written through the sink too, from where
  // the stream's header ended: libsndfile would take a descriptor that does
  // not stand at 0 for a file embedded in another.
  const off_t at = ::lseek(sink->fd, 0, SEEK_CUR);
  if (stream && at >= 0) sink->base = at;
  file = at >= 0 ? sf_open_virtual(&sinkIo, SFM_WRITE, &info, sink.get())
                 : sf_open_fd(sink->fd, SFM_WRITE, &info, SF_FALSE);
  if (!file) {
    const std::string why = sf_strerror(nullptr);
    output.reset();
    // The format that was tried: RF64 where WAV was asked for a long file.
    throw ToolError("cannot write " + describeFormat(stream ? format : openFormat) + " to " +
                    target + ": " + why);
  }
  if ((openFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) {
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  }
  // No PEAK chunk: it carries a time stamp, and the same render should give
  // the same bytes.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // libsndfile's own clipping as well, so no conversion can ever wrap.
  if (clip) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AtomicSoundWriter::~AtomicSoundWriter() {
  if (file) sf_close(file);
}

void AtomicSoundWriter::copyTags(SNDFILE* from) {
  for (int tag = SF_STR_FIRST; tag <= SF_STR_LAST; ++tag) {
    if (const char* text = sf_get_string(from, tag)) sf_set_string(file, tag, text);
  }
}

uint64_t clipSamples(const float* in, float* out, size_t count) {
  uint64_t clipped = 0;
  for (size_t i = 0; i < count; ++i) {
    const float x = in[i];
    if (x > 1.0f) {
      out[i] = 1.0f;
      ++clipped;
    } else if (x < -1.0f) {
      out[i] = -1.0f;
      ++clipped;
    } else if (std::isnan(x)) {
      out[i] = 0.0f;
    } else {
      out[i] = x;
    }
  }
  return clipped;
}

void AtomicSoundWriter::write(const float* frames, int64_t count) {
  // A container whose size fields would wrap is refused before its limit,
  // never written past it.
  if (limit && estimatedFileBytes(format, channels, written + count) > limit) {
    throw ToolError("writing " + target + " failed: the file would outgrow the " +
                    std::to_string(limit) + " bytes " +
                    describeFormat(format).substr(0, describeFormat(format).find(',')) +
                    " can hold; write WAV, W64 or CAF");
  }
  if (announced >= 0 && written + count > announced) {
    throw ToolError("writing " + target + " failed: the input holds more than the " +
                    std::to_string(announced) + " frames its header gave, the length sent ahead");
  }
  const float* data = frames;
  const size_t total = static_cast<size_t>(count) * static_cast<size_t>(channels);
  for (size_t i = 0; i < total; ++i) {
    const float magnitude = std::fabs(frames[i]);
    if (std::isnan(magnitude)) {
      ++nan;
    } else if (magnitude > 1.0f) {
      ++over;
      if (magnitude > highest) highest = magnitude;
    } else if (magnitude > highest) {
      highest = magnitude;
    }
  }
  if (clip) {
    const size_t n = static_cast<size_t>(count) * static_cast<size_t>(channels);
    scratch.resize(n);
    clipped += clipSamples(frames, scratch.data(), n);
    data = scratch.data();
  }
  if (sf_writef_float(file, data, count) != count || sf_error(file) != 0 || sink->error != 0) {
    throw ToolError("writing " + target + " failed: " + failure());
  }
  written += count;
}

std::string AtomicSoundWriter::failure() const {
  if (sink->error != 0) return std::strerror(sink->error);
  return file ? sf_strerror(file) : "the encoder failed";
}

void AtomicSoundWriter::setQuality(double quality) {
  // libsndfile takes a quality for Vorbis only; the MP3 and Opus coders
  // take the compression level, its reverse. The MP3 coder refuses a level
  // of 1 itself; its smallest files come from the level just below.
  const int encoding = format & SF_FORMAT_SUBMASK;
  const bool vorbis = encoding == SF_FORMAT_VORBIS;
  double value = vorbis ? quality : 1.0 - quality;
  if (encoding == SF_FORMAT_MPEG_LAYER_III) value = std::min(value, 0.99);
  if (sf_command(file, vorbis ? SFC_SET_VBR_ENCODING_QUALITY : SFC_SET_COMPRESSION_LEVEL, &value,
                 sizeof value) != SF_TRUE) {
    throw ToolError("cannot set the quality of " + describeFormat(format) + " for " + target);
  }
}

void AtomicSoundWriter::setCompressionLevel(double level) {
  // libsndfile spreads 0..1 over the FLAC encoder's levels 0..8, and the
  // levels above 5 (its default) make files hardly smaller, for up to twice
  // the time. So 0..1 goes over levels 0..5, one level per fifth: each
  // step means something, and 1 is the default's size.
  const double flacLevel = std::round(std::clamp(level, 0.0, 1.0) * 5.0);
  double value = flacLevel / 8.0;
  if (sf_command(file, SFC_SET_COMPRESSION_LEVEL, &value, sizeof value) != SF_TRUE) {
    throw ToolError("cannot set the compression level of " + describeFormat(format) + " for " +
                    target);
  }
}

void AtomicSoundWriter::commit() {
  // An encoder's failure before its last flush is seen by sf_error, a
  // failed write in the flush only by the sink.
  const bool failedBefore = sf_error(file) != 0;
  const std::string before = failedBefore ? failure() : std::string();
  const int error = sf_close(file);
  file = nullptr;
  if (failedBefore) throw ToolError("writing " + target + " failed: " + before);
  if (error != 0) throw ToolError("writing " + target + " failed: " + sf_error_number(error));
  if (sink->error != 0) throw ToolError("writing " + target + " failed: " + failure());
  if (announced >= 0 && written != announced) {
    throw ToolError("writing " + target + " failed: " + std::to_string(written) + " of the " +
                    std::to_string(announced) + " frames sent ahead as its length were written");
  }
  output->commit();
}

}  // namespace twcli
