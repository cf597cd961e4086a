// "Did you mean" hints for a command line CLI11 refused: a mistyped
// subcommand or option, found by reading the arguments again.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace twcli {

// A hint such as "unknown option --sesn; did you mean --sens?" or
// "unknown subcommand 'rendr'; did you mean 'render'? (subcommands: ...)";
// empty when no argument is unknown.
std::string usageHint(const CLI::App& app, int argc, char** argv);

}  // namespace twcli
