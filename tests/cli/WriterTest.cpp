// The output writer of the command-line host in-process, on both of its
// kinds of temporary file: the anonymous one, and the named one that takes
// its place on file systems without anonymous files (which the tests of the
// whole program only reach on such a file system).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/AudioFormats.h"
#include "tools/AudioReader.h"
#include "tools/AudioWriter.h"

namespace {

namespace fs = std::filesystem;

class Writer : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tw-writer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    std::ofstream(target()) << "previous contents";
  }
  void TearDown() override { fs::remove_all(root); }

  std::string target() const { return (root / "out.wav").string(); }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string contents() const {
    std::ifstream in(target());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root;
  const std::vector<float> frames = std::vector<float>(2000, 0.25f);  // 1000 stereo frames
};

// anonymous: no trace of the new file until it is complete; named: a
// hidden file, gone after commit or without one.
TEST_P(Writer, ReplacesTheTargetOnlyOnCommitAndLeavesNothingElse) {
  const bool anonymous = GetParam();
  {
    twcli::AtomicSoundWriter writer(target(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 1000,
                                    anonymous);
    writer.write(frames.data(), 1000);
    const std::vector<std::string> during = listing();
    if (anonymous) {
      EXPECT_EQ(during, (std::vector<std::string>{"out.wav"}));
    } else {
      ASSERT_EQ(during.size(), 2u);
      EXPECT_EQ(during[0].rfind(".tarnwhistle-", 0), 0u) << during[0];
    }
    EXPECT_EQ(contents(), "previous contents");
  }  // no commit
  EXPECT_EQ(listing(), (std::vector<std::string>{"out.wav"}));
  EXPECT_EQ(contents(), "previous contents");

  {
    twcli::AtomicSoundWriter writer(target(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 1000,
                                    anonymous);
    writer.write(frames.data(), 1000);
    writer.commit();
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"out.wav"}));
  SF_INFO info{};
  SNDFILE* file = sf_open(target().c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.frames, 1000);
  sf_close(file);
}

// A signal that ends the program in mid-write leaves nothing behind.
TEST_P(Writer, EveryTerminatingSignalLeavesNothingBehind) {
  const bool anonymous = GetParam();
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1}) {
    SCOPED_TRACE(strsignal(signal));
    const pid_t pid = fork();
    if (pid == 0) {
      // No core files from the signals that dump one (SIGQUIT, SIGXFSZ).
      const struct rlimit noCore = {0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      twcli::removeTemporaryFilesOnSignals();
      twcli::AtomicSoundWriter writer(target(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 1000,
                                      anonymous);
      writer.write(frames.data(), 500);
      std::raise(signal);
      ::_exit(0);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(listing(), (std::vector<std::string>{"out.wav"}));
    EXPECT_EQ(contents(), "previous contents");
  }
}

INSTANTIATE_TEST_SUITE_P(Temporary, Writer, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "anonymous" : "named"; });

}  // namespace
