// Audio files through libsndfile: the input reader, the choice of the
// output format, and an output writer that works in a temporary file beside
// the target and renames it into place only when the file is complete.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace twcli {

// What --format asks for: a container, an encoding, or both ("wav",
// "pcm16", "flac:pcm24"). Zero where nothing was asked.
struct FormatRequest {
  int container = 0;  // SF_FORMAT_WAV, ...
  int encoding = 0;   // SF_FORMAT_PCM_16, ...
};

// Throws ToolError for a name that is neither.
FormatRequest parseFormatRequest(const std::string& option);

// The names --format accepts, for the help text.
std::string formatNamesHelp();

// The container a file name's extension stands for, with the encoding the
// extension implies if any (".opus"); container 0 if the extension is not
// known.
FormatRequest formatForExtension(const std::string& path);

// The usual extension of a container ("wav", "aiff", "flac", ...).
std::string extensionFor(int container);

// "WAV, 32-bit float" and the like.
std::string describeFormat(int format);

struct OutputFormat {
  int format = 0;    // container | encoding
  std::string note;  // set when the input's encoding could not be kept
};

// The output keeps the input's container and encoding unless the request
// or the output's extension says otherwise; an encoding the new container
// cannot hold is replaced by the nearest one it can. Throws ToolError when
// an explicitly asked encoding does not fit.
OutputFormat chooseOutputFormat(int inputFormat, const FormatRequest& request,
                                const std::string& outputPath, int channels, int sampleRate);

// True for encodings that cannot hold samples beyond full scale (every
// integer and companded encoding): those are clipped, and counted, on write.
bool clipsOnWrite(int format);

class SoundReader {
 public:
  // Throws ToolError naming the file for a missing, unreadable or
  // non-audio file.
  explicit SoundReader(const std::string& path);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  const SF_INFO& info() const { return sfInfo; }
  SNDFILE* handle() const { return file; }
  // Interleaved frames; returns how many were read (0 at the end).
  int64_t read(float* frames, int64_t count);

 private:
  std::string path;
  int fd = -1;
  SNDFILE* file = nullptr;
  SF_INFO sfInfo{};
};

class AtomicSoundWriter {
 public:
  // Creates the temporary file in the target's folder; throws ToolError.
  AtomicSoundWriter(const std::string& finalPath, int format, int channels, int sampleRate);
  // Removes the temporary file unless commit() succeeded.
  ~AtomicSoundWriter();
  AtomicSoundWriter(const AtomicSoundWriter&) = delete;
  AtomicSoundWriter& operator=(const AtomicSoundWriter&) = delete;

  // Copies the text tags (title, artist, ...) of an input file.
  void copyTags(SNDFILE* from);
  // Interleaved frames. For clipping encodings, samples beyond full scale
  // are clipped and counted first (a NaN is written as 0 and counted too).
  void write(const float* frames, int64_t count);
  // Closes the file and renames it into place, replacing an existing file.
  void commit();

  uint64_t clippedSamples() const { return clipped; }

 private:
  std::string target;
  std::string temporary;
  int slot = -1;  // in the registry the signal handler cleans up
  int fd = -1;
  SNDFILE* file = nullptr;
  int channels = 0;
  bool clip = false;
  uint64_t clipped = 0;
  std::vector<float> scratch;
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove every
// temporary output file still open and then end the program by the signal.
void removeTemporaryFilesOnSignals();

}  // namespace twcli
