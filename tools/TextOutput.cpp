#include "tools/TextOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/AtomicFile.h"
#include "tools/ToolError.h"

namespace twcli {

namespace fs = std::filesystem;

void writeTextFile(const std::string& path, const std::string& text) {
  try {
    AtomicFile file(path);
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(file.fd(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
    file.commit();
  } catch (const ToolError&) {
    throw ToolError("cannot write " + path + " (is its folder there and writable?)");
  }
}

void checkOutputFolder(const std::string& path) {
  const fs::path dir = fs::path(path).has_parent_path() ? fs::path(path).parent_path() : ".";
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    throw ToolError("output folder " + dir.string() + " does not exist");
}

void giveNewFileMode(const std::string& path) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(path.c_str(), 0666 & ~mask);
}

std::string decibelText(double linear, int decimals) {
  if (!(linear > 0.0)) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, 20.0 * std::log10(linear));
  return text;
}

}  // namespace twcli
