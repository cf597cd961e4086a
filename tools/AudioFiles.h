// Audio files through libsndfile: the input reader, the choice of the
// output format, and an output writer that works in an anonymous (or, where
// the file system has none, a hidden) temporary file beside the target and
// puts it in place only when the file is complete. "-" stands for standard
// input or output.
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

// The name that stands for standard input (as an input) or standard output
// (after -o).
inline constexpr char kStdio[] = "-";

// Throws UsageError for a name that is neither.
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

// False for a stream whose header gives no length: libsndfile then
// reports the largest count the format could hold.
inline bool lengthKnown(const SF_INFO& info) { return info.frames < (int64_t{1} << 56); }

// Containers libsndfile can write without seeking back, so to a pipe.
bool writableToPipe(int container);

// The largest file a container can describe (its size fields), or 0 when
// it has no practical limit. For WAV the limit of plain WAV, which the
// writer exceeds only as RF64.
uint64_t containerSizeLimit(int container);

// An upper bound of the bytes a file of this format, channel count and
// length takes.
uint64_t estimatedFileBytes(int format, int channels, int64_t frames);

// True for encodings that cannot hold samples beyond full scale (every
// integer, companded and lossy encoding, all but 32- and 64-bit float):
// those are clipped, and counted, on write.
bool clipsOnWrite(int format);

class SoundReader {
 public:
  // Throws ToolError naming the file for a missing, unreadable or
  // non-audio file, and for a file shorter than its header says. "-" reads
  // standard input.
  explicit SoundReader(const std::string& path);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  const SF_INFO& info() const { return sfInfo; }
  SNDFILE* handle() const { return file; }
  // Interleaved frames; returns how many were read (0 at the end). Throws
  // ToolError at the end when fewer frames arrived than the header
  // promised (a file cut short, or shortened while it was read).
  int64_t read(float* frames, int64_t count);

 private:
  std::string path;
  int64_t delivered = 0;
  int fd = -1;
  SNDFILE* file = nullptr;
  SF_INFO sfInfo{};
};

class AtomicSoundWriter {
 public:
  // Creates the temporary file in the target's folder; throws ToolError.
  // "-" writes standard output directly. expectedFrames is the length to
  // come, or -1 when it is not known: WAV that may outgrow 4 GiB is
  // written as RF64 (which libsndfile turns back into WAV, in its
  // extensible form, if it ends up fitting after all).
  // anonymous false takes the named temporary file, as on a file system
  // without anonymous ones.
  AtomicSoundWriter(const std::string& finalPath, int format, int channels, int sampleRate,
                    int64_t expectedFrames = 0, bool anonymous = true);
  // Removes the temporary file unless commit() succeeded.
  ~AtomicSoundWriter();
  AtomicSoundWriter(const AtomicSoundWriter&) = delete;
  AtomicSoundWriter& operator=(const AtomicSoundWriter&) = delete;

  // Copies the text tags (title, artist, ...) of an input file.
  void copyTags(SNDFILE* from);
  // Interleaved frames. For clipping encodings, samples beyond full scale
  // are clipped and counted first (a NaN is written as 0 and counted too).
  void write(const float* frames, int64_t count);
  // Closes the file and puts it in place, replacing an existing file.
  void commit();

  uint64_t clippedSamples() const { return clipped; }

 private:
  std::string target;
  std::string folder;
  std::string temporary;  // a named temporary file; empty for an anonymous one
  int slot = -1;          // in the registry the signal handler cleans up
  int fd = -1;
  bool toStdout = false;
  SNDFILE* file = nullptr;
  int channels = 0;
  bool clip = false;
  uint64_t clipped = 0;
  uint64_t limit = 0;  // of the container, in bytes; 0 for none
  uint64_t bytesPerFrame = 0;
  int64_t written = 0;
  int format = 0;
  std::vector<float> scratch;

  void linkIntoPlace();
};

// Installs handlers for every signal that ends the program (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, ...) that remove the named
// temporary output files still open and then end the program by the
// signal. Anonymous temporary files need none: they vanish with the
// process, however it ends.
void removeTemporaryFilesOnSignals();

}  // namespace twcli
