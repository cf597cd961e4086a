// The info subcommand: what a host sees of the plug-in.
#pragma once

#include <optional>
#include <string>

namespace twcli {

// Prints the descriptor, the texts the dispatcher answers and every
// parameter; sens and outVol, when given, are set first, so their display
// texts can be seen. Returns the exit status.
int runInfo(const std::string& pluginPath, std::optional<float> sens, std::optional<float> outVol);

}  // namespace twcli
