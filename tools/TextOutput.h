// Text outputs (CSV) that appear only when complete, through AtomicFile.
#pragma once

#include <string>

namespace twcli {

// Writes the file through an OutputFile (in place for standard output, a
// FIFO or a device). Throws ToolError when it cannot be written in full.
void writeTextFile(const std::string& path, const std::string& text);

// A decibel value for a CSV cell or a summary: "-inf" for 0.
std::string decibelText(double linear, int decimals);

}  // namespace twcli
