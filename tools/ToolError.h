// The one kind of failure the program reports: a message for standard error.
#pragma once

#include <stdexcept>
#include <string>

namespace twcli {

class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace twcli
