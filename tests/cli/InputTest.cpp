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
void put(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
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
      {"AVR", SF_FORMAT_AVR | SF_FORMAT_PCM_16, nullptr, 0, 60},
      {"VOC", SF_FORMAT_VOC | SF_FORMAT_PCM_16, nullptr, 0, 60},
      {"MPC2K", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16, nullptr, 0, 60},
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
  const Bytes soxWav = fromSox("wav"), soxAu = fromSox("au"), soxAiff = fromSox("aiff"),
              soxAifc = fromSox("aifc");
  ASSERT_GE(soxWav.size(), 44u);
  ASSERT_GE(soxAu.size(), 24u);
  EXPECT_EQ(word(soxWav, 40, false), 0x7ffff000u);  // sox's placeholder
  EXPECT_EQ(word(soxAu, 8, true), 0xffffffffu);     // AU's "unknown"
  for (const Bytes* aiff : {&soxAiff, &soxAifc}) {
    const std::string text(aiff->begin(), aiff->end());
    const size_t ssnd = text.find("SSND");
    ASSERT_NE(ssnd, std::string::npos);
    EXPECT_EQ(word(*aiff, ssnd + 4, true), 0x7f000008u);  // and in AIFF
  }
  // A W64 stream as ffmpeg writes one: its sizes INT64_MAX.
  writeSignal(path("in.w64"), SF_FORMAT_W64 | SF_FORMAT_PCM_16, frames);
  Bytes w64Open = slurp(path("in.w64"));
  const auto setSize64 = [&](size_t at) {
    for (int i = 0; i < 8; ++i) w64Open[at + static_cast<size_t>(i)] = i == 7 ? 0x7f : 0xff;
  };
  setSize64(16);
  const std::string w64Text(w64Open.begin(), w64Open.end());
  const size_t w64Data = w64Text.find("data\xf3\xac\xd3\x11");
  ASSERT_NE(w64Data, std::string::npos);
  setSize64(w64Data + 16);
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
               {"AIFF from sox", soxAiff},
               {"AIFC from sox", soxAifc},
               {"W64, sizes INT64_MAX", w64Open},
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
  writeSignal(path("in.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, frames);
  writeSignal(path("in.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, frames);
  writeSignal(path("in.opus"), SF_FORMAT_OGG | SF_FORMAT_OPUS, frames);
  const struct {
    const char* name;
    int percent;
    const char* message;
  } cut[] = {{"in.wav", 75, "ended after"},
             {"in.w64", 75, "ended after"},
             {"in.aiff", 75, "ended after"},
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

// ---- audio a reader could drop: MP3 past its length estimate, containers by their name ----

// An ID3v2 tag of `size` bytes of padding put before an MP3.
Bytes withId3Tag(const Bytes& mp3, size_t size) {
  Bytes tagged = {'I', 'D', '3', 4, 0, 0};
  for (const int shift : {21, 14, 7, 0})
    tagged.push_back(static_cast<unsigned char>((size >> shift) & 0x7f));
  tagged.resize(tagged.size() + size, 0);
  put(tagged, mp3);
  return tagged;
}

TEST_F(CliInput, Mp3IsReadToItsDecodersEnd) {
  const int64_t frames = 96000;
  writeSignal(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames);
  // Into a pipe the coder cannot go back to write a Xing header, so the
  // file's length is the decoder's alone; libsndfile's estimate from the
  // first frame's bitrate falls far short of it.
  const ChildResult own =
      shell("CLI render in.wav -o - --format mp3 --plugin GAIN -q | cat > own.mp3");
  ASSERT_EQ(own.status, 0) << own.err;
  // Written to a file, the coder goes back to put a Xing header first.
  ASSERT_EQ(render({path("in.wav"), "-o", path("file.mp3"), "-q"}).status, 0);
  const Bytes mp3 = slurp(path("own.mp3"));
  Bytes joined = mp3;
  put(joined, mp3);
  spit(path("joined.mp3"), joined);
  spit(path("tagged.mp3"), withId3Tag(mp3, 300000));
  // A Xing header's file with a 128-byte ID3v1 tag after its last frame.
  Bytes trailed = slurp(path("file.mp3"));
  const std::string v1 = "TAGA title" + std::string(118, ' ');
  trailed.insert(trailed.end(), v1.begin(), v1.end());
  spit(path("trailed.mp3"), trailed);
  const struct {
    const char* name;
    int64_t frames;
  } cases[] = {{"own.mp3", frames},
               {"file.mp3", frames},
               {"joined.mp3", 2 * frames},
               {"tagged.mp3", frames},
               {"trailed.mp3", frames}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = render({path(c.name), "-o", path("back.wav"), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    int64_t back = 0;
    const std::vector<float> fromFile = samplesOf(path("back.wav"), &back);
    // The coder adds its delay and pads the last frame, a frame or two.
    EXPECT_GE(back, c.frames);
    EXPECT_LE(back, c.frames + 2 * 2304);
    // Through a pipe on standard input, every frame arrives as from the file.
    ChildOptions options;
    options.stdinFile = path(c.name);
    options.stdinThroughPipe = true;
    const ChildResult piped = render({"-", "-o", path("piped.wav"), "-q"}, options);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(samplesOf(path("piped.wav")) == fromFile);
  }

  // Two files joined whose first has a Xing header: the decoder stops at
  // the length it gives, so the program says that the second was not read,
  // rather than drop it, from a file and through a pipe alike.
  Bytes joinedFiles = slurp(path("file.mp3"));
  put(joinedFiles, slurp(path("file.mp3")));
  spit(path("joined-files.mp3"), joinedFiles);
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "through a pipe" : "from a file");
    ChildOptions from;
    from.stdinFile = path("joined-files.mp3");
    from.stdinThroughPipe = true;
    const ChildResult both = piped ? render({"-", "-o", path("both.wav")}, from)
                                   : render({path("joined-files.mp3"), "-o", path("both.wav")});
    EXPECT_EQ(both.status, 1);
    EXPECT_NE(both.err.find("MP3 files joined end to end"), std::string::npos) << both.err;
    EXPECT_FALSE(fs::exists(path("both.wav")));
  }

  // A tag longer than what a stream's reader holds ahead is passed over
  // as it comes.
  spit(path("huge-tag.mp3"), withId3Tag(mp3, size_t{50} << 20));
  ASSERT_EQ(render({path("huge-tag.mp3"), "-o", path("huge.wav"), "-q"}).status, 0);
  ChildOptions options;
  options.stdinFile = path("huge-tag.mp3");
  options.stdinThroughPipe = true;
  const ChildResult huge = render({"-", "-o", path("piped.wav"), "-q"}, options);
  ASSERT_EQ(huge.status, 0) << huge.err;
  EXPECT_TRUE(samplesOf(path("piped.wav")) == samplesOf(path("huge.wav")));
}

TEST_F(CliInput, ChainedOggRendersEveryLinkOrSaysWhyNot) {
  for (const int encoding : {SF_FORMAT_VORBIS, SF_FORMAT_OPUS}) {
    SCOPED_TRACE(encoding == SF_FORMAT_VORBIS ? "Vorbis" : "Opus");
    writeSignal(path("a.ogg"), SF_FORMAT_OGG | encoding, 30000);
    writeSignal(path("b.ogg"), SF_FORMAT_OGG | encoding, 17000);
    writeSignal(path("mono.ogg"), SF_FORMAT_OGG | encoding, 17000, 1);
    int64_t a = 0, b = 0;
    samplesOf(path("a.ogg"), &a);
    samplesOf(path("b.ogg"), &b);
    Bytes chained = slurp(path("a.ogg"));
    put(chained, slurp(path("b.ogg")));
    put(chained, slurp(path("a.ogg")));
    spit(path("chained.ogg"), chained);
    Bytes mixed = slurp(path("a.ogg"));
    put(mixed, slurp(path("mono.ogg")));
    spit(path("mixed.ogg"), mixed);

    // A file: every link, one after the other.
    const ChildResult r = render({path("chained.ogg"), "-o", path("out.wav"), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    int64_t rendered = 0;
    samplesOf(path("out.wav"), &rendered);
    EXPECT_EQ(rendered, a + b + a);
    // Links that differ in channels (or rate) cannot make one output.
    const ChildResult differ = render({path("mixed.ogg"), "-o", path("mixed.wav")});
    EXPECT_EQ(differ.status, 1);
    EXPECT_NE(differ.err.find("is a chained Ogg stream whose link 2 holds 1 channels"),
              std::string::npos)
        << differ.err;
    EXPECT_FALSE(fs::exists(path("mixed.wav")));
    // Through a pipe only the first link could be read: refused, not cut.
    ChildOptions piped;
    piped.stdinFile = path("chained.ogg");
    piped.stdinThroughPipe = true;
    const ChildResult pipe = render({"-", "-o", path("piped.wav")}, piped);
    EXPECT_EQ(pipe.status, 1);
    EXPECT_NE(pipe.err.find("is a chained Ogg stream of 3 links"), std::string::npos) << pipe.err;
    EXPECT_FALSE(fs::exists(path("piped.wav")));
  }
}

TEST_F(CliInput, IntoAFolderAnInputNamedForAnotherContainerIsRefused) {
  fs::create_directory(root / "out");
  writeSignal(path("flac.ogg"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 4000);
  writeSignal(path("rf64.wav"), SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 4000);
  const ChildResult r = render({path("flac.ogg"), path("rf64.wav"), "-o", path("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("flac.ogg holds FLAC, not the OGG its extension names"), std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_empty(root / "out"));
  // RF64 named .wav is WAV's own family; --format says what to write.
  const ChildResult kept =
      render({path("flac.ogg"), path("rf64.wav"), "-o", path("out"), "--format", "flac"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_TRUE(fs::exists(root / "out" / "flac.flac"));
  EXPECT_TRUE(fs::exists(root / "out" / "rf64.flac"));
  const ChildResult wav = render({path("rf64.wav"), "-o", path("out")});
  ASSERT_EQ(wav.status, 0) << wav.err;
  EXPECT_TRUE(fs::exists(root / "out" / "rf64.wav"));
}

// ---- more inputs than open files: none is held from its check to its render ----

TEST_F(CliInput, MoreInputsThanTheOpenFileLimitRender) {
  fs::create_directory(root / "many");
  fs::create_directory(root / "out");
  writeSignal(root / "many" / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 300);
  writeSignal(root / "many" / "a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 3000);
  constexpr int kInputs = 150;
  for (int i = 1; i < kInputs; ++i) {
    fs::copy_file(
        root / "many" / (i % 10 ? "a.wav" : "a.mp3"),
        root / "many" / ((i % 10 ? "w" : "m") + std::to_string(i) + (i % 10 ? ".wav" : ".mp3")));
  }
  const auto count = [](const fs::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
    return n;
  };
  const size_t inputs = count(root / "many");
  ASSERT_GT(inputs, 128u);
  // The limit in the shell (soft and hard), below the inputs' count.
  const ChildResult r =
      shell("ulimit -n 64 && exec CLI render many/* -o out -j 2 --keep-going --plugin GAIN");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::to_string(inputs) + " files written, 0 failed, "), std::string::npos)
      << r.out;
  EXPECT_EQ(count(root / "out"), inputs);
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
