// A test that runs the built program in a scratch folder of its own, with
// standard output in a file there (so the program can seek in it), through
// the emulator in a cross build.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchFolder.h"

namespace twtest {

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProgramTest : public ::testing::Test {
 protected:
  explicit ProgramTest(std::string prefix) : prefix(std::move(prefix)) {}
  void SetUp() override {
    root = makeScratchFolder(prefix);
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  ChildResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TW_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, {.stdoutFile = root / "stdout.txt", .onTarget = true});
  }
  std::string path(const std::string& name) const { return (root / name).string(); }

  std::filesystem::path root;

 private:
  std::string prefix;
};

}  // namespace twtest
