// The output writer: an audio file through libsndfile over an AtomicFile,
// so it appears only when complete; "-" writes standard output directly.
// Samples beyond full scale are clipped and counted for the encodings that
// cannot hold them.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/AtomicFile.h"

namespace twcli {

// Whether the format can be written to a pipe: the containers libsndfile
// writes without seeking back, and WAV in the encodings whose samples need
// no header of their own (PCM, float, u-law, A-law), with open sizes.
bool streamsToPipe(int format);

// Whether the writer sends the format strictly forward even into a file it
// could seek in: WAV and AU in the encodings streamsToPipe gives them
// (with the writer's own header), and headerless audio. Only these go to a
// descriptor open for appending, where every write lands at the end.
bool writesOnlyForward(int format);

struct Sink;

class AtomicSoundWriter {
 public:
  // Creates the temporary file in the target's folder; throws ToolError.
  // "-" and the other names of standard output, an existing FIFO or
  // character device are written directly (outputKind). expectedFrames is the length to
  // come, or -1 when it is not known; AU into a pipe sends a known length
  // ahead and then refuses to write more or less. WAV that may outgrow 4 GiB is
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
  // are clipped and counted first, and a NaN is written as 0.
  void write(const float* frames, int64_t count);
  // Closes the file and puts it in place, replacing an existing file.
  void commit();

  // Before the first write: the coder's quality, 0 (smallest) to 1 (best),
  // for MP3, Vorbis and Opus, and the compression level, 0 (fastest) to 1
  // (smallest: the encoder's level 5), for FLAC. Throw ToolError where the
  // coder refuses them.
  void setQuality(double quality);
  void setCompressionLevel(double level);

  uint64_t clippedSamples() const { return clipped; }
  // Of every sample given to write(), clipped or not: how many lay beyond
  // full scale, how many were not numbers (NaN: written as 0 by the
  // clipping encodings, kept by the others) and the highest magnitude (NaN
  // aside).
  uint64_t samplesOverFullScale() const { return over; }
  uint64_t samplesNotNumbers() const { return nan; }
  float peak() const { return highest; }

 private:
  std::string target;
  std::unique_ptr<OutputFile> output;
  std::unique_ptr<Sink> sink;  // what libsndfile writes through, with its first failure
  SNDFILE* file = nullptr;
  int channels = 0;
  bool clip = false;
  uint64_t clipped = 0;
  uint64_t over = 0;
  uint64_t nan = 0;
  float highest = 0.0f;
  uint64_t limit = 0;  // of the container, in bytes; 0 for none
  int64_t written = 0;
  int64_t announced = -1;  // the length an AU stream's header gave ahead, or -1
  int format = 0;
  std::vector<float> scratch;

  std::string failure() const;
};

}  // namespace twcli
