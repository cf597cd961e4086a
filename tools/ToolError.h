// The kinds of failure the program reports: a message for standard error.
// A ToolError ends the program with status 1, a UsageError (a mistake in
// the command line itself) with status 2.
#pragma once

#include <stdexcept>
#include <string>

namespace twcli {

class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

class UsageError : public ToolError {
 public:
  explicit UsageError(const std::string& message) : ToolError(message) {}
};

}  // namespace twcli
