// What the command line reads, run as a user runs it: inputs cut short
// behind large chunks or in containers once left unchecked, streams whose
// header leaves their length open (as sox writes them into a pipe), ADPCM
// inputs, and inputs that can be opened only once (a FIFO, a process
// substitution). Every run has a time limit, so a hang fails its case.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Emulator.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using twtest::ChildOptions;
using twtest::ChildResult;
using Bytes = std::vector<unsigned char>;

constexpr std::chrono::seconds kTimeLimit{60};
const std::string kGain = TW_GAIN_MODULE;
const std::string kSox = TW_SOX_PATH;

Bytes slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void spit(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A stereo signal (mono when channels is 1), a slow sweep below full scale.
void writeSignal(const fs::path& path, int format, int64_t frames, int channels = 2,
                 int rate = 48000) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = rate;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  std::vector<float> samples(static_cast<size_t>(frames * channels));
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i / static_cast<size_t>(channels));
    samples[i] = static_cast<float>(0.5 * std::sin(t * (0.01 + t * 1e-6)) * (i % 2 ? 0.7 : 1.0));
  }
  ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
  sf_close(file);
}

// Frames and samples as libsndfile reads them.
std::vector<float> samplesOf(const fs::path& path, int64_t* frames = nullptr) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  if (!file) return {};
  std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  samples.resize(static_cast<size_t>(got * info.channels));
  if (frames) *frames = got;
  return samples;
}

uint32_t word(const Bytes& b, size_t at, bool bigEndian) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= uint32_t{b[at + static_cast<size_t>(i)]} << (8 * (bigEndian ? 3 - i : i));
  return v;
}
void setWord(Bytes& b, size_t at, uint32_t v, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * (bigEndian ? 3 - i : i)));
  }
}

// The file with a chunk of `size` bytes put in before its audio chunk
// ("data" or "SSND"), its container's size grown to match.
Bytes withChunkBeforeAudio(Bytes file, const char* id, size_t size) {
  const bool bigEndian = std::memcmp(file.data(), "RIFF", 4) != 0;
  size_t at = 12;
  while (at + 8 <= file.size() && std::memcmp(file.data() + at, "data", 4) != 0 &&
         std::memcmp(file.data() + at, "SSND", 4) != 0) {
    const uint32_t chunkSize = word(file, at + 4, bigEndian);
    at += 8 + chunkSize + (chunkSize & 1);
  }
  Bytes chunk(id, id + 4);
  chunk.resize(8 + size + (size & 1), 0x20);
  setWord(chunk, 4, static_cast<uint32_t>(size), bigEndian);
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
  setWord(file, 4, word(file, 4, bigEndian) + static_cast<uint32_t>(chunk.size()), bigEndian);
  return file;
}

class CliInput : public ::testing::Test {
 protected:
  void SetUp() override {
    root = twtest::makeScratchFolder("tw-input");
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override { fs::remove_all(root); }

  ChildResult run(const std::vector<std::string>& argv, ChildOptions options = {}) {
    options.timeout = kTimeLimit;
    options.onTarget = argv.front() == TW_CLI_PATH;
    const ChildResult r = twtest::runChild(argv, options);
    EXPECT_FALSE(r.timedOut) << "ran out of time: " << argv.front();
    return r;
  }
  ChildResult render(std::vector<std::string> args, ChildOptions options = {}) {
    args.insert(args.begin(), {TW_CLI_PATH, "render"});
    args.insert(args.end(), {"--plugin", kGain});
    return run(args, options);
  }
  // A shell command line, for FIFOs and process substitution; CLI and GAIN
  // stand for the program (through the emulator in a cross build) and the
  // fixture plug-in.
  ChildResult shell(std::string command) {
    std::string cli;
    for (const std::string& word : twtest::onTarget({TW_CLI_PATH})) cli += "'" + word + "' ";
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"CLI", cli}, {"GAIN", "'" + kGain + "'"}}) {
      for (size_t at = 0; (at = command.find(name, at)) != std::string::npos; at += value.size()) {
        command.replace(at, name.size(), value);
      }
    }
    return run({"/bin/bash", "-c", "cd '" + root.string() + "' || exit 99; " + command});
  }
  std::string path(const std::string& name) const { return (root / name).string(); }

  fs::path root;
};

// ---- inputs cut short: large chunks before the audio, containers once unchecked ----

TEST_F(CliInput, InputsCutShortAreRefusedWhateverPrecedesTheirAudio) {
  struct Case {
    const char* what;
    int format;
    const char* chunk;  // put before the audio, of 8 to 12 KiB; none if null
    size_t chunkSize;
    int percent;  // of the file kept
  };
  const std::vector<Case> cases = {
      {"WAV with bext", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "bext", 12000, 60},
      {"WAV with iXML", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "iXML", 9001, 60},
      {"WAV with LIST", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "LIST", 8192, 60},
      {"AIFF with ANNO", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "ANNO", 8001, 60},
      {"AIFF with APPL", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "APPL", 20000, 60},
      {"RIFX (big-endian WAV)", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, nullptr, 0, 50},
      {"RIFX with bext", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, "bext", 9000, 70},
      {"little-endian AU", SF_FORMAT_AU | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, nullptr, 0, 50},
      {"Ogg Vorbis at 99 %", SF_FORMAT_OGG | SF_FORMAT_VORBIS, nullptr, 0, 99},
      {"Ogg Opus at 99 %", SF_FORMAT_OGG | SF_FORMAT_OPUS, nullptr, 0, 99},
  };
  const int64_t frames = 48000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeSignal(path("plain"), c.format, frames);
    Bytes whole = slurp(path("plain"));
    if (c.chunk) whole = withChunkBeforeAudio(whole, c.chunk, c.chunkSize);
    spit(path("in"), whole);

    // Whole, it renders every frame.
    const ChildResult done = render({path("in"), "-o", path("out.wav")});
    ASSERT_EQ(done.status, 0) << done.err;
    int64_t rendered = 0;
    samplesOf(path("out.wav"), &rendered);
    EXPECT_EQ(rendered, frames);

    // Cut short, it fails and the output stays as it was.
    spit(path("in"), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                              whole.size() * c.percent / 100)));
    std::ofstream(path("out.wav")) << "previous contents";
    const ChildResult cut = render({path("in"), "-o", path("out.wav")});
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_NE(cut.err.find("is cut short"), std::string::npos) << cut.err;
    const Bytes kept = slurp(path("out.wav"));
    EXPECT_TRUE(std::string(kept.begin(), kept.end()) == "previous contents");
    fs::remove(path("in"));
    fs::remove(path("plain"));
    fs::remove(path("out.wav"));
  }
  EXPECT_TRUE(fs::is_empty(root));
}

// ---- streams: a length left open is read to the end; one promised must arrive ----

TEST_F(CliInput, StreamsOfOpenLengthAreReadToTheirEnd) {
  if (kSox.empty()) GTEST_SKIP() << "sox not found (scripts/install-deps.sh test installs it)";
  const int64_t frames = 30011;
  writeSignal(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames);
  ASSERT_EQ(render({path("in.wav"), "-o", path("file.wav")}).status, 0);
  const std::vector<float> expected = samplesOf(path("file.wav"));

  // sox writes into a pipe a header whose sizes it cannot go back to fix:
  // "trim 0" leaves it without the input's length, as any effect chain does.
  const auto fromSox = [&](const char* type) {
    const ChildResult sox = run({kSox, "-q", path("in.wav"), "-t", type, "-", "trim", "0"});
    EXPECT_EQ(sox.status, 0) << sox.err;
    return Bytes(sox.out.begin(), sox.out.end());
  };
  const Bytes soxWav = fromSox("wav"), soxAu = fromSox("au");
  ASSERT_GE(soxWav.size(), 44u);
  ASSERT_GE(soxAu.size(), 24u);
  EXPECT_EQ(word(soxWav, 40, false), 0x7ffff000u);  // sox's placeholder
  EXPECT_EQ(word(soxAu, 8, true), 0xffffffffu);     // AU's "unknown"
  // What other streaming writers leave: all ones (ffmpeg), or 0.
  Bytes allOnes = slurp(path("in.wav")), zero = allOnes;
  for (size_t at : {4, 40}) {
    setWord(allOnes, at, 0xffffffffu, false);
    setWord(zero, at, 0, false);
  }
  Bytes auZero = soxAu;
  setWord(auZero, 8, 0, true);

  const struct {
    const char* what;
    Bytes stream;
  } cases[] = {{"WAV from sox", soxWav},
               {"AU from sox", soxAu},
               {"WAV, sizes all ones", allOnes},
               {"WAV, sizes 0", zero},
               {"AU, size 0", auZero}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spit(path("stream"), c.stream);
    ChildOptions options;
    options.stdinFile = path("stream");
    options.stdinThroughPipe = true;
    const ChildResult r = render({"-", "-o", path("out.wav")}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(samplesOf(path("out.wav")) == expected);
  }

  // A real size the stream does not reach stays an error, in W64 too
  // (whose length libsndfile does not report from a stream), and an Ogg
  // stream must end with its end-of-stream page; whole, each renders.
  writeSignal(path("in.w64"), SF_FORMAT_W64 | SF_FORMAT_PCM_16, frames);
  writeSignal(path("in.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, frames);
  writeSignal(path("in.opus"), SF_FORMAT_OGG | SF_FORMAT_OPUS, frames);
  const struct {
    const char* name;
    int percent;
    const char* message;
  } cut[] = {{"in.wav", 75, "ended after"},
             {"in.w64", 75, "ended after"},
             {"in.ogg", 99, "is cut short"},
             {"in.opus", 99, "is cut short"}};
  for (const auto& c : cut) {
    SCOPED_TRACE(c.name);
    const Bytes whole = slurp(path(c.name));
    for (const int percent : {100, c.percent}) {
      spit(path("stream"), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                                    whole.size() * percent / 100)));
      ChildOptions options;
      options.stdinFile = path("stream");
      options.stdinThroughPipe = true;
      fs::remove(path("out.wav"));
      const ChildResult r = render({"-", "-o", path("out.wav")}, options);
      EXPECT_EQ(r.status, percent == 100 ? 0 : 1) << r.err;
      if (percent < 100) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("out.wav")));
      }
    }
  }
}

// ---- ADPCM: exactly the frames the file holds, not whole blocks ----

TEST_F(CliInput, AdpcmInputsRenderExactlyTheirFrames) {
  if (kSox.empty()) GTEST_SKIP() << "sox not found (scripts/install-deps.sh test installs it)";
  writeSignal(path("plain.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 64, 2, 44100);
  const struct {
    const char* what;
    const char* encoding;
    int channels;
  } cases[] = {{"IMA, stereo", "ima-adpcm", 2},
               {"IMA, mono", "ima-adpcm", 1},
               {"MS, stereo", "ms-adpcm", 2},
               {"MS, mono", "ms-adpcm", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult sox = run({kSox, "-q", path("plain.wav"), "-e", c.encoding, "-c",
                                 std::to_string(c.channels), path("in.wav")});
    ASSERT_EQ(sox.status, 0) << sox.err;
    int64_t blockFrames = 0;
    const std::vector<float> decoded = samplesOf(path("in.wav"), &blockFrames);
    ASSERT_GT(blockFrames, 64);  // libsndfile reads the whole last block

    const ChildResult r = render({path("in.wav"), "-o", path("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("pads its last block"), std::string::npos) << r.err;
    int64_t rendered = 0;
    samplesOf(path("out.wav"), &rendered);
    EXPECT_EQ(rendered, 64);
    SF_INFO info{};
    SNDFILE* file = sf_open(path("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    // The frames are the input's first 64 as libsndfile decodes them: the
    // same render as of those frames in a float file, bit for bit.
    info = {};
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    info.channels = c.channels;
    info.samplerate = 44100;
    file = sf_open(path("decoded.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, decoded.data(), 64);
    sf_close(file);
    ASSERT_EQ(render({path("decoded.wav"), "-o", path("expected.wav")}).status, 0);
    ASSERT_EQ(render({path("in.wav"), "-o", path("float.wav"), "--format", "float"}).status, 0);
    const std::vector<float> got = samplesOf(path("float.wav")),
                             want = samplesOf(path("expected.wav"));
    ASSERT_EQ(got.size(), 128u);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
  }
}

// ---- inputs that can be opened once: FIFOs and process substitution ----

TEST_F(CliInput, InputsThatCanBeOpenedOnlyOnceAreReadOnce) {
  const int64_t frames = 20000;
  writeSignal(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames);
  writeSignal(path("in.au"), SF_FORMAT_AU | SF_FORMAT_FLOAT, frames);
  writeSignal(path("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, frames);
  ASSERT_EQ(render({path("in.wav"), "-o", path("file.wav")}).status, 0);
  const std::vector<float> expected = samplesOf(path("file.wav"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(root / "batch");

  // The FIFO's writer gets a time limit of its own, so that nothing is
  // left waiting on it when the program never opens it.
  const std::string feedFifo = "timeout 60 sh -c 'cat in.wav > fifo' >/dev/null 2>&1 & ";
  const struct {
    const char* what;
    std::string command;
    const char* output;
  } cases[] = {
      {"process substitution", "exec CLI render <(cat in.wav) -o out.wav --plugin GAIN", "out.wav"},
      {"FIFO", feedFifo + "exec CLI render fifo -o out.wav --plugin GAIN", "out.wav"},
      {"FIFO in a batch", feedFifo + "exec CLI render in.au fifo -o batch -j 2 --plugin GAIN",
       "batch/fifo.wav"},
      {"standard input from a pipe", "cat in.wav | exec CLI render - -o out.wav --plugin GAIN",
       "out.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult r = shell(c.command);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(samplesOf(path(c.output)) == expected);
    fs::remove(path(c.output));
  }

  // A format libsndfile cannot read from a stream is refused, saying so.
  const ChildResult flac = shell("exec CLI render <(cat in.flac) -o out.wav --plugin GAIN");
  EXPECT_EQ(flac.status, 1);
  EXPECT_NE(flac.err.find("is FLAC, which cannot be read from a pipe or FIFO"), std::string::npos)
      << flac.err;
  EXPECT_FALSE(fs::exists(path("out.wav")));
}

// The pipe of the README, sox on both sides: the AU the program writes is
// read without a warning, and carries the render's samples.
TEST_F(CliInput, AnAuPipeBetweenTwoSoxesRunsWithoutAWarning) {
  if (kSox.empty()) GTEST_SKIP() << "sox not found (scripts/install-deps.sh test installs it)";
  writeSignal(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20000);
  ASSERT_EQ(render({path("in.wav"), "-o", path("file.wav")}).status, 0);
  const std::string sox = "'" + kSox + "'";
  const ChildResult r =
      shell(sox + " in.wav -t au - | CLI render - -o - --format au --plugin GAIN | " + sox +
            " -t au - piped.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("sox"), std::string::npos) << r.err;
  EXPECT_TRUE(samplesOf(path("piped.wav")) == samplesOf(path("file.wav")));
}

// Headerless samples, described on the command line as sox and ffmpeg
// users describe them; refused, naming what is missing, when a description
// is incomplete.
TEST_F(CliInput, RawInputIsReadAsItsDescriptionSays) {
  const struct {
    int headed;  // the same samples with a header, rendered for comparison
    int raw;     // as libsndfile writes them headerless
    int channels;
    int rate;
    const char* encoding;
    bool piped;
  } cases[] = {
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2,
       44100, "s16le", false},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_24, SF_FORMAT_RAW | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, 1, 48000,
       "s24be", false},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_CPU, 2, 96000,
       "float", true},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, SF_FORMAT_RAW | SF_FORMAT_PCM_U8, 1, 8000, "u8", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    writeSignal(path("in.wav"), c.headed, 7000, c.channels, c.rate);
    writeSignal(path("in.pcm"), c.raw, 7000, c.channels, c.rate);
    ASSERT_EQ(render({path("in.wav"), "-o", path("headed.wav")}).status, 0);
    const std::vector<std::string> described = {
        "--input-format",           "raw", "--rate",  std::to_string(c.rate), "-c",
        std::to_string(c.channels), "-e",  c.encoding};
    std::vector<std::string> args = {c.piped ? "-" : path("in.pcm"), "-o", path("raw.wav")};
    args.insert(args.end(), described.begin(), described.end());
    ChildOptions options;
    if (c.piped) {
      options.stdinFile = path("in.pcm");
      options.stdinThroughPipe = true;
    }
    const ChildResult r = render(args, options);
    ASSERT_EQ(r.status, 0) << r.err;
    int64_t frames = 0;
    EXPECT_TRUE(samplesOf(path("raw.wav"), &frames) == samplesOf(path("headed.wav")));
    EXPECT_EQ(frames, 7000);
  }

  const struct {
    std::vector<std::string> options;
    const char* message;
  } refused[] = {
      {{"--input-format", "raw", "-r", "44100", "-e", "s16le"}, "missing: --channels"},
      {{"--input-format", "raw"}, "missing: --rate, --channels, --encoding"},
      {{"--input-format", "raw", "-r", "44100", "-c", "2", "-e", "s13le"}, "unknown raw encoding"},
      {{"-r", "44100", "-c", "2"}, "--rate, --channels describe raw input"},
      {{"--input-format", "wav"}, "--input-format takes raw"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {path("in.pcm"), "-o", path("no.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ChildResult r = render(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("no.wav")));
  }
}

}  // namespace
