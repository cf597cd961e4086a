#include "tools/AudioWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "tools/AudioFormats.h"
#include "tools/ToolError.h"

namespace twcli {

AtomicSoundWriter::AtomicSoundWriter(const std::string& finalPath, int fileFormat, int numChannels,
                                     int sampleRate, int64_t expectedFrames, bool anonymous)
    : target(finalPath),
      channels(numChannels),
      clip(clipsOnWrite(fileFormat)),
      limit(containerSizeLimit(fileFormat & SF_FORMAT_TYPEMASK)),
      format(fileFormat) {
  int openFormat = format;
  int fd = -1;
  if (target == kStdio) {
    target = "standard output";
    stdoutFd = ::dup(STDOUT_FILENO);
    if (stdoutFd < 0)
      throw ToolError("cannot write standard output: " + std::string(std::strerror(errno)));
    fd = stdoutFd;
  } else {
    output = std::make_unique<AtomicFile>(finalPath, anonymous);
    fd = output->fd();
    // WAV that may not fit in 4 GiB becomes RF64, whose sizes do not wrap.
    const uint64_t wavLimit = containerSizeLimit(SF_FORMAT_WAV);
    const bool mayOutgrowWav =
        expectedFrames < 0 || estimatedFileBytes(format, channels, expectedFrames) > wavLimit;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && mayOutgrowWav &&
        formatFits(SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK), channels, sampleRate)) {
      openFormat = SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK);
      limit = 0;
    }
  }
  SF_INFO info{};
  info.format = openFormat;
  info.channels = channels;
  info.samplerate = sampleRate;
  // The descriptor stays ours: libsndfile never closes it.
  file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file) {
    const std::string why = sf_strerror(nullptr);
    if (stdoutFd >= 0) ::close(stdoutFd);
    stdoutFd = -1;
    output.reset();
    throw ToolError("cannot write " + describeFormat(format) + " to " + target + ": " + why);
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
  if (stdoutFd >= 0) ::close(stdoutFd);
}

void AtomicSoundWriter::copyTags(SNDFILE* from) {
  for (int tag = SF_STR_FIRST; tag <= SF_STR_LAST; ++tag) {
    if (const char* text = sf_get_string(from, tag)) sf_set_string(file, tag, text);
  }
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
  const float* data = frames;
  const size_t total = static_cast<size_t>(count) * static_cast<size_t>(channels);
  for (size_t i = 0; i < total; ++i) {
    const float magnitude = std::fabs(frames[i]);
    if (!(magnitude <= 1.0f)) ++over;
    if (magnitude > highest) highest = magnitude;
  }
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
  written += count;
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
  if (sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE) {
    throw ToolError("cannot set the compression level of " + describeFormat(format) + " for " +
                    target);
  }
}

void AtomicSoundWriter::commit() {
  const int error = sf_close(file);
  file = nullptr;
  if (error != 0) {
    throw ToolError("writing " + target + " failed: " + sf_error_number(error));
  }
  if (!output) {
    const bool closed = ::close(stdoutFd) == 0;
    stdoutFd = -1;
    if (!closed) throw ToolError("writing " + target + " failed: " + std::strerror(errno));
    return;
  }
  output->commit();
}

}  // namespace twcli
