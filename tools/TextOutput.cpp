#include "tools/TextOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tools/ToolError.h"

namespace twcli {

namespace fs = std::filesystem;

void writeTextFile(const std::string& path, const std::string& text) {
  const fs::path dir = fs::path(path).has_parent_path() ? fs::path(path).parent_path() : ".";
  std::string temporary = (dir / ("." + fs::path(path).filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw ToolError("cannot write " + path + " (is its folder there and writable?)");
  FILE* file = ::fdopen(fd, "w");
  bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file)
    ok = std::fclose(file) == 0 && ok;
  else
    ::close(fd);
  std::error_code ec;
  if (ok) giveNewFileMode(temporary);
  if (ok) fs::rename(temporary, path, ec);
  if (!ok || ec) {
    ::unlink(temporary.c_str());
    throw ToolError("cannot write " + path);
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
