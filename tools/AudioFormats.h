// The audio formats the program reads and writes through libsndfile: the
// names --format and file extensions stand for, the choice of an output's
// format, and what each container can hold.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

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

// The encoding of headerless (raw) input, by name: the names --format
// takes (pcm16, float, ..., in the machine's byte order) or a sample
// format's name with its byte order (s16le, f32be, u8, ...). Returns
// libsndfile's encoding with its byte order; throws UsageError.
int parseRawEncoding(const std::string& name);

// The names parseRawEncoding takes, for the help text.
std::string rawEncodingNamesHelp();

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

// The formats --quality applies to (MP3, Vorbis, Opus) and the one
// --compression applies to (FLAC).
bool takesQuality(int format);
bool takesCompressionLevel(int format);

// True when libsndfile and its coders can write this format, channel count
// and rate.
bool formatFits(int format, int channels, int sampleRate);

}  // namespace twcli
