#include "tools/AudioReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "tools/AudioFormats.h"
#include "tools/InputCheck.h"
#include "tools/ToolError.h"

namespace twcli {

SoundReader::SoundReader(const std::string& filePath) : path(filePath) {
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
    const std::optional<uint64_t> end = declaredAudioEnd(fd);
    if (end && *end > static_cast<uint64_t>(st.st_size)) {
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

int64_t SoundReader::read(float* frames, int64_t count) {
  const sf_count_t got = sf_readf_float(file, frames, count);
  if (got < 0) {
    throw ToolError("reading " + path + " failed: " + sf_strerror(file));
  }
  delivered += got;
  if (got == 0 && count > 0 && lengthKnown(sfInfo) && delivered < sfInfo.frames) {
    throw ToolError("input " + path + " ended after " + std::to_string(delivered) + " of the " +
                    std::to_string(sfInfo.frames) +
                    " frames its header promised (cut short, or shortened while it was read)");
  }
  return got;
}

}  // namespace twcli
