/*
 * Writes finished texts to a file in one go and formats linear levels as decibels.
 */
#include "tools/TextOutput.h"

#include <cmath>
#include <cstdio>

#include "tools/AtomicFile.h"
#include "tools/ToolError.h"

namespace twcli {

void writeTextFile(const std::string& path, const std::string& text) {
  OutputFile file(path);
  file.write(text.data(), text.size());
  file.commit();
}

std::string decibelText(double linear, int decimals) {
  // Negated so that NaN also gives \"-inf\", as negatives do.
  if (!(linear > 0.0)) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, 20.0 * std::log10(linear));
  return text;
}

}  // namespace twcli
