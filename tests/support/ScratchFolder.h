// A new, empty folder for one test's files.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace twtest {

// Made in $TMPDIR (or /tmp), named prefix-XXXXXX; empty when it cannot be
// made. The test removes it.
inline std::filesystem::path makeScratchFolder(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace twtest
