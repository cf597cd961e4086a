// The output writer of the command-line host in-process, on both of its
// kinds of temporary file: the anonymous one, and the named one that takes
// its place on file systems without anonymous files (which the tests of the
// whole program only reach on such a file system).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ScratchFolder.h"
#include "tools/AtomicFile.h"
#include "tools/AudioFormats.h"
#include "tools/AudioReader.h"
#include "tools/AudioWriter.h"

namespace {

namespace fs = std::filesystem;

class Writer : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    root = twtest::makeScratchFolder("tw-writer");
    ASSERT_FALSE(root.empty());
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
  std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,   SIGPIPE,  SIGXFSZ,
                              SIGALRM, SIGUSR1, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5};
#ifndef TW_TARGET_EMULATOR
  signals.push_back(SIGRTMAX);  // the emulator keeps the highest real-time signals for itself
#endif
  for (int signal : signals) {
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

// The final rename failing (the target became a folder that is not empty)
// is an error naming the target, and leaves no temporary file.
TEST_P(Writer, AFailedFinalRenameIsAnErrorNamingTheTarget) {
  const std::string blocked = (root / "blocked.wav").string();
  twcli::AtomicSoundWriter writer(blocked, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 1000,
                                  GetParam());
  writer.write(frames.data(), 1000);
  fs::create_directory(blocked);
  std::ofstream(root / "blocked.wav" / "inside") << "kept";
  try {
    writer.commit();
    ADD_FAILURE() << "commit succeeded";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(blocked), std::string::npos) << e.what();
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"blocked.wav", "out.wav"}));
  EXPECT_TRUE(fs::is_directory(blocked));
  EXPECT_TRUE(fs::exists(root / "blocked.wav" / "inside"));
}

// A named temporary file that an earlier run left (killed by SIGKILL, a
// power cut) is removed by the next one into its folder, but only one that
// is surely stale: of this naming, a minute old, and locked by no writer.
TEST(StaleTemporaries, TheNextNamedTemporaryRemovesOnlyThoseSurelyLeft) {
  const fs::path root = twtest::makeScratchFolder("tw-stale");
  ASSERT_FALSE(root.empty());
  const auto make = [&](const std::string& name, bool old) {
    std::ofstream(root / name) << "left";
    if (old) {
      const struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ::utimensat(AT_FDCWD, (root / name).c_str(), times, 0);
    }
  };
  make(".tarnwhistle-stale0000000", true);   // the program's naming, left an hour ago
  make(".tarnwhistle-young0000000", false);  // just made: its writer may not hold it yet
  make(".tarnwhistle-held00000000", true);   // held by a writer that still runs
  make(".tarnwhistle-abcd1234", true);       // another naming: not ours to judge
  make("song.wav", true);
  const int held = ::open((root / ".tarnwhistle-held00000000").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  {
    twcli::AtomicFile file((root / "out.wav").string(), false);
    file.commit();
  }
  ::close(held);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".tarnwhistle-abcd1234", ".tarnwhistle-held00000000",
                                             ".tarnwhistle-young0000000", "out.wav", "song.wav"}));
  fs::remove_all(root);
}

// A replaced file keeps its group, where the user may give it one: any as
// root, else one of the user's other groups.
TEST_P(Writer, AReplacedFileKeepsItsGroup) {
  gid_t group = 0;
  if (::geteuid() == 0) {
    group = ::getegid() + 4242;
  } else {
    std::vector<gid_t> groups(static_cast<size_t>(std::max(0, ::getgroups(0, nullptr))));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < count; ++i) {
      if (groups[static_cast<size_t>(i)] != ::getegid()) group = groups[static_cast<size_t>(i)];
    }
    if (group == 0) GTEST_SKIP() << "the user has no second group";
  }
  ASSERT_EQ(::chown(target().c_str(), static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(::chmod(target().c_str(), 0640), 0);
  {
    twcli::AtomicSoundWriter writer(target(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 1000,
                                    GetParam());
    writer.write(frames.data(), 1000);
    writer.commit();
  }
  struct stat st {};
  ASSERT_EQ(::stat(target().c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A full disk, as a file size limit with SIGXFSZ ignored: every encoder's
// failed write, in its last flush too, fails the file, and the old output
// stays.
TEST_P(Writer, AWriteBeyondTheFileSizeLimitFailsAndLeavesTheOldOutput) {
  const bool anonymous = GetParam();
  // Noise: no coder makes much less of it than 16 KB.
  std::vector<float> loud(2 * 44100 * 2);
  uint32_t noise = 1;
  for (float& x : loud) {
    noise = noise * 1664525u + 1013904223u;
    x = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
  }
  const struct {
    const char* what;
    int format;
  } cases[] = {{"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
               {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
               {"MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
               {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = fork();
    if (pid == 0) {
      const struct rlimit small = {8192, 8192};
      ::setrlimit(RLIMIT_FSIZE, &small);
      std::signal(SIGXFSZ, SIG_IGN);
      try {
        twcli::AtomicSoundWriter writer(target(), c.format, 2, 44100, 44100 * 2, anonymous);
        writer.write(loud.data(), 44100 * 2);
        writer.commit();
      } catch (const std::exception&) {
        ::_exit(0);  // failed, as it should
      }
      ::_exit(1);  // reported success
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a cut-off file was reported written";
    EXPECT_EQ(contents(), "previous contents");
    EXPECT_EQ(listing(), (std::vector<std::string>{"out.wav"}));
  }
}

// Beyond full scale is clipped and counted, NaN written as 0 and counted
// apart; full scale itself is neither.
TEST_P(Writer, CountsTheSamplesItClips) {
  const std::vector<float> samples = {1.0f, -1.0f, 1.5f, NAN, 0.5f, -2.0f};
  {
    twcli::AtomicSoundWriter writer(target(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 3,
                                    GetParam());
    writer.write(samples.data(), 3);
    EXPECT_EQ(writer.clippedSamples(), 2u);
    EXPECT_EQ(writer.samplesNotNumbers(), 1u);
    EXPECT_EQ(writer.samplesOverFullScale(), 2u);
    writer.commit();
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(target().c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<short> stored(6);
  ASSERT_EQ(sf_readf_short(file, stored.data(), 3), 3);
  sf_close(file);
  EXPECT_EQ(stored[2], stored[0]);  // 1.5 became full scale
  EXPECT_EQ(stored[3], 0);          // NaN became silence
  EXPECT_EQ(stored[5], stored[1]);  // -2 became full scale
  EXPECT_GE(stored[0], 32766);
  EXPECT_LE(stored[1], -32767);
}

// AU into a pipe sends its length ahead: more frames than that are
// refused, and so are fewer, so the stream never says less than it holds.
TEST(StreamWriter, AuOnAPipeHoldsExactlyTheLengthItSentAhead) {
  for (int64_t frames : {11, 9, 10}) {
    SCOPED_TRACE(frames);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      ::close(pipeFds[0]);
      const std::vector<float> samples(2 * 11, 0.25f);
      try {
        twcli::AtomicSoundWriter writer("-", SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, 44100, 10);
        writer.write(samples.data(), frames);
        writer.commit();
      } catch (const std::exception&) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
      received.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), frames == 10 ? 0 : 1);
    ASSERT_GE(received.size(), 12u);
    EXPECT_EQ(received.substr(0, 4), ".snd");
    EXPECT_EQ(static_cast<unsigned char>(received[11]), 40u);  // 10 frames of 4 bytes
    if (frames == 10) {
      EXPECT_EQ(received.size(), 28u + 40u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Temporary, Writer, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "anonymous" : "named"; });

}  // namespace
