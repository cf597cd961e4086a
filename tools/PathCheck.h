// The checks every path the program writes passes before any work: its
// folder, its name's length, what it is (outputKind), and that it is none
// of the other paths the command reads or writes.
#pragma once

#include <string>
#include <vector>

namespace twcli {

// One path a command reads or writes. Standard output is "/dev/stdout"
// (or another of its names), standard input "-".
struct FileUse {
  std::string path;
  std::string label;  // for messages: "input in.wav", "--steps s.csv", "standard output"
  bool written = false;
  std::string source;  // an output's input when several go into a folder
};

// Throws ToolError when a written path is the same file as any other use:
// the same device and inode (through links too) for files that exist, the
// same name for those not there yet.
void checkFileUses(const std::vector<FileUse>& uses);

// Throws ToolError unless path can be written: its folder exists and may be
// written, its name fits the folder's file system, and outputKind accepts
// it. Standard output passes.
void checkOutputPath(const std::string& path);

// Throws ToolError when the output's name is longer than the file system
// of its folder allows, or the folder is not writable.
void checkOutputName(const std::string& path);

}  // namespace twcli
