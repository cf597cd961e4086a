// Programs that tests start. In a Linux cross build (64-bit ARM under
// qemu-user) the test program itself runs emulated, and the emulator does
// not follow it into the programs it starts; those must be started through
// the emulator too. TW_TARGET_EMULATOR is then the emulator's command, its
// words separated by '|'; native builds leave it undefined.
#pragma once

#include <string>
#include <vector>

namespace twtest {

// The command that runs args (the program first) on the target.
inline std::vector<std::string> onTarget(std::vector<std::string> args) {
#ifdef TW_TARGET_EMULATOR
  std::vector<std::string> command;
  for (std::string rest = TW_TARGET_EMULATOR; !rest.empty();) {
    const size_t end = rest.find('|');
    command.push_back(rest.substr(0, end));
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
  }
  args.insert(args.begin(), command.begin(), command.end());
#endif
  return args;
}

}  // namespace twtest
