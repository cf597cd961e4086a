// Text outputs (CSV) that appear only when complete, through AtomicFile.
#pragma once

#include <string>

namespace twcli {

// Throws ToolError when the file cannot be written.
void writeTextFile(const std::string& path, const std::string& text);

// Throws ToolError when the folder a new file would go into is missing, so
// that a command can refuse before it does any work.
void checkOutputFolder(const std::string& path);

// Gives a temporary file made by mkstemp (mode 0600) the mode a new file
// would get: 0666 less the umask.
void giveNewFileMode(const std::string& path);

// A decibel value for a CSV cell or a summary: "-inf" for 0.
std::string decibelText(double linear, int decimals);

}  // namespace twcli
