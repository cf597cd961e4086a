// What the command-line host writes and over what, run as a user runs it:
// every path it writes checked against every other before any work,
// standard output and devices written in place, full disks, streams on
// pipes, signals its parent ignores, and plug-ins that print or lack parts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Emulator.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

const std::string kGain = TW_GAIN_MODULE;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stereo (or mono) 16-bit WAV of a sine whose loudest samples reach
// `peak`.
void writeSine(const fs::path& path, int channels, int64_t frames, double peak = 0.5) {
  SF_INFO info{};
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  info.channels = channels;
  info.samplerate = 44100;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<float> samples;
  for (int64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      samples.push_back(static_cast<float>(peak * std::sin(0.01 * static_cast<double>(i) + c)));
    }
  }
  ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
  sf_close(file);
}

uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}
uint32_t be32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The samples of a WAV file's data chunk; the offset of its size field in
// dataSizeAt.
std::string wavData(const std::string& wav, size_t* dataSizeAt = nullptr) {
  for (size_t at = 12; at + 8 <= wav.size();) {
    const uint32_t size = le32(wav, at + 4);
    if (wav.compare(at, 4, "data") == 0) {
      if (dataSizeAt) *dataSizeAt = at + 4;
      return wav.substr(at + 8);
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class OutputSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    root = twtest::makeScratchFolder("tw-out");
    ASSERT_FALSE(root.empty());
    writeSine(path("in.wav"), 2, 30000);
  }
  void TearDown() override { fs::remove_all(root); }

  std::string path(const std::string& name) const { return (root / name).string(); }

  twtest::ChildResult run(const std::vector<std::string>& args,
                          twtest::ChildOptions options = {}) const {
    std::vector<std::string> argv{TW_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    options.onTarget = true;
    return twtest::runChild(argv, options);
  }
  // The program started by a shell that first runs `setup` (limits,
  // ignored signals, redirections), as a user's shell would.
  twtest::ChildResult runAfter(const std::string& setup, const std::vector<std::string>& args,
                               twtest::ChildOptions options = {}) const {
    // The program (through the emulator in a cross build) is $0 and its
    // arguments "$@".
    std::vector<std::string> argv{"/bin/sh", "-c", setup + "; exec \"$0\" \"$@\""};
    for (const std::string& word : twtest::onTarget({TW_CLI_PATH})) argv.push_back(word);
    argv.insert(argv.end(), args.begin(), args.end());
    return twtest::runChild(argv, options);
  }

  fs::path root;
};

// ---- every path written is checked against every other, before any work ----

TEST_F(OutputSafety, EveryPathWrittenIsCheckedAgainstEveryOtherBeforeAnyWork) {
  const std::string in = path("in.wav");
  fs::create_hard_link(in, path("hard.csv"));
  fs::copy_file(kGain, path("module.so"));
  fs::create_directory(root / "demo");
  std::ofstream(root / "demo" / "demo-dry.wav") << "previous contents";
  fs::create_symlink(root / "demo" / "demo-dry.wav", root / "demo" / "demo-steps.csv");
  std::ofstream(path("out.wav")) << "previous contents";
  const std::string out = path("out.wav");
  struct Case {
    const char* what;
    std::string setup;  // for the shell, e.g. a redirection
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<Case> cases = {
      {"--steps-csv is the input",
       "",
       {"render", in, "-o", path("new.wav"), "--steps-csv", in},
       "input "},
      {"--steps-csv is the output",
       "",
       {"render", in, "-o", path("new.wav"), "--steps-csv", path("new.wav")},
       "output "},
      {"--steps-csv is the input by a hard link",
       "",
       {"render", in, "-o", path("new.wav"), "--steps-csv", path("hard.csv")},
       "--steps-csv "},
      {"--steps-csv is the plug-in",
       "",
       {"render", in, "-o", path("new.wav"), "--plugin", path("module.so"), "--steps-csv",
        path("module.so")},
       "plug-in "},
      {"response -o and --level-map one file",
       "",
       {"response", "-o", path("r.csv"), "--level-map", path("r.csv")},
       "--level-map "},
      {"response -o twice", "", {"response", "-o", path("r.csv"), "-o", path("r.csv")}, "-o "},
      {"demo file linked to another",
       "",
       {"demo", (root / "demo").string(), "--plugin", kGain},
       "demo file "},
      {"standard output is the input",
       "exec 1<>" + in,
       {"render", in, "-o", "-", "--format", "wav:float", "--plugin", kGain},
       "input " + in + " and standard output"},
  };
#ifdef TW_CLI_PLOTS  // a build without plotting refuses --steps-plot before any path check
  cases.push_back({"--steps-csv and --steps-plot one file",
                   "",
                   {"render", in, "-o", path("new.wav"), "--steps-csv", path("s.png"),
                    "--steps-plot", path("./s.png")},
                   "--steps-plot "});
#endif
  const std::string inBytes = slurp(in);
  const std::vector<std::string> before = listing(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const twtest::ChildResult r = runAfter(c.setup.empty() ? ":" : c.setup, c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
    EXPECT_TRUE(slurp(in) == inBytes);
    EXPECT_EQ(slurp(out), "previous contents");
    EXPECT_EQ(listing(root), before);
    EXPECT_EQ(listing(root / "demo"), (std::vector<std::string>{"demo-dry.wav", "demo-steps.csv"}));
  }
}

// ---- outputs that are not regular files: written in place or refused ----

TEST_F(OutputSafety, OutputsThatAreNotRegularFilesAreWrittenInPlaceOrRefused) {
  const std::string in = path("in.wav");
  // Standard output by its names, into a pipe: the audio arrives there.
  for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
    SCOPED_TRACE(name);
    const twtest::ChildResult r =
        run({"render", in, "-o", name, "--format", "au", "--plugin", kGain});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GT(r.out.size(), 28u);
    EXPECT_EQ(r.out.substr(0, 4), ".snd");
    EXPECT_EQ(be32(r.out, 8), r.out.size() - 28);  // all the audio, nothing else
  }
  const twtest::ChildResult csv = run(
      {"render", in, "-o", path("x.wav"), "--steps", "/dev/stdout", "--plugin", kGain, "--quiet"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("time_s,frame,step", 0), 0u) << csv.out.substr(0, 80);

  // A character device and a FIFO are written, not replaced.
  const twtest::ChildResult null =
      run({"render", in, "-o", "/dev/null", "--format", "wav", "--plugin", kGain});
  EXPECT_EQ(null.status, 0) << null.err;
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  ASSERT_EQ(::mkfifo(path("fifo.au").c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = slurp(path("fifo.au")); });
  const twtest::ChildResult fifo =
      run({"render", in, "-o", path("fifo.au"), "--plugin", kGain, "--quiet"});
  // Should the program not have opened the FIFO, this lets the reader go.
  const int release = ::open(path("fifo.au").c_str(), O_WRONLY | O_NONBLOCK);
  if (release >= 0) ::close(release);
  reader.join();
  EXPECT_EQ(fifo.status, 0) << fifo.err;
  ASSERT_GT(received.size(), 28u);
  EXPECT_EQ(be32(received, 8), 30000u * 2 * 2);  // 16-bit stereo, length known
  EXPECT_EQ(received.size(), 28u + 30000 * 2 * 2);
  ASSERT_EQ(::stat(path("fifo.au").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A socket is neither, and a write-protected file is not replaced
  // without being asked: both refused before any work.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = path("sock.wav");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::ofstream(path("locked.wav")) << "previous contents";
  fs::permissions(path("locked.wav"), fs::perms::owner_read | fs::perms::group_read);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{"render", in, "-o", socketPath, "--plugin", kGain}, "is a socket"},
      {{"render", in, "-o", path("locked.wav"), "--plugin", kGain}, "write-protected"},
      {{"render", in, "-o", path("x.wav"), "--steps", path("locked.wav"), "--plugin", kGain},
       "write-protected"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    fs::remove(path("x.wav"));
    const twtest::ChildResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("x.wav")));
  }
  ASSERT_EQ(::stat(socketPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(slurp(path("locked.wav")), "previous contents");
  ::close(sock);
}

// ---- a full disk: every output fails and leaves the old file ----

TEST_F(OutputSafety, AFullDiskFailsEveryOutputAndLeavesTheOldFile) {
  // The file size limit stands for the full disk: with SIGXFSZ ignored a
  // write beyond it fails as a write to a full disk does. 20 blocks are
  // 10 or 20 KB, below every output here.
  writeSine(path("long.wav"), 2, 4 * 44100);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* old;  // the file that must keep its contents
  };
  std::vector<Case> cases = {
      {"MP3", {"render", path("long.wav"), "-o", path("old.mp3"), "--plugin", kGain}, "old.mp3"},
      {"Ogg", {"render", path("long.wav"), "-o", path("old.ogg"), "--plugin", kGain}, "old.ogg"},
      {"FLAC", {"render", path("long.wav"), "-o", path("old.flac"), "--plugin", kGain}, "old.flac"},
      {"WAV", {"render", path("long.wav"), "-o", path("old.wav"), "--plugin", kGain}, "old.wav"},
      {"--steps",
       {"render", path("long.wav"), "-o", "/dev/null", "--format", "wav", "--steps",
        path("old.csv"), "--steps-every", "1", "--plugin", kGain},
       "old.csv"},
      {"response CSV", {"response", "-o", path("old.csv"), "--points", "20000"}, "old.csv"},
  };
#ifdef TW_CLI_PLOTS
  cases.push_back({"--steps-plot",
                   {"render", path("long.wav"), "-o", "/dev/null", "--format", "wav",
                    "--steps-plot", path("old.png"), "--plugin", kGain},
                   "old.png"});
  cases.push_back({"response PNG", {"response", "-o", path("old.png")}, "old.png"});
  cases.push_back({"response SVG", {"response", "-o", path("old.svg")}, "old.svg"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path(c.old)) << "previous contents";
    const std::vector<std::string> before = listing(root);
    const twtest::ChildResult r = runAfter("ulimit -f 20; trap '' XFSZ", c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path(c.old)), "previous contents");
    EXPECT_EQ(listing(root), before);  // no temporary file left
    fs::remove(path(c.old));
  }
}

// ---- long names: a legal name works for every output ----

TEST_F(OutputSafety, NamesUpToTheLimitWorkForEveryOutputAndLongerOnesAreRefusedFirst) {
  const std::string csv = path(std::string(251, 'c') + ".csv");  // 255 bytes
  std::vector<std::string> args = {"render", path("in.wav"), "-o", path("out.wav"), "--steps",
                                   csv,      "--plugin",     kGain};
#ifdef TW_CLI_PLOTS
  const std::string png = path(std::string(251, 'p') + ".png");
  args.insert(args.end(), {"--steps-plot", png});
#endif
  const twtest::ChildResult r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(csv));
#ifdef TW_CLI_PLOTS
  EXPECT_TRUE(fs::exists(png));
#endif
  fs::remove(path("out.wav"));
  const twtest::ChildResult tooLong =
      run({"render", path("in.wav"), "-o", path("out.wav"), "--steps",
           path(std::string(252, 'c') + ".csv"), "--plugin", kGain});
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_NE(tooLong.err.find("256 bytes long"), std::string::npos) << tooLong.err;
  EXPECT_FALSE(fs::exists(path("out.wav")));  // refused before rendering
}

// ---- signals the parent set to be ignored stay ignored ----

TEST_F(OutputSafety, SignalsTheParentIgnoresStayIgnored) {
  // nohup ignores SIGHUP; the fixture sends the signal in mid-render.
  for (const char* name : {"HUP", "INT", "TERM"}) {
    SCOPED_TRACE(name);
    const int signal = std::string(name) == "HUP"   ? SIGHUP
                       : std::string(name) == "INT" ? SIGINT
                                                    : SIGTERM;
    twtest::ChildOptions options;
    options.env = {"TW_FIXTURE_RAISE=" + std::to_string(signal)};
    const twtest::ChildResult r = runAfter(std::string("trap '' ") + name,
                                           {"render", path("in.wav"), "-o", path("out.wav"),
                                            "--plugin", kGain, "--block", "256", "--quiet"},
                                           options);
    EXPECT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    SNDFILE* file = sf_open(path("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.frames, 30000);
    sf_close(file);
    fs::remove(path("out.wav"));
  }
}

// ---- streams: WAV and AU on a pipe ----

TEST_F(OutputSafety, WavOnAPipeHasOpenSizesAndTheFileRendersAudio) {
  for (const char* format : {"wav", "wav:float", "wav:pcm24", "wav:ulaw"}) {
    SCOPED_TRACE(format);
    const twtest::ChildResult piped =
        run({"render", path("in.wav"), "-o", "-", "--format", format, "--plugin", kGain});
    ASSERT_EQ(piped.status, 0) << piped.err;
    const twtest::ChildResult toFile = run(
        {"render", path("in.wav"), "-o", path("file.wav"), "--format", format, "--plugin", kGain});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    const std::string& wav = piped.out;
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), 0xffffffffu);  // the placeholder: length not known
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    size_t dataSizeAt = 0;
    const std::string samples = wavData(wav, &dataSizeAt);
    ASSERT_GT(dataSizeAt, 0u);
    EXPECT_EQ(le32(wav, dataSizeAt), 0xffffffffu);
    const std::string file = slurp(path("file.wav"));
    // The same format chunk as the file's, apart from the size of its
    // optional tail, and the same samples.
    EXPECT_EQ(wav.substr(20, 16), file.substr(20, 16));
    EXPECT_TRUE(samples == wavData(file));
    EXPECT_EQ(samples.size(), 30000u * 2 *
                                  (std::string(format) == "wav"         ? 2
                                   : std::string(format) == "wav:pcm24" ? 3
                                   : std::string(format) == "wav:ulaw"  ? 1
                                                                        : 4));
  }
  // RF64 seeks back for its sizes: refused, naming what was asked.
  const twtest::ChildResult rf64 =
      run({"render", path("in.wav"), "-o", "-", "--format", "rf64", "--plugin", kGain});
  EXPECT_EQ(rf64.status, 2);
  EXPECT_NE(rf64.err.find("RF64 cannot be written to a pipe"), std::string::npos) << rf64.err;
}

TEST_F(OutputSafety, AuOnAPipeCarriesItsLengthWhenItIsKnown) {
  const twtest::ChildResult known =
      run({"render", path("in.wav"), "-o", "-", "--format", "au", "--plugin", kGain});
  ASSERT_EQ(known.status, 0) << known.err;
  ASSERT_GT(known.out.size(), 28u);
  EXPECT_EQ(be32(known.out, 8), 30000u * 2 * 2);
  EXPECT_EQ(known.out.size(), 28u + 30000 * 2 * 2);
  // The same samples as a file render's.
  ASSERT_EQ(run({"render", path("in.wav"), "-o", path("file.au"), "--plugin", kGain}).status, 0);
  const std::string file = slurp(path("file.au"));
  EXPECT_TRUE(known.out.substr(28) == file.substr(be32(file, 4)));

  // From a stream of unknown length: left open.
  std::string open = known.out;
  for (int i = 8; i < 12; ++i) open[static_cast<size_t>(i)] = '\xff';
  std::ofstream(path("open.au"), std::ios::binary) << open;
  twtest::ChildOptions fromPipe;
  fromPipe.stdinFile = path("open.au");
  fromPipe.stdinThroughPipe = true;
  const twtest::ChildResult unknown =
      run({"render", "-", "-o", "-", "--format", "au", "--plugin", kGain}, fromPipe);
  ASSERT_EQ(unknown.status, 0) << unknown.err;
  ASSERT_GT(unknown.out.size(), 28u);
  EXPECT_EQ(be32(unknown.out, 8), 0xffffffffu);
}

// ---- plug-ins: what they print, what they lack ----

TEST_F(OutputSafety, WhatAPluginPrintsGoesToStandardErrorWhileAudioGoesToStandardOutput) {
  twtest::ChildOptions options;
  options.env = {"TW_FIXTURE_PRINT=1"};
  const twtest::ChildResult piped =
      run({"render", path("in.wav"), "-o", "-", "--format", "au", "--plugin", kGain}, options);
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_GT(piped.out.size(), 28u);
  EXPECT_EQ(piped.out.substr(0, 4), ".snd");
  EXPECT_EQ(piped.out.size(), 28u + 30000 * 2 * 2);  // nothing but the audio
  EXPECT_NE(piped.err.find("fixture: processing"), std::string::npos) << piped.err;
  // Into a file, standard output stays the plug-in's.
  const twtest::ChildResult toFile =
      run({"render", path("in.wav"), "-o", path("out.wav"), "--plugin", kGain}, options);
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_NE(toFile.out.find("fixture: processing"), std::string::npos) << toFile.out;
}

TEST_F(OutputSafety, APluginLackingPartsIsRefusedSayingWhichPart) {
  const std::string noParams = TW_NO_PARAMS_MODULE, noDispatcher = TW_NO_DISPATCHER_MODULE;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // in standard error, or for status 0 standard output
  };
  const std::vector<Case> cases = {
      {{"render", path("in.wav"), "-o", path("out.wav"), "--plugin", noParams},
       1,
       "has 0 parameters"},
      {{"demo", path("demo"), "--plugin", noParams}, 1, "has 0 parameters"},
      {{"info", "--plugin", noParams}, 0, "parameters        0"},
      {{"info", "--plugin", noParams, "--sens", "0.5"}, 1, "has 0 parameters"},
      {{"render", path("in.wav"), "-o", path("out.wav"), "--plugin", noDispatcher},
       1,
       "without a dispatcher"},
      {{"info", "--plugin", noDispatcher}, 1, "without a dispatcher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const twtest::ChildResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(path("out.wav")));
  }
}

// ---- the plug-in or a library ending the program ----

TEST_F(OutputSafety, APluginThatEndsTheProgramWhileRenderingFailsNamingTheFile) {
  for (const char* status : {"0", "3"}) {
    SCOPED_TRACE(status);
    twtest::ChildOptions options;
    options.env = {std::string("TW_FIXTURE_EXIT=") + status};
    const twtest::ChildResult toFile =
        run({"render", path("in.wav"), "-o", path("out.wav"), "--plugin", kGain, "--block", "256"},
            options);
    EXPECT_EQ(toFile.status, 1) << toFile.err;
    EXPECT_NE(toFile.err.find("the plug-in ended the program while rendering " + path("in.wav") +
                              " into " + path("out.wav")),
              std::string::npos)
        << toFile.err;
    EXPECT_EQ(listing(root), (std::vector<std::string>{"in.wav"}));
    const twtest::ChildResult piped = run({"render", path("in.wav"), "-o", "-", "--format", "au",
                                           "--plugin", kGain, "--block", "256"},
                                          options);
    EXPECT_EQ(piped.status, 1) << piped.err;
    EXPECT_NE(piped.err.find("into standard output"), std::string::npos) << piped.err;
  }
}

#ifdef TW_CLI_PLOTS
TEST_F(OutputSafety, PicturesAreDrawnWhateverTheWorkingFolderAndTheLibrarysFailureIsOurs) {
  const std::string deep = "cd '" + root.string() +
                           "' && for i in 1 2 3 4 5; do d=$(printf '%0250d' 0) && mkdir $d && "
                           "cd $d; done";
  const std::string gone =
      "mkdir '" + path("gone") + "' && cd '" + path("gone") + "' && rmdir '" + path("gone") + "'";
  for (const std::string& setup : {deep, gone}) {
    SCOPED_TRACE(setup.substr(0, 40));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"response", "-o", path("r.png"), "-q"},
          std::vector<std::string>{"render", path("in.wav"), "-o", path("out.wav"), "--steps-plot",
                                   path("s.svg"), "--plugin", kGain, "-q"}}) {
      const twtest::ChildResult r = runAfter(setup, args);
      EXPECT_EQ(r.status, 0) << r.err;
      const std::string picture = args[0] == "response" ? path("r.png") : path("s.svg");
      EXPECT_GT(fs::file_size(picture), 1000u);
      fs::remove(picture);
    }
    fs::remove_all(root / std::string(250, '0'));
    fs::remove(path("out.wav"));
  }
  // Without its drivers PLplot gives up, and would end the program itself.
  twtest::ChildOptions noDrivers;
  noDrivers.env = {"PLPLOT_DRV_DIR=" + path("no-drivers")};
  const std::vector<std::string> before = listing(root);
  const twtest::ChildResult r = run({"response", "-o", path("r.png"), "-q"}, noDrivers);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tarnwhistle: error: cannot draw " + path("r.png") +
                       ": the plotting library failed"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("IMMEDIATE EXIT"), std::string::npos) << r.err;
  EXPECT_EQ(listing(root), before);
}
#endif

// ---- failed writes stop the render, and are counted ----

TEST_F(OutputSafety, AWriteThatFailsStopsTheRenderAtOnce) {
  // An endless open-length WAV stream on standard input, into a device
  // that refuses every write: the first failed write ends the render.
  std::string header = "RIFF\xff\xff\xff\xffWAVEfmt ";
  const unsigned char format[] = {16, 0, 0,    0,    1, 0, 2, 0, 0x44, 0xac,
                                  0,  0, 0x10, 0xb1, 2, 0, 4, 0, 16,   0};
  header += std::string(reinterpret_cast<const char*>(format), sizeof format);
  header += "data\xff\xff\xff\xff";
  std::ofstream(path("head.wav"), std::ios::binary) << header;
  twtest::ChildOptions options;
  options.timeout = std::chrono::seconds(60);
  const twtest::ChildResult r = runAfter(
      "mkfifo '" + path("endless") + "' && { cat '" + path("head.wav") + "' /dev/zero > '" +
          path("endless") + "' 2>/dev/null & } && exec < '" + path("endless") + "'",
      {"render", "-", "-o", "/dev/full", "--format", "wav", "--plugin", kGain, "-q"}, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("writing /dev/full failed"), std::string::npos) << r.err;
}

TEST_F(OutputSafety, KeepGoingCountsAFileThatFailedWhileRenderingAsFailed) {
  writeSine(path("short.wav"), 2, 1000, 0.1);
  writeSine(path("long.wav"), 2, 30000, 0.1);
  fs::create_directory(root / "out");
  // 20 blocks hold the short file's output, not the long one's.
  const twtest::ChildResult r =
      runAfter("ulimit -f 20; trap '' XFSZ", {"render", path("short.wav"), path("long.wav"), "-o",
                                              path("out"), "--keep-going", "--plugin", kGain});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(path("long.wav")), std::string::npos) << r.err;
  ASSERT_FALSE(r.out.empty());
  const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
  EXPECT_EQ(last, "1 file written, 1 failed, 0 clipped\n") << r.out;
  EXPECT_EQ(listing(root / "out"), (std::vector<std::string>{"short.wav"}));
}

// ---- clipping: a mono input's total counts the stereo output's samples ----

TEST_F(OutputSafety, MonoClipTotalCountsOutputSamples) {
  // The fixture at full gain: out L = 4 (x + x'/4), out R = 4 (x - x'/4)
  // with x' the previous input sample (mono feeds both inputs).
  writeSine(path("mono.wav"), 1, 5000, 0.4);
  SF_INFO info{};
  SNDFILE* file = sf_open(path("mono.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<float> x(5000);
  ASSERT_EQ(sf_readf_float(file, x.data(), 5000), 5000);
  sf_close(file);
  uint64_t beyond = 0;
  float previous = 0.0f;
  for (float v : x) {
    beyond += std::fabs(4.0f * (v + 0.25f * previous)) > 1.0f;
    beyond += std::fabs(4.0f * (v - 0.25f * previous)) > 1.0f;
    previous = v;
  }
  ASSERT_GT(beyond, 1000u);
  const twtest::ChildResult r = run({"render", path("mono.wav"), "-o", path("out.wav"), "--format",
                                     "pcm16", "--plugin", kGain, "--outvol", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(std::to_string(beyond) + " of 10000 samples clipped"), std::string::npos)
      << r.err;
}

}  // namespace
