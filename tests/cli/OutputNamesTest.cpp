// The command-line host against every spelling of an output: one file by
// two names, symbolic links, the names of open descriptors, standard
// output that is a file (appended to, past its start, closed), and the
// files that could appear outside the program's own writes. Run as a user
// runs it, from a shell that sets up the streams first.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Emulator.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

const std::string kGain = TW_GAIN_MODULE;
constexpr int64_t kFrames = 20000;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The frames libsndfile reads from a file, or -1 when it cannot open it.
int64_t framesIn(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return -1;
  int64_t frames = 0;
  std::vector<float> buffer(2 * 4096);
  for (sf_count_t n; (n = sf_readf_float(file, buffer.data(), 4096)) > 0;) frames += n;
  sf_close(file);
  return frames;
}

// Every name in a folder, hidden ones too, with what is below folders.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    names.push_back(e.path().lexically_relative(folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class OutputNames : public ::testing::Test {
 protected:
  void SetUp() override {
    root = twtest::makeScratchFolder("tw-names");
    ASSERT_FALSE(root.empty());
    SF_INFO info{};
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    info.channels = 2;
    info.samplerate = 44100;
    SNDFILE* file = sf_open(path("in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples(2 * kFrames);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * std::sin(0.01f * i);
    ASSERT_EQ(sf_writef_float(file, samples.data(), kFrames), kFrames);
    sf_close(file);
  }
  void TearDown() override { fs::remove_all(root); }

  std::string path(const std::string& name) const { return (root / name).string(); }

  // The program started by a shell that first runs `setup` in the scratch
  // folder (redirections, links, a FIFO), as a user's shell would.
  twtest::ChildResult runAfter(const std::string& setup, const std::vector<std::string>& args,
                               twtest::ChildOptions options = {}) const {
    std::vector<std::string> argv{
        "/bin/sh", "-c", "cd '" + root.string() + "' && " + setup + " && exec \"$0\" \"$@\""};
    for (const std::string& word : twtest::onTarget({TW_CLI_PATH})) argv.push_back(word);
    argv.insert(argv.end(), args.begin(), args.end());
    if (options.timeout.count() == 0) options.timeout = std::chrono::seconds(60);
    return twtest::runChild(argv, options);
  }

  fs::path root;
};

// ---- one file by two names: refused at once, nothing written ----

TEST_F(OutputNames, OneFileByTwoNamesIsRefusedBeforeAnyInputIsOpened) {
  fs::copy_file(kGain, path("module.so"));
  fs::create_directory(root / "p");
  ::mkfifo(path("ff.wav").c_str(), 0600);
  struct Case {
    const char* what;
    std::string setup;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a new output through ../",
       "cd p",
       {"render", "../in.wav", "-o", "q.wav", "--steps-csv", "../p/q.wav", "--plugin", kGain},
       "output q.wav and --steps-csv ../p/q.wav"},
      {"a new output through ./",
       ":",
       {"render", "in.wav", "-o", "o.wav", "--steps-csv", "./o.wav", "--plugin", kGain},
       "output o.wav and --steps-csv ./o.wav"},
      {"a new output by its absolute path",
       ":",
       {"render", "in.wav", "-o", "z.wav", "--steps-csv", path("z.wav"), "--plugin", kGain},
       "--steps-csv " + path("z.wav")},
      {"response's outputs",
       ":",
       {"response", "-o", "r.csv", "--level-map", "./r.csv"},
       "-o r.csv and --level-map ./r.csv"},
      {"a dangling link to the output",
       "ln -s o.wav link.csv",
       {"render", "in.wav", "-o", "o.wav", "--steps-csv", "link.csv", "--plugin", kGain},
       "--steps-csv link.csv"},
      {"standard output is the plug-in",
       "exec 1<>module.so",
       {"render", "in.wav", "-o", "-", "--format", "wav", "--plugin", "./module.so"},
       "plug-in ./module.so and standard output"},
      {"/dev/stdout is the plug-in",
       "exec 1<>module.so",
       {"render", "in.wav", "-o", "/dev/stdout", "--format", "wav", "--plugin", "./module.so"},
       "plug-in ./module.so and standard output"},
      // Opening the FIFO to read it would wait for a writer for ever.
      {"a FIFO as input and output",
       ":",
       {"render", "ff.wav", "-o", "ff.wav", "--plugin", kGain},
       "input ff.wav and output ff.wav"},
      {"standard input is standard output",
       "exec 0<in.wav 1<>in.wav",
       {"render", "-", "-o", "-", "--format", "wav", "--plugin", kGain},
       "and standard output"},
  };
  const std::string module = slurp(path("module.so"));
  const std::string input = slurp(path("in.wav"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = listing(root);
    const twtest::ChildResult r = runAfter(c.setup, c.args);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message + " are the same file"), std::string::npos) << r.err;
    EXPECT_TRUE(slurp(path("module.so")) == module);
    EXPECT_TRUE(slurp(path("in.wav")) == input);
    std::vector<std::string> after = listing(root);
    after.erase(std::remove(after.begin(), after.end(), "link.csv"), after.end());
    EXPECT_EQ(after, before);
    fs::remove(path("link.csv"));
  }
}

// ---- symbolic links: written through, the link stays ----

TEST_F(OutputNames, AnOutputThatIsALinkIsWrittenThroughToItsTarget) {
  fs::create_directory(root / "real");
  std::ofstream(root / "real" / "old.wav") << "previous contents";
  fs::create_symlink("real/old.wav", root / "old.wav");               // to a file
  fs::create_symlink("real/new.wav", root / "new.wav");               // dangling
  fs::create_symlink(root / "real" / "abs.csv", root / "steps.csv");  // absolute, dangling
  for (const char* name : {"old.wav", "new.wav"}) {
    SCOPED_TRACE(name);
    const twtest::ChildResult r = runAfter(":", {"render", "in.wav", "-o", name, "--steps-csv",
                                                 "steps.csv", "--plugin", kGain, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(root / name));
    EXPECT_TRUE(fs::is_symlink(root / "steps.csv"));
    EXPECT_EQ(framesIn(root / "real" / name), kFrames);
    EXPECT_EQ(slurp(root / "real" / "abs.csv").rfind("time_s,", 0), 0u);
  }
  EXPECT_EQ(listing(root),
            (std::vector<std::string>{"in.wav", "new.wav", "old.wav", "real", "real/abs.csv",
                                      "real/new.wav", "real/old.wav", "steps.csv"}));
  fs::create_symlink("loop.wav", root / "loop.wav");
  const twtest::ChildResult loop =
      runAfter(":", {"render", "in.wav", "-o", "loop.wav", "--plugin", kGain});
  EXPECT_EQ(loop.status, 1);
  EXPECT_NE(loop.err.find("loop.wav is a loop of symbolic links"), std::string::npos) << loop.err;
}

// ---- the names of open descriptors: written through, or refused ----

TEST_F(OutputNames, TheNameOfAnOpenDescriptorWritesThatDescriptorOrIsRefused) {
  // A pipe and a character device are written through the descriptor.
  const twtest::ChildResult pipe = runAfter(
      "exec 3>&1",
      {"render", "in.wav", "-o", "/dev/fd/3", "--format", "au", "--plugin", kGain, "--quiet"});
  ASSERT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_EQ(pipe.out.size(), 28u + kFrames * 4);  // the AU header with its annotation
  EXPECT_EQ(pipe.out.substr(0, 4), ".snd");
  const twtest::ChildResult device =
      runAfter("exec 4>/dev/null", {"render", "in.wav", "-o", "/proc/self/fd/4", "--format", "wav",
                                    "--plugin", kGain, "--quiet"});
  EXPECT_EQ(device.status, 0) << device.err;

  // A regular file behind the name is never renamed over, nor written
  // from wherever its offset stands: the file is to be named.
  std::ofstream(path("kept.wav")) << "previous contents";
  struct Case {
    const char* what;
    std::string setup;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/dev/fd/2 on a file",
       "exec 2>>err.txt",
       {"render", "in.wav", "-o", "/dev/fd/2", "--format", "wav", "--plugin", kGain},
       "descriptor 2, open on a regular file"},
      {"/proc/self/fd/3 on a file",
       "exec 3<>kept.wav",
       {"render", "in.wav", "-o", "/proc/self/fd/3", "--format", "wav", "--plugin", kGain},
       "descriptor 3, open on a regular file"},
      {"/dev/fd/0, the input itself",
       "exec 0<in.wav",
       {"render", "-", "-o", "/dev/fd/0", "--format", "wav", "--plugin", kGain},
       "descriptor 0, open on a regular file"},
      {"a closed descriptor",
       ":",
       {"render", "in.wav", "-o", "/dev/fd/7", "--format", "wav", "--plugin", kGain},
       "names descriptor 7, which is not open"},
  };
  const std::string input = slurp(path("in.wav"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const twtest::ChildResult r = runAfter(c.setup, c.args);
    const std::string said = r.err + slurp(path("err.txt"));
    EXPECT_EQ(r.status, 1) << said;
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    if (c.message.find("regular file") != std::string::npos) {
      EXPECT_NE(said.find("name the file instead"), std::string::npos) << said;
    }
    EXPECT_EQ(slurp(path("kept.wav")), "previous contents");
    EXPECT_TRUE(slurp(path("in.wav")) == input);
    fs::remove(path("err.txt"));
  }
}

// ---- standard output that is a file ----

TEST_F(OutputNames, StandardOutputThatIsAFileKeepsWhatWasThereBeforeIt) {
  // Past other bytes: the file keeps them, and the WAV after them is whole.
  const twtest::ChildResult past =
      runAfter("exec >past.wav && printf hello",
               {"render", "in.wav", "-o", "-", "--format", "wav", "--plugin", kGain, "--quiet"});
  ASSERT_EQ(past.status, 0) << past.err;
  const std::string file = slurp(path("past.wav"));
  ASSERT_GT(file.size(), 5u + 44u);
  EXPECT_EQ(file.substr(0, 9), "helloRIFF");
  EXPECT_EQ(le32(file, 9), file.size() - 5 - 8);  // the RIFF size, patched in place
  std::ofstream(path("tail.wav"), std::ios::binary) << file.substr(5);
  EXPECT_EQ(framesIn(path("tail.wav")), kFrames);

  // Appended to: streamed, with open sizes as into a pipe, after the old bytes.
  std::ofstream(path("log.wav")) << "hello";
  const twtest::ChildResult appended =
      runAfter("exec >>log.wav",
               {"render", "in.wav", "-o", "-", "--format", "wav", "--plugin", kGain, "--quiet"});
  ASSERT_EQ(appended.status, 0) << appended.err;
  const std::string log = slurp(path("log.wav"));
  ASSERT_EQ(log.size(), 5u + 44u + kFrames * 4);
  EXPECT_EQ(log.substr(0, 9), "helloRIFF");
  EXPECT_EQ(le32(log, 9), 0xffffffffu);
  EXPECT_EQ(le32(log, 5 + 40), 0xffffffffu);  // the data size: open

  // What must seek back cannot be appended: refused before any work.
  const twtest::ChildResult flac = runAfter(
      "exec >>log.wav", {"render", "in.wav", "-o", "-", "--format", "flac", "--plugin", kGain});
  EXPECT_EQ(flac.status, 2);
  EXPECT_NE(flac.err.find("cannot be appended to standard output"), std::string::npos) << flac.err;
  EXPECT_TRUE(slurp(path("log.wav")) == log);

  // Closed: said so, and nothing written anywhere.
  const std::vector<std::string> before = listing(root);
  const twtest::ChildResult closed =
      runAfter("exec >&-", {"render", "in.wav", "-o", "-", "--format", "wav", "--plugin", kGain});
  EXPECT_EQ(closed.status, 1);
  EXPECT_NE(closed.err.find("standard output is closed"), std::string::npos) << closed.err;
  EXPECT_EQ(listing(root), before);
}

// ---- files outside the program's own writes ----

TEST_F(OutputNames, NoFileAppearsOutsideTheOutputsWrittenInOneStep) {
  // SD2 keeps half of itself in a second file, written beside the working
  // folder's files: refused.
  const std::vector<std::string> before = listing(root);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"render", "in.wav", "-o", "x.sd2", "--plugin", kGain},
        std::vector<std::string>{"render", "in.wav", "-o", "x.aiff", "--format", "sd2", "--plugin",
                                 kGain}}) {
    SCOPED_TRACE(args[3]);
    const twtest::ChildResult r = runAfter(":", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write SD2"), std::string::npos) << r.err;
    EXPECT_EQ(listing(root), before);
  }
  // Reading does not depend on the working folder: a file named "._" there
  // is not taken for the resource fork of an input (an MP3 without a tag
  // is what libsndfile probes it for).
  std::ofstream(path("._")) << "not a resource fork";
  ASSERT_EQ(runAfter(":", {"render", "in.wav", "-o", "x.mp3", "--plugin", kGain, "-q"}).status, 0);
  const twtest::ChildResult mp3 =
      runAfter(":", {"render", "x.mp3", "-o", "back.wav", "--plugin", kGain, "-q"});
  EXPECT_EQ(mp3.status, 0) << mp3.err;
  EXPECT_GT(framesIn(path("back.wav")), 0);
  EXPECT_EQ(slurp(path("._")), "not a resource fork");
}

// ---- what reads like a mistake gets a plain answer ----

TEST_F(OutputNames, DashIsStandardOutputOrRefusedForEveryOutputOption) {
  const twtest::ChildResult csv =
      runAfter(":", {"render", "in.wav", "-o", "out.wav", "--steps-csv", "-", "--plugin", kGain});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("time_s,frame,step", 0), 0u) << csv.out.substr(0, 80);
  EXPECT_NE(csv.err.find("in.wav -> out.wav"), std::string::npos) << csv.err;  // not in the CSV
  EXPECT_FALSE(fs::exists(path("-")));

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"render", "in.wav", "-o", "-", "--format", "au", "--steps-csv", "-", "--plugin", kGain},
       1,
       "are the same file"},
      {{"render", "in.wav", "-o", "out.wav", "--steps-plot", "-", "--plugin", kGain},
       2,
       "--steps-plot draws into a file"},
      {{"response", "-o", "-"}, 2, "- (standard output) is none"},
      {{"response", "--level-map", "-"}, 2, "- (standard output) is none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() > 6 ? 6 : 1]);
    const twtest::ChildResult r = runAfter(":", c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("-")));
  }
  for (const char* every : {"0", "-1", "1.5", "x", "99999999999999999999"}) {
    SCOPED_TRACE(every);
    const twtest::ChildResult r =
        runAfter(":", {"render", "in.wav", "-o", "out.wav", "--steps-csv", "s.csv", "--steps-every",
                       every, "--plugin", kGain});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "tarnwhistle: error: --steps-every takes a whole number of frames, 1 or more\n");
  }
}

}  // namespace
