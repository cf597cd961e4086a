// The command-line host, run as a separate program the way a user runs it.
// Expected audio comes from the same module loaded here through the
// descriptor and driven with the same calls and block size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/PluginLoader.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestHost.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so byte comparisons see exactly what is stored. A file that
// cannot be opened gives an empty string and no error, so comparing with known contents also
// catches a file that has gone.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
using twtest::ChildOptions;
using RunResult = twtest::ChildResult;

// Audio in memory, as writeSound stores it and readSound returns it. format is libsndfile's
// container and encoding or'ed together, for example SF_FORMAT_WAV | SF_FORMAT_PCM_16.
struct Sound {
  int format = 0;
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;  // interleaved
  // Counts frames, not samples: 3000 samples of three channels are 1000 frames. A default Sound
  // has no channels, and the check turns that into 0 instead of a division by zero.
  int64_t frames() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

// Creates the file in the format the Sound names, whatever the path's extension; tests use this to
// store audio under the bare name "in". The ASSERTs leave this function only, so a failed write
// marks the test as failed but the caller carries on.
void writeSound(const fs::path& path, const Sound& sound) {
  SF_INFO info{};
  info.format = sound.format;
  info.channels = sound.channels;
  info.samplerate = sound.rate;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  // sf_writef_float counts in frames, and anything less than the full count is a failed write. For
  // integer encodings libsndfile scales and rounds the floats, so what is read back can differ
  // from sound.samples.
  ASSERT_EQ(sf_writef_float(file, sound.samples.data(), sound.frames()), sound.frames());
  sf_close(file);
}

// Reads a whole file as interleaved floats. ASSERT needs a void function, so a file that cannot be
// opened is reported with EXPECT and returned as an empty Sound, whose frames() is 0.
Sound readSound(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  Sound sound;
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  if (!file) return sound;
  sound.format = info.format;
  sound.channels = info.channels;
  sound.rate = info.samplerate;
  // libsndfile fills the buffer with frames times channels floats, so it must have that size
  // before the read.
  sound.samples.resize(static_cast<size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_float(file, sound.samples.data(), info.frames), info.frames);
  sf_close(file);
  return sound;
}

// A signal with quiet and loud passages and a few clicks; the channels
// differ. peak scales the whole thing.
Sound testSignal(int channels, int rate, int64_t frames, double peak = 0.9) {
  // The signal is labelled as 32-bit float WAV; tests that need another container or encoding
  // change the format field before writing.
  Sound s{SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, rate, {}};
  // The fixed seed makes the noise, and with it the whole signal, the same on each call, so
  // expected values can be computed again at any time.
  uint32_t noise = 12345u;
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The level changes every 2000 frames in a cycle of three: frames 0 to 1999 are quiet (0.02),
    // 2000 to 3999 loud (1.0), 4000 to 5999 in between (0.3), then quiet again. A signal of less
    // than 2000 frames holds just the quiet part and the noise.
    const double envelope = (i / 2000) % 3 == 0 ? 0.02 : (i / 2000) % 3 == 1 ? 1.0 : 0.3;
    // A linear congruential step. It relies on unsigned 32-bit arithmetic wrapping round, which
    // the language defines.
    noise = noise * 1664525u + 1013904223u;
    // One click on frames 0, 3001, 6002 and so on. The spacing is not a multiple of the 2000-frame
    // passages, so clicks fall at different places within them.
    const double click = (i % 3001 == 0) ? 1.0 : 0.0;
    const double base = envelope * std::sin(2.0 * 3.14159265358979 * 440.0 * t);
    for (int c = 0; c < channels; ++c) {
      // The top 24 bits of the noise become a value from -1 up to just under 1, scaled to 0.1 on
      // the left and 0.2 on the right. Both channels share one draw per frame.
      const double n = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * 0.1 * (c + 1);
      // The right channel has a weaker tone, the noise with its sign turned and a click of twice
      // the height, so a renderer that swapped or merged channels would give other samples.
      const double x = c == 0 ? base + n : 0.7 * base - n + click * 0.5;
      // Clamping comes before scaling, so no sample is larger than peak in magnitude, even where
      // tone, noise and click add up to more than 1.
      s.samples.push_back(static_cast<float>(peak * std::clamp(x + click * 0.5, -1.0, 1.0)));
    }
  }
  return s;
}

// The module's own output for the input: a fresh instance, the same calls
// a host makes and the same block size; mono feeds both inputs.
std::vector<float> pluginOutput(const std::string& modulePath, const Sound& input, int block,
                                std::optional<float> param0 = {},
                                std::optional<float> param1 = {}) {
  // A failure here is recorded and an empty result returned, which then differs from the program's
  // output. block must be above 0, because the loop below advances by it; callers turn the table's
  // 0 into 512 first.
  twtest::PluginLoader module(modulePath);
  EXPECT_TRUE(module.loaded()) << module.error();
  auto entry = module.entry("VSTPluginMain");
  if (!entry) return {};
  twtest::Instance fx(entry(&twtest::testHostCallback));
  if (!fx) return {};
  // Parameters left unset keep the module's own defaults, which is what the program is expected to
  // do when no option is given. Both are set before processing is switched on.
  if (param0) fx->setParameter(fx.get(), 0, *param0);
  if (param1) fx->setParameter(fx.get(), 1, *param1);
  // Sample rate and block size are announced before effMainsChanged switches the effect on, so it
  // starts with its final settings. A changed order could give other samples than the program
  // does.
  fx.dispatch(tw::vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(input.rate));
  fx.dispatch(tw::vst2::effSetBlockSize, 0, block);
  fx.dispatch(tw::vst2::effMainsChanged, 0, 1);
  const int64_t frames = input.frames();
  // Four buffers of one block are reused throughout, while result collects interleaved stereo: two
  // samples for each input frame, even for mono input.
  std::vector<float> inL(block), inR(block), outL(block), outR(block), result;
  result.reserve(static_cast<size_t>(frames * 2));
  for (int64_t start = 0; start < frames; start += block) {
    // The last block is just as long as what is left. With 30011 frames and blocks of 512, 58 full
    // blocks cover 29696 frames and the last call gets 315.
    const int n = static_cast<int>(std::min<int64_t>(block, frames - start));
    for (int i = 0; i < n; ++i) {
      const size_t at = static_cast<size_t>((start + i) * input.channels);
      inL[i] = input.samples[at];
      // at is the index of the frame's first sample in the interleaved input. Mono has no second
      // sample to read, so the right side takes the same one.
      inR[i] = input.channels == 2 ? input.samples[at + 1] : input.samples[at];
    }
    // The outputs are cleared before each call, so samples of the previous block cannot pass for
    // output if the module leaves part of a buffer unwritten.
    std::fill(outL.begin(), outL.end(), 0.0f);
    std::fill(outR.begin(), outR.end(), 0.0f);
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    fx->processReplacing(fx.get(), ins, outs, n);
    for (int i = 0; i < n; ++i) {
      result.push_back(outL[i]);
      result.push_back(outR[i]);
    }
  }
  fx.dispatch(tw::vst2::effMainsChanged, 0, 0);
  return result;
}

// Compares the stored bits, not the values: 0.0f and -0.0f count as different, while two NaNs with
// the same bits count as equal. The size check comes first because memcmp reads a.size() floats
// from both.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Names of the folder's direct entries, without descending into subfolders. Names with a leading
// dot are included, so a hidden temporary file left behind shows up too.
std::vector<std::string> folderListing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no particular order; sorting makes listings comparable with each
  // other and with the literal lists in the tests, which must therefore be sorted as well.
  std::sort(names.begin(), names.end());
  return names;
}

// The plug-in under test and a fixture module, by path. Tables refer to these two objects by
// address, and FloatRenderEqualsThePluginsOwnOutput compares those addresses to decide whether
// --plugin is needed.
const std::string kPlugin = TW_PLUGIN_PATH;
const std::string kGain = TW_GAIN_MODULE;

// Gives each test its own scratch folder and the means to run the program. Test files go directly
// into root, while the captured standard output goes into root/run, so a listing of root shows
// "run" as one fixed entry besides the test's own files.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    root = twtest::makeScratchFolder("tw-cli");
    // Stops before the next line, which with an empty root would create "run" in the current
    // directory.
    ASSERT_FALSE(root.empty());
    fs::create_directory(root / "run");
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs the program (through the emulator in a cross build) with standard
  // output in a file in the run folder unless the options say otherwise;
  // never a terminal, so no progress bar.
  RunResult run(const std::vector<std::string>& args, const ChildOptions& options) {
    // The program's path comes first, as argv[0]; the tests' argument lists start at the
    // subcommand.
    std::vector<std::string> argv{TW_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return twtest::runChild(argv, options);
  }
  RunResult run(const std::vector<std::string>& args) { return run(args, stdoutToFile()); }

  // The base for the other options. The same stdout.txt serves all runs of a test, so the text to
  // check is the one in the run's result.
  ChildOptions stdoutToFile() const {
    return {.stdoutFile = root / "run" / "stdout.txt", .onTarget = true};
  }
  // Sets one NAME=value on top of the usual options; the tests steer the fixture module with it. A
  // further variable can be pushed onto the returned options' env.
  ChildOptions withEnv(std::string setting) const {
    ChildOptions options = stdoutToFile();
    options.env.push_back(std::move(setting));
    return options;
  }
  // Standard input comes from the given file, either directly or through a pipe. The difference
  // matters to the program, because a pipe can neither seek nor tell its length.
  ChildOptions stdinFrom(const std::string& file, bool throughPipe) const {
    ChildOptions options = stdoutToFile();
    options.stdinFile = file;
    options.stdinThroughPipe = throughPipe;
    return options;
  }
  // Leaves stdoutFile unset, so standard output is a pipe, which cannot seek. Tests need this for
  // containers whose header is completed at the end.
  ChildOptions stdoutToPipe() const { return {.onTarget = true}; }
  std::string path(const std::string& name) const { return (root / name).string(); }

  fs::path root;
};

// ---- render: the plug-in's own samples, bit for bit ----

struct RenderCase {
  // One render and the matching direct run of the module. args and param0/param1 state the same
  // settings twice, once for the command line and once for pluginOutput, and must be changed
  // together.
  const char* what;
  const std::string* module;
  int channels;
  int rate;
  int64_t frames;
  int block;                      // 0: the default, 512
  std::vector<std::string> args;  // parameter options
  std::optional<float> param0, param1;
};

TEST_F(Cli, FloatRenderEqualsThePluginsOwnOutput) {
  // -6 dB as a linear gain, 10^(-6/20), about 0.501. It is computed in double and rounded to float
  // once; the output is compared bit for bit, so the program has to arrive at the same float.
  const float minus6dB = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
  // The frame counts are mostly no multiple of the block size, so the short last block is covered
  // too: 10007 frames in blocks of 37 end with one of 17.
  const std::vector<RenderCase> cases = {
      {"defaults", &kPlugin, 2, 44100, 30011, 0, {}, {}, {}},
      {"parameters, small blocks",
       &kPlugin,
       2,
       48000,
       20000,
       64,
       {"--sens", "0.2", "--outvol", "0.7"},
       0.2f,
       0.7f},
      {"mono, decibels", &kPlugin, 1, 96000, 15001, 1000, {"--outvol-db=-6"}, {}, minus6dB},
      {"fixture, defaults", &kGain, 2, 44100, 30011, 0, {}, {}, {}},
      {"fixture, parameters, odd block",
       &kGain,
       2,
       22050,
       10007,
       37,
       {"--sens", "0.6", "--outvol", "0.2"},
       0.6f,
       0.2f},
      {"fixture, mono, single frames", &kGain, 1, 8000, 3001, 1, {}, {}, {}},
      {"fixture, decibels", &kGain, 2, 44100, 5000, 0, {"--outvol-db", "-6"}, {}, minus6dB},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Sound input = testSignal(c.channels, c.rate, c.frames);
    writeSound(path("in.wav"), input);
    std::vector<std::string> args = {"render", path("in.wav"), "-o", path("out.wav")};
    // Cases with kPlugin pass no --plugin, so they also show that the program finds that module by
    // itself.
    if (c.module == &kGain) args.insert(args.end(), {"--plugin", kGain});
    if (c.block) args.insert(args.end(), {"--block", std::to_string(c.block)});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<float> expected =
        pluginOutput(*c.module, input, c.block ? c.block : 512, c.param0, c.param1);
    // No progress bar when not on a terminal; only the note on samples
    // beyond full scale, which float keeps.
    const auto beyond = std::count_if(expected.begin(), expected.end(),
                                      [](float y) { return std::fabs(y) > 1.0f; });
    // Standard error must be empty when nothing exceeds full scale, and otherwise hold exactly one
    // line with this count and the total, which is twice the number of frames.
    if (beyond == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(std::to_string(beyond) + " of " + std::to_string(expected.size()) +
                           " samples beyond full scale, kept as they are"),
                std::string::npos)
          << r.err;
    }

    const Sound output = readSound(path("out.wav"));
    EXPECT_EQ(output.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The output has two channels for mono input as well, in agreement with pluginOutput, which
    // returns stereo in both cases.
    EXPECT_EQ(output.channels, 2);
    EXPECT_EQ(output.rate, c.rate);
    EXPECT_EQ(output.frames(), c.frames);
    EXPECT_TRUE(sameBits(output.samples, expected));
  }
}

// ---- output format: kept, or chosen by the extension or --format ----

TEST_F(Cli, OutputFormatFollowsInputExtensionAndOption) {
  // args is either empty or the pair "--format" and its value; the trace below reads args[1] on
  // that assumption.
  struct Case {
    int inputFormat;
    const char* outName;
    std::vector<std::string> args;
    int expected;
    bool exact;  // float output: the fixture's samples bit for bit
  };
  // Without --format the container comes from the output's extension and the encoding from the
  // input where the container can hold it: float stays float in AIFF and AU but becomes 24-bit in
  // FLAC. A --format naming just an encoding keeps the extension's container, and one naming a
  // container allows a name such as out.data.
  const std::vector<Case> cases = {
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
      {SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "out.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, false},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.aif", {}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, true},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
      {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       "out.wav",
       {"--format", "float"},
       SF_FORMAT_WAV | SF_FORMAT_FLOAT,
       true},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT,
       "out.bin",
       {"--format", "aiff:pcm32"},
       SF_FORMAT_AIFF | SF_FORMAT_PCM_32,
       false},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.au", {}, SF_FORMAT_AU | SF_FORMAT_FLOAT, true},
      {SF_FORMAT_AIFF | SF_FORMAT_FLOAT,
       "out.data",
       {"--format", "aiff"},
       SF_FORMAT_AIFF | SF_FORMAT_FLOAT,
       true},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       "OUT.MP3",
       {},
       SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
       false},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       "out.bin",
       {"--format", "mp3"},
       SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
       false},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.opus", {}, SF_FORMAT_OGG | SF_FORMAT_OPUS, false},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.w64", {}, SF_FORMAT_W64 | SF_FORMAT_PCM_16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.outName) + " " + (c.args.empty() ? "" : c.args[1]));
    Sound input = testSignal(2, 48000, 4800, 0.2);
    input.format = c.inputFormat;
    // The input has no extension, so the program has to recognise its container from the contents.
    writeSound(path("in"), input);
    // A 16-bit input holds rounded samples, not the floats that were generated. The expected
    // output has to start from the rounded ones to match bit for bit.
    const Sound stored = readSound(path("in"));  // the samples as the file holds them
    std::vector<std::string> args = {"render",        path("in"), "-o",
                                     path(c.outName), "--plugin", kGain};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound output = readSound(path(c.outName));
    EXPECT_EQ(output.format, c.expected);
    // Lossy coders may add a few frames of their own; the rest keep the length.
    const bool lossy = (c.expected & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG ||
                       (c.expected & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
    if (lossy) {
      // A lossy file may have from 3600 to 6000 frames.
      EXPECT_NEAR(static_cast<double>(output.frames()), 4800.0, 1200.0);
    } else {
      EXPECT_EQ(output.frames(), 4800);
    }
    if (c.exact) {
      EXPECT_TRUE(sameBits(output.samples, pluginOutput(kGain, stored, 512)));
    }
    // Several cases write to the same name, such as out.wav; removing the file keeps a later case
    // from reading an earlier one's result.
    fs::remove(path(c.outName));
  }
}

// ---- integer output: clipped, never wrapped, and counted ----

TEST_F(Cli, IntegerOutputClipsAndSaysHowManySamplesClipped) {
  // format gives the encoding and the extension of outName the container. bits must agree with
  // format, since the tolerance is derived from it.
  struct Case {
    const char* format;
    const char* outName;
    int bits;
  };
  const std::vector<Case> cases = {{"pcm16", "out.wav", 16},
                                   {"pcm24", "out.aiff", 24},
                                   {"pcm32", "out.wav", 32},
                                   {"pcm16", "out.flac", 16},
                                   {"pcm8", "out.wav", 8}};
  const Sound input = testSignal(2, 44100, 12000);
  writeSound(path("in.wav"), input);
  // Gain 4: the loud passages go well beyond full scale, the quiet ones not.
  const std::vector<float> expected = pluginOutput(kGain, input, 512, {}, 1.0f);
  const auto beyond =
      std::count_if(expected.begin(), expected.end(), [](float y) { return std::fabs(y) > 1.0f; });
  // Makes sure the signal really exceeds full scale on many samples; otherwise the clipping checks
  // would have nothing to show.
  ASSERT_GT(beyond, 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.outName);
    const RunResult r = run({"render", path("in.wav"), "-o", path(c.outName), "--format", c.format,
                             "--plugin", kGain, "--outvol", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::to_string(beyond) + " of " + std::to_string(expected.size()) +
                         " samples clipped"),
              std::string::npos)
        << r.err;
    const Sound output = readSound(path(c.outName));
    ASSERT_EQ(output.samples.size(), expected.size());
    // One step of the integer encoding on the scale -1 to 1: 2^(1-bits), so 2^-15 or about 0.00003
    // for 16 bits and 2^-7 for 8.
    const double lsb = std::ldexp(1.0, 1 - c.bits);
    size_t wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      // Clipping means the nearest value in range. A sample of 1.2 should come back as about 1.0;
      // had it wrapped, it would come back as about -0.8 and miss by far more than the tolerance.
      const double want = std::clamp(static_cast<double>(expected[i]), -1.0, 1.0);
      // One and a half steps leave room for rounding and for +1.0, which has no exact integer
      // code: in 16 bits the largest is 32767/32768, one step below. Misses are counted so that a
      // broken format gives one message instead of thousands.
      if (std::fabs(output.samples[i] - want) > 1.5 * lsb) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    fs::remove(path(c.outName));
  }

  // Lossy coders get clipped samples too: infinities and NaN would crash
  // the MPEG coder.
  Sound wild = testSignal(2, 44100, 12000, 0.2);
  // 97 leaves remainder 1 when divided by 3, so the three values take turns: index 0 gets
  // infinity, 97 gets -1e30, 194 gets NaN. 97 is also odd, so both channels are hit.
  for (size_t i = 0; i < wild.samples.size(); i += 97) {
    wild.samples[i] = i % 3 == 0 ? INFINITY : i % 3 == 1 ? -1e30f : NAN;
  }
  writeSound(path("wild.wav"), wild);
  for (const char* outName : {"wild.mp3", "wild.ogg"}) {
    SCOPED_TRACE(outName);
    const RunResult r = run({"render", path("wild.wav"), "-o", path(outName), "--plugin", kGain});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("samples clipped"), std::string::npos) << r.err;
    const Sound output = readSound(path(outName));
    // Decoding must give ordinary numbers throughout, which shows that nothing infinite or NaN
    // reached the coder.
    EXPECT_TRUE(std::all_of(output.samples.begin(), output.samples.end(),
                            [](float y) { return std::isfinite(y); }));
  }

  // Nothing beyond full scale: no word about clipping.
  const RunResult quiet = run({"render", path("in.wav"), "-o", path("quiet.wav"), "--format",
                               "pcm16", "--plugin", kGain, "--outvol", "0.2"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("clipped"), std::string::npos) << quiet.err;
}

// ---- samples that are not numbers, and parameters that read back NaN ----

TEST_F(Cli, NotANumberIsNamedAsSuch) {
  Sound wild = testSignal(2, 44100, 6000, 0.2);
  // The odd step alternates between left and right. 12000 samples give 119 NaNs, at indexes 0, 101
  // and so on up to 11918.
  for (size_t i = 0; i < wild.samples.size(); i += 101) wild.samples[i] = NAN;
  writeSound(path("nan.wav"), wild);
  // The float file keeps them: that render says how many there are.
  const RunResult kept = run(
      {"render", path("nan.wav"), "-o", path("kept.wav"), "--format", "float", "--plugin", kGain});
  ASSERT_EQ(kept.status, 0) << kept.err;
  const Sound floats = readSound(path("kept.wav"));
  // Counted in the rendered file, not in the input, so the test does not depend on how the module
  // passes a NaN on.
  const auto nans = std::count_if(floats.samples.begin(), floats.samples.end(),
                                  [](float y) { return std::isnan(y); });
  ASSERT_GT(nans, 0);
  // Both renders use the same input and module, so the same count and total must appear in both
  // messages; just the ending differs, by what was done with the samples.
  const std::string count = std::to_string(nans) + " of " + std::to_string(floats.samples.size()) +
                            " samples were not numbers (NaN)";
  EXPECT_NE(kept.err.find(count + ", kept as they are"), std::string::npos) << kept.err;

  const RunResult clipped = run(
      {"render", path("nan.wav"), "-o", path("pcm.wav"), "--format", "pcm16", "--plugin", kGain});
  ASSERT_EQ(clipped.status, 0) << clipped.err;
  EXPECT_NE(clipped.err.find(count + ", written as 0"), std::string::npos) << clipped.err;
  // A NaN is not a sample above full scale, so it must not be reported as clipped as well, nor may
  // a level of -inf show up in the messages.
  EXPECT_EQ(clipped.err.find("clipped at full scale"), std::string::npos) << clipped.err;
  EXPECT_EQ(clipped.err.find("-inf"), std::string::npos) << clipped.err;
  EXPECT_NE(clipped.out.find(std::to_string(nans) + " not numbers"), std::string::npos)
      << clipped.out;
  const Sound pcm = readSound(path("pcm.wav"));
  ASSERT_EQ(pcm.samples.size(), floats.samples.size());
  // The 16-bit file has the same length as the float one, so equal indexes mean the same sample.
  // Where the float file has a NaN the integer file must hold exactly 0.
  for (size_t i = 0; i < pcm.samples.size(); ++i) {
    if (std::isnan(floats.samples[i])) {
      EXPECT_EQ(pcm.samples[i], 0.0f) << i;
    }
  }

  // A plug-in whose parameters read back NaN, with no texts for them.
  writeSound(path("in.wav"), testSignal(2, 44100, 2000));
  // The environment variable makes the fixture report NaN for its parameters. The render must
  // still succeed, with the summary on standard output putting this into words.
  const RunResult params = run({"render", path("in.wav"), "-o", path("out.wav"), "--plugin", kGain},
                               withEnv("TW_FIXTURE_NAN_PARAMS=1"));
  ASSERT_EQ(params.status, 0) << params.err;
  EXPECT_NE(
      params.out.find("Sens not a number (the plug-in reads it back as NaN), OutVol not a number"),
      std::string::npos)
      << params.out;
}

// ---- bad input: one line, non-zero status, nothing written ----

TEST_F(Cli, BadInputGivesOneLineAndWritesNothing) {
  // The outputs of most cases go here, apart from the inputs in root, so comparing one listing
  // shows whether a failed run left anything behind.
  const fs::path outDir = root / "out";
  fs::create_directory(outDir);
  writeSound(path("good.wav"), testSignal(2, 44100, 2000));
  writeSound(path("good2.wav"), testSignal(1, 44100, 2000));
  writeSound(path("three.wav"), [] {
    Sound s = testSignal(1, 44100, 3000);
    s.channels = 3;  // the same samples read as 1000 frames of three channels
    return s;
  }());
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // program runs.
  std::ofstream(path("notes.txt")) << "not audio\n";
  // A valid header with no audio after it; this is a different failure from a file that is not
  // audio at all.
  writeSound(path("empty.wav"), Sound{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, {}});
  writeSound(path("7khz.wav"), testSignal(2, 7000, 700));
  fs::create_directory(root / "folder.wav");
  fs::create_directory(root / "sub");
  // The same file name in another folder: rendered into one output folder, both inputs would claim
  // good.wav.
  fs::copy_file(path("good.wav"), root / "sub" / "good.wav");
  fs::copy_file(path("good.wav"), outDir / "same.wav");
  // Three names for one file: same.wav, a symbolic link beside it and a hard link outside the
  // folder. Comparing path texts would find none of these equal; the program has to compare the
  // files themselves.
  fs::create_symlink(outDir / "same.wav", outDir / "link.wav");
  fs::create_hard_link(outDir / "same.wav", root / "hard.wav");
  const std::string out = (outDir / "x.wav").string();
  const std::string same = (outDir / "same.wav").string();

  const std::string good = path("good.wav");
  // 252 letters and ".wav" make 256 bytes, one more than the 255 that common Linux file systems
  // allow for a name.
  const std::string tooLong = (outDir / (std::string(252, 'n') + ".wav")).string();  // 256 bytes

  // Failures of the files or the plug-in exit with 1, mistakes in the
  // command line itself with 2.
  struct Case {
    // message is a part of the expected line, enough to tell the reason of the failure. status is
    // given just for the mistakes in the command line, since 1 is the default.
    const char* what;
    std::vector<std::string> args;
    const char* message;
    int status = 1;
  };
  const std::vector<Case> cases = {
      {"missing input", {"render", path("nothere.wav"), "-o", out}, "nothere.wav"},
      {"folder as input", {"render", path("folder.wav"), "-o", out}, "is a folder"},
      {"not audio", {"render", path("notes.txt"), "-o", out}, "not an audio file"},
      {"three channels", {"render", path("three.wav"), "-o", out}, "3 channels"},
      {"no output folder",
       {"render", path("good.wav"), "-o", path("nope/x.wav")},
       "does not exist"},
      {"no folder for several",
       {"render", path("good.wav"), path("good2.wav"), "-o", path("nope")},
       "does not exist"},
      {"several into a file",
       {"render", path("good.wav"), path("good2.wav"), "-o", out},
       "does not exist"},
      {"same path", {"render", same, "-o", same}, "same file"},
      {"same file by another path",
       {"render", (outDir / "." / "same.wav").string(), "-o", same},
       "same file"},
      {"same file by symlink", {"render", same, "-o", (outDir / "link.wav").string()}, "same file"},
      {"same file by hard link", {"render", path("hard.wav"), "-o", same}, "same file"},
      {"an output is another input",
       {"render", path("good.wav"), same, "-o", outDir.string()},
       "same file"},
      {"two inputs, one output name",
       {"render", path("good.wav"), path("sub/good.wav"), "-o", outDir.string()},
       "would both be written"},
      {"plug-in missing",
       {"render", path("good.wav"), "-o", out, "--plugin", path("no.so")},
       "not found"},
      {"plug-in not loadable",
       {"render", path("good.wav"), "-o", out, "--plugin", path("notes.txt")},
       "cannot load"},
      {"plug-in without entry",
       {"render", path("good.wav"), "-o", out, "--plugin", TW_NO_ENTRY_MODULE},
       "entry point"},
      {"entry returns null",
       {"render", path("good.wav"), "-o", out, "--plugin", TW_NULL_MODULE},
       "returned no effect"},
      {"info, entry returns null", {"info", "--plugin", TW_NULL_MODULE}, "returned no effect"},
      {"demo, plug-in missing", {"demo", outDir.string(), "--plugin", path("no.so")}, "not found"},
      {"demo, plug-in of 2 inputs and 8 outputs",
       {"demo", outDir.string(), "--plugin", TW_EIGHT_OUT_MODULE},
       "8 outputs"},
      {"plug-in of 2 inputs and 8 outputs",
       {"render", good, "-o", out, "--plugin", TW_EIGHT_OUT_MODULE},
       "8 outputs"},
      {"input without frames", {"render", path("empty.wav"), "-o", out}, "no audio frames"},
      {"MP3 at a rate its coder lacks",
       {"render", path("7khz.wav"), "-o", (outDir / "x.mp3").string()},
       "cannot write MPEG Layer III"},
      {"output name longer than the file system allows",
       {"render", good, "-o", tooLong, "--plugin", kGain},
       "256 bytes long"},

      {"unknown format", {"render", good, "-o", out, "--format", "mp9"}, "mp9", 2},
      {"subcommand misspelt", {"rendr", good, "-o", out}, "did you mean 'render'?", 2},
      {"no subcommand", {}, "subcommand is required", 2},
      {"option misspelt", {"render", good, "-o", out, "--sense", "0.3"}, "did you mean --sens?", 2},
      {"info option misspelt", {"info", "--outvl", "0.3"}, "did you mean --outvol?", 2},
      {"no -o", {"render", good}, "no output given", 2},
      {"empty output name", {"render", good, "-o", ""}, "-o needs the name", 2},
      {"unknown extension", {"render", good, "-o", path("x.xyz")}, "unknown extension .xyz", 2},
      {"no extension", {"render", good, "-o", path("x")}, "has no extension", 2},
      {"outvol as decibels", {"render", good, "-o", out, "--outvol", "-6"}, "linear gain 0..1", 2},
      {"outvol above 1", {"render", good, "-o", out, "--outvol=1.5"}, "linear gain 0..1", 2},
      {"outvol nan", {"render", good, "-o", out, "--outvol", "nan"}, "linear gain 0..1", 2},
      {"outvol inf", {"render", good, "-o", out, "--outvol", "inf"}, "linear gain 0..1", 2},
      {"outvol not a number", {"render", good, "-o", out, "--outvol", "loud"}, "not a number", 2},
      {"outvol-db huge", {"render", good, "-o", out, "--outvol-db=1e300"}, "at most 0 dB", 2},
      {"outvol-db positive", {"render", good, "-o", out, "--outvol-db=3"}, "at most 0 dB", 2},
      {"outvol-db nan", {"render", good, "-o", out, "--outvol-db=nan"}, "at most 0 dB", 2},
      {"sens above 1", {"render", good, "-o", out, "--sens", "2"}, "Sens", 2},
      {"sens below 0", {"render", good, "-o", out, "--sens=-0.1"}, "Sens", 2},
      {"sens nan, info", {"info", "--sens", "nan"}, "Sens", 2},
      {"sens inf, demo", {"demo", outDir.string(), "--sens", "inf"}, "Sens", 2},
      {"block 0", {"render", good, "-o", out, "--block", "0"}, "--block", 2},
      {"jobs 0", {"render", good, "-o", out, "-j", "0"}, "--jobs", 2},
      {"standard output without a container", {"render", good, "-o", "-"}, "--format", 2},
      {"standard input twice", {"render", "-", "-", "-o", outDir.string()}, "only once", 2},
      {"standard input into a folder",
       {"render", "-", "-o", outDir.string()},
       "needs an output file name",
       2},
      {"two inputs to standard output",
       {"render", good, path("good2.wav"), "-o", "-", "--format", "au"},
       "one input",
       2},
  };
  // Taken after all the files are set up and compared after each case, so the first case that
  // leaves a file is the one that fails.
  const std::vector<std::string> before = folderListing(outDir);
  const std::string sameBytes = slurp(same);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // One newline means one line: no usage text after the message and no second message from a
    // later stage.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(folderListing(outDir), before);
    // Several cases name same.wav as input and output at once, so opening it for writing too early
    // would empty it. Comparing inside EXPECT_TRUE keeps the audio bytes out of a failure message.
    EXPECT_TRUE(slurp(same) == sameBytes);
  }
}

// --keep-going: the batch ends with its count line even when the plug-in
// gives no effect, so no file can be rendered.
TEST_F(Cli, KeepGoingEndsWithItsCountLineWhenNothingCanRender) {
  fs::create_directory(root / "out");
  writeSound(path("a.wav"), testSignal(2, 44100, 1000));
  writeSound(path("b.wav"), testSignal(1, 44100, 1000));
  const RunResult r = run({"render", path("a.wav"), path("b.wav"), "-o", (root / "out").string(),
                           "--keep-going", "--plugin", TW_NULL_MODULE});
  // Going on after a failure does not turn it into success: the status is still 1. The whole of
  // standard output is compared, so nothing but the count line may appear there.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("returned no effect"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "0 files written, 2 failed, 0 clipped\n");
  EXPECT_TRUE(fs::is_empty(root / "out"));
}

// An existing output is replaced only by a complete file.
TEST_F(Cli, ExistingOutputIsReplacedOnlyWhenTheNewFileIsComplete) {
  const Sound input = testSignal(2, 44100, 3000);
  writeSound(path("in.wav"), input);
  // A recognisable text instead of audio: any attempt to open the output for writing before the
  // new file is complete would change it.
  std::ofstream(path("out.wav")) << "previous contents";

  const RunResult failed =
      run({"render", path("in.wav"), "-o", path("out.wav"), "--plugin", TW_NULL_MODULE});
  EXPECT_NE(failed.status, 0);
  EXPECT_EQ(slurp(path("out.wav")), "previous contents");

  // A signal in the middle of the audio ends the program by that signal;
  // nothing of the unfinished file is left, not even after SIGKILL.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    // The fixture gets the signal's number through the environment and raises it while processing.
    // 3000 frames in blocks of 256 take twelve calls, so there is a middle to be interrupted in.
    const RunResult interrupted =
        run({"render", path("in.wav"), "-o", path("out.wav"), "--plugin", kGain, "--block", "256"},
            withEnv("TW_FIXTURE_RAISE=" + std::to_string(signal)));
    // For example 130 for SIGINT (2) and 137 for SIGKILL (9). An ordinary exit with status 1 would
    // not pass.
    EXPECT_EQ(interrupted.status, 128 + signal);
    EXPECT_EQ(slurp(path("out.wav")), "previous contents");
    EXPECT_EQ(folderListing(root), (std::vector<std::string>{"in.wav", "out.wav", "run"}));
  }

  const RunResult done = run({"render", path("in.wav"), "-o", path("out.wav"), "--plugin", kGain});
  ASSERT_EQ(done.status, 0) << done.err;
  // After all the failed attempts a normal run does replace the old contents, and the listing
  // shows that it leaves no temporary file either.
  EXPECT_TRUE(sameBits(readSound(path("out.wav")).samples, pluginOutput(kGain, input, 512)));
  EXPECT_EQ(folderListing(root), (std::vector<std::string>{"in.wav", "out.wav", "run"}));
}

// ---- no silent loss: an input cut short fails and leaves the output alone ----

TEST_F(Cli, InputCutShortFailsAndLeavesTheOutputAlone) {
  const Sound input = testSignal(2, 44100, 40000);
  // whileRendering leaves the file whole at the start and has the fixture shorten it; throughStdin
  // sends the halved file through a pipe. The other cases pass the halved file by name.
  struct Case {
    const char* what;
    int format;
    const char* message;
    bool whileRendering = false;  // shortened by the fixture in its second block
    bool throughStdin = false;
  };
  // "cut short" is expected where the header's promise can be compared with the file's size.
  // "ended after" is for what shows up while reading: a pipe has no size to compare, and a file
  // shortened during the render was still whole when it was opened.
  const std::vector<Case> cases = {
      {"WAV cut after its header", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "cut short"},
      {"WAV float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "cut short"},
      {"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "cut short"},
      {"AU", SF_FORMAT_AU | SF_FORMAT_PCM_16, "cut short"},
      {"W64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, "cut short"},
      {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "ended after"},
      {"WAV shortened while rendering", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "ended after", true},
      {"AU through a pipe", SF_FORMAT_AU | SF_FORMAT_PCM_16, "ended after", false, true},
      {"WAV through a pipe", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "ended after", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sound cut = input;
    cut.format = c.format;
    writeSound(path("in"), cut);
    // Keeping the first half leaves the header intact, still promising 40000 frames that are no
    // longer there.
    if (!c.whileRendering) fs::resize_file(path("in"), fs::file_size(path("in")) / 2);
    std::ofstream(path("out.wav")) << "previous contents";
    // Used for file cases too: the program is then given a path in place of "-", and what is on
    // its standard input plays no part in the case.
    ChildOptions options = stdinFrom(path("in"), c.throughStdin);
    // Tells the fixture which file to shorten. With blocks of 256 the second block ends at frame
    // 512 of 40000, so most of the input is still to be read.
    if (c.whileRendering) options.env.push_back("TW_FIXTURE_TRUNCATE=" + path("in"));
    const RunResult r = run({"render", c.throughStdin ? "-" : path("in"), "-o", path("out.wav"),
                             "--plugin", kGain, "--block", "256"},
                            options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path("out.wav")), "previous contents");
    EXPECT_EQ(folderListing(root), (std::vector<std::string>{"in", "out.wav", "run"}));
  }
}

// ---- containers with 32-bit sizes: refused before rendering when too small ----

TEST_F(Cli, OutputBeyondItsContainersLimitIsRefusedBeforeRendering) {
  // A mono 16-bit WAV header promising 2^30 + 2^20 frames over a hole: no
  // disk used, and the stereo output would pass 4 GiB in any encoding but
  // 8-bit.
  const uint32_t dataBytes = ((uint32_t{1} << 30) + (uint32_t{1} << 20)) * 2;
  // The text and the fixed fields are spelt out: format chunk of 16 bytes, PCM, one channel. The
  // bytes not listed start as zero and are filled in below.
  unsigned char header[44] = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                              'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   1,   0};
  // Stores a value with its lowest byte first, as RIFF requires, whatever the byte order of the
  // machine: 44100 (0xAC44) becomes 44 AC 00 00.
  const auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  // The RIFF size counts what follows its own field: the remaining 36 header bytes and the data.
  put32(4, 36 + dataBytes);
  put32(24, 44100);
  // Bytes per second: 44100 frames of one channel at 2 bytes. The next two lines, 2 bytes per
  // frame and 16 bits per sample, have to agree with it.
  put32(28, 88200);
  header[32] = 2;
  header[34] = 16;
  std::memcpy(header + 36, "data", 4);
  put32(40, dataBytes);
  {
    // The inner block closes the stream, so the header is written out before resize_file extends
    // the file.
    std::ofstream file(path("long.wav"), std::ios::binary);
    file.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  fs::resize_file(path("long.wav"), sizeof header + dataBytes);

  for (const char* name : {"out.aiff", "out.au", "out.paf"}) {
    SCOPED_TRACE(name);
    const RunResult r = run({"render", path("long.wav"), "-o", path(name), "--plugin", kGain});
    // The listing must hold nothing new: the refusal has to come from the promised size alone,
    // before an output file is started.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("would be larger than the"), std::string::npos) << r.err;
    EXPECT_EQ(folderListing(root), (std::vector<std::string>{"long.wav", "run"}));
  }
}

// ---- output names up to the file system's limit, checked before rendering ----

TEST_F(Cli, OutputNamesUpToTheFileSystemsLimitWork) {
  writeSound(path("in.wav"), testSignal(2, 44100, 3000));
  std::string cjk;
  // The limit counts bytes, not characters: 82 characters of three bytes and ".flac" make 251
  // bytes.
  for (int i = 0; i < 82; ++i) cjk += "\xe9\x9f\xb3";  // 82 three-byte characters
  // 248, 255 and 251 bytes. The second one fills the limit of 255 completely, so adding even one
  // character to it for a temporary name would fail.
  for (const std::string& name :
       {std::string(244, 'a') + ".wav", std::string(251, 'b') + ".wav", cjk + ".flac"}) {
    SCOPED_TRACE(name.size());
    const RunResult r = run({"render", path("in.wav"), "-o", path(name), "--plugin", kGain});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readSound(path(name)).frames(), 3000);
    fs::remove(path(name));
  }
  EXPECT_EQ(folderListing(root), (std::vector<std::string>{"in.wav", "run"}));
}

// ---- honest formats: MP3 input into containers that cannot hold it ----

TEST_F(Cli, Mp3InputIsWrittenInTheNearestEncodingWithANote) {
  Sound input = testSignal(2, 44100, 8000, 0.2);
  input.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  writeSound(path("in.mp3"), input);
  // WAV and FLAC stand for containers that get another encoding, float and 24-bit; the MP3 output
  // keeps the input's format.
  const struct {
    const char* outName;
    int expected;
  } cases[] = {{"out.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
               {"out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
               {"out.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outName);
    const RunResult r = run({"render", path("in.mp3"), "-o", path(c.outName), "--plugin", kGain});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readSound(path(c.outName)).format, c.expected);
    // The note must appear exactly when the encoding had to change. Comparing two bools catches
    // both a note that is absent and one that is out of place for the MP3 output.
    const bool converted = (c.expected & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
    EXPECT_EQ(r.err.find("cannot hold MPEG Layer III") != std::string::npos, converted) << r.err;
  }
}

// ---- pipes: - reads standard input, -o - writes standard output ----

TEST_F(Cli, StandardInputAndOutputCarryTheAudio) {
  const Sound input = testSignal(2, 44100, 10007);
  writeSound(path("in.wav"), input);
  const std::vector<float> expected = pluginOutput(kGain, input, 512);

  // Into a pipe: AU, nothing else on standard output.
  const RunResult piped =
      run({"render", path("in.wav"), "-o", "-", "--format", "au:float", "--plugin", kGain},
          stdoutToPipe());
  ASSERT_EQ(piped.status, 0) << piped.err;
  // Checked first because the next line reads the first four bytes.
  ASSERT_GT(piped.out.size(), 4u);
  // ".snd" is the mark an AU file begins with. Finding it at position 0 shows that no text was
  // printed ahead of the audio.
  EXPECT_EQ(piped.out.substr(0, 4), ".snd");
  // With standard output taken by the audio, the line about the file goes to standard error.
  EXPECT_NE(piped.err.find("in.wav -> standard output: AU, 32-bit float"), std::string::npos)
      << piped.err;
  // readSound needs a path, so the captured bytes are stored first; binary mode keeps them
  // unchanged.
  std::ofstream(path("piped.au"), std::ios::binary) << piped.out;
  EXPECT_TRUE(sameBits(readSound(path("piped.au")).samples, expected));

  // Back in through standard input.
  const RunResult fromStdin = run({"render", "-", "-o", path("again.wav"), "--format", "float",
                                   "--plugin", kGain, "--outvol", "0.25"},
                                  stdinFrom(path("piped.au"), true));
  ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
  // The expected output starts from the samples that went through the pipe, which are already
  // rendered once. The module is therefore applied twice to the original signal, the second time
  // with parameter 1 at 0.25.
  const Sound piedIn = readSound(path("piped.au"));
  EXPECT_TRUE(
      sameBits(readSound(path("again.wav")).samples, pluginOutput(kGain, piedIn, 512, {}, 0.25f)));

  // Standard output redirected to a file can seek, so WAV works there.
  const RunResult toFile =
      run({"render", path("in.wav"), "-o", "-", "--format", "wav:float", "--plugin", kGain});
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  std::ofstream(path("file.wav"), std::ios::binary) << toFile.out;
  EXPECT_TRUE(sameBits(readSound(path("file.wav")).samples, expected));

  // A container that must seek back cannot go into a pipe: refused first
  // (WAV goes with open sizes: OutputSafetyTest).
  for (const char* format : {"aiff", "caf", "w64"}) {
    SCOPED_TRACE(format);
    const RunResult refused =
        run({"render", path("in.wav"), "-o", "-", "--format", format, "--plugin", kGain},
            stdoutToPipe());
    // 2 is the status for mistakes in the command line. Standard output must stay empty, so that a
    // reader at the other end of the pipe does not get the start of a broken file.
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("cannot be written to a pipe"), std::string::npos) << refused.err;
  }
}

// ---- several files: -j gives what one at a time gives ----

TEST_F(Cli, ParallelJobsWriteTheSameFilesAsSequentialRuns) {
  // Six files for four jobs, with lengths from a single frame to 30001, so files are likely to
  // finish in another order than they were started.
  const struct {
    const char* name;
    int channels, rate;
    int64_t frames;
  } files[] = {{"a.wav", 2, 44100, 20000}, {"b.wav", 1, 48000, 7000},  {"c.wav", 2, 96000, 30001},
               {"d.wav", 2, 22050, 1},     {"e.wav", 1, 44100, 15000}, {"f.wav", 2, 44100, 9999}};
  std::vector<std::string> inputs;
  for (const auto& f : files) {
    writeSound(path(f.name), testSignal(f.channels, f.rate, f.frames));
    inputs.push_back(path(f.name));
  }
  for (const std::string* module : {&kGain, &kPlugin}) {
    SCOPED_TRACE(*module);
    fs::create_directory(root / "seq");
    fs::create_directory(root / "par");
    // The reference: one process for each file, written into a folder under the input's own name.
    // The parallel run then gets all the inputs at once.
    for (const std::string& input : inputs) {
      const RunResult r = run({"render", input, "-o", path("seq"), "--plugin", *module});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-o", path("par"), "-j", "4", "--plugin", *module});
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The folders must hold the same names before contents are compared, otherwise an extra file
    // in one of them would go unnoticed.
    ASSERT_EQ(folderListing(root / "par"), folderListing(root / "seq"));
    for (const auto& f : files) {
      // Whole files are compared, headers included, not just the samples.
      EXPECT_TRUE(slurp(root / "par" / f.name) == slurp(root / "seq" / f.name)) << f.name;
    }
    // One line per file, in the order given.
    size_t at = 0;
    for (const auto& f : files) {
      // The search starts at the previous file's line, so a line printed too early is not found.
      // After a failure at is npos and the remaining names fail as well.
      at = r.out.find(std::string(f.name) + " -> ", at);
      EXPECT_NE(at, std::string::npos) << f.name << "\n" << r.out;
    }
    // The next module creates both folders afresh, so none of its results can come from the
    // previous one.
    fs::remove_all(root / "seq");
    fs::remove_all(root / "par");
  }
}

// ---- info: what a host sees ----

TEST_F(Cli, InfoShowsWhatTheDescriptorAndDispatcherAnswer) {
  // The reference is an instance loaded in this process with the same two values as on the command
  // line. 0.25 and 0.5 are exact in binary, so parsing the text cannot give a different float.
  twtest::Instance fx;
  ASSERT_TRUE(fx);
  fx->setParameter(fx.get(), 0, 0.25f);
  fx->setParameter(fx.get(), 1, 0.5f);
  const RunResult r = run({"info", "--sens", "0.25", "--outvol", "0.5"});
  ASSERT_EQ(r.status, 0) << r.err;

  std::string id;
  // The ID is four characters packed into an integer, the first in the highest byte: 0x41424344
  // reads "ABCD".
  for (int shift = 24; shift >= 0; shift -= 8) {
    id += static_cast<char>(static_cast<uint32_t>(fx->uniqueID) >> shift & 0xff);
  }
  EXPECT_NE(r.out.find("unique ID         " + id + " ("), std::string::npos) << r.out;
  // The names are collected in a fixed order and matched up to the end of the line, so a further
  // flag in the program's output would fail the check.
  std::string flags;
  if (fx->flags & tw::vst2::effFlagsCanMono) flags += " CanMono";
  if (fx->flags & tw::vst2::effFlagsCanReplacing) flags += " CanReplacing";
  EXPECT_NE(r.out.find(":" + flags + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("program name      \"" + fx.programName() + "\""), std::string::npos);
  EXPECT_NE(r.out.find("inputs            " + std::to_string(fx->numInputs) + "\n"),
            std::string::npos);
  for (int32_t i = 0; i < fx->numParams; ++i) {
    std::ostringstream row;
    char value[32];
    // Nine significant digits are enough to tell any two floats apart, so the printed value
    // identifies exactly what getParameter returned.
    std::snprintf(value, sizeof value, "%.9g", fx->getParameter(fx.get(), i));
    row << i;
    const std::string name = fx.text(tw::vst2::effGetParamName, i);
    const std::string label = fx.text(tw::vst2::effGetParamLabel, i);
    const std::string display = fx.text(tw::vst2::effGetParamDisplay, i);
    // "  0     Sens       Mix      0.25           0.250000"
    const size_t line = r.out.find("  " + row.str() + "     " + name + " ");
    ASSERT_NE(line, std::string::npos) << r.out;
    const std::string rest = r.out.substr(line, r.out.find('\n', line) - line);
    EXPECT_NE(rest.find(" " + label + " "), std::string::npos) << rest;
    EXPECT_NE(rest.find(" " + std::string(value) + " "), std::string::npos) << rest;
    // The plug-in's own display text is the last column, so it has to end the row with nothing
    // after it.
    EXPECT_EQ(rest.substr(rest.size() - display.size()), display) << rest;
  }
}

// ---- demo ----

TEST_F(Cli, DemoWritesTheDryAndProcessedFilesAndSummary) {
  // Neither "new" nor "demo" exists yet, so the program has to create the parent folder too.
  const fs::path folder = root / "new" / "demo";  // created by the program
  const RunResult r = run({"demo", folder.string()});
  ASSERT_EQ(r.status, 0) << r.err;
#ifdef TW_CLI_PLOTS
  EXPECT_EQ(folderListing(folder),
            (std::vector<std::string>{"demo-dry.wav", "demo-processed.wav", "demo-response.png",
                                      "demo-steps.csv", "demo-steps.png"}));
#else  // a build without plotting leaves the pictures out and says so
  EXPECT_EQ(folderListing(folder),
            (std::vector<std::string>{"demo-dry.wav", "demo-processed.wav", "demo-steps.csv"}));
  EXPECT_NE(r.out.find("plots: none (this build of tarnwhistle has no plotting)"),
            std::string::npos)
      << r.out;
#endif
  const Sound dry = readSound(folder / "demo-dry.wav");
  const Sound wet = readSound(folder / "demo-processed.wav");
  EXPECT_EQ(dry.channels, 2);
  EXPECT_NEAR(static_cast<double>(dry.frames()) / dry.rate, 10.0, 0.5);
  EXPECT_EQ(wet.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // The dry file is read back and put through the plug-in here with default parameters and blocks
  // of 512, so the two files are shown to belong together.
  EXPECT_TRUE(sameBits(wet.samples, pluginOutput(kPlugin, dry, 512)));

  // Real dynamics: a quiet second and a loud one at least 30 dB apart.
  std::vector<double> secondPeaks;
  // Takes whole seconds and drops a shorter rest at the end, which might hold little signal and
  // distort the comparison.
  for (int64_t s = 0; s + dry.rate <= dry.frames(); s += dry.rate) {
    double peak = 0.0;
    // The samples are interleaved stereo, so the second starting at frame s covers indexes 2s up
    // to 2(s + rate), and the peak is taken over both channels.
    for (int64_t i = s * 2; i < (s + dry.rate) * 2; ++i) {
      peak = std::max(peak, static_cast<double>(std::fabs(dry.samples[static_cast<size_t>(i)])));
    }
    secondPeaks.push_back(peak);
  }
  const auto [quietest, loudest] = std::minmax_element(secondPeaks.begin(), secondPeaks.end());
  // 30 dB is a ratio of about 31.6: peaks of 0.5 and 0.01 are 34 dB apart and pass, 0.5 and 0.05
  // are 20 dB apart and do not.
  EXPECT_GT(20.0 * std::log10(*loudest / *quietest), 30.0);

  for (const char* word : {"peak", "RMS", "demo-dry.wav", "demo-processed.wav"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word << "\n" << r.out;
  }
  // The follower visits much of the table, from the quiet floor up to the top.
  int low = -1, high = -1;
  const size_t at = r.out.find("kernel steps visited: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // sscanf returns how many numbers it read; 2 means both ends of the range were there.
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "kernel steps visited: %d..%d", &low, &high), 2);
  EXPECT_EQ(high, 127);
  // With the upper end at 127 the lower one must be 79 or less.
  EXPECT_GE(high - low, 48);
}

// ---- help ----

TEST_F(Cli, EverySubcommandHasHelpWithExamples) {
  // The empty name stands for the program's own help, called with --help alone. The last check
  // then looks for the program's name followed by a space.
  for (const char* command : {"", "render", "info", "demo", "response"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args;
    if (*command) args.push_back(command);
    args.push_back("--help");
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Examples:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exit status: 0 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 for a mistake in the command line"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("tarnwhistle ") + command), std::string::npos) << r.out;
  }
}

// info writes no file, so its exit status says nothing of files; render's
// list of --format names is in alphabetical order, each half of it.
TEST_F(Cli, HelpSaysOnlyWhatTheCommandDoesAndListsFormatsInOrder) {
  const RunResult info = run({"info", "--help"});
  ASSERT_EQ(info.status, 0);
  // Keeps the part from "Exit status:" on, because the words below may well be used elsewhere in
  // the help.
  const std::string status = info.out.substr(info.out.find("Exit status:"));
  for (const char* word : {"written", "write", "half"}) {
    EXPECT_EQ(status.find(word), std::string::npos) << word << ": " << status;
  }

  const RunResult render = run({"render", "--help"});
  ASSERT_EQ(render.status, 0);
  // The list has two parts divided by a semicolon, and ends at a closing bracket or the end of the
  // line. Each part is sorted by itself, so they are cut out and checked one at a time.
  const size_t at = render.out.find("Known: ");
  ASSERT_NE(at, std::string::npos) << render.out;
  const size_t semicolon = render.out.find(';', at);
  ASSERT_NE(semicolon, std::string::npos);
  const size_t end = render.out.find_first_of(")\n", semicolon);
  // "Known: " is seven characters long, so at + 7 is where the first name starts.
  for (const auto& [from, to] : {std::pair{at + 7, semicolon}, std::pair{semicolon + 1, end}}) {
    std::istringstream words(render.out.substr(from, to - from));
    // Words are split at white space, so punctuation attached to a name stays with it and takes
    // part in the comparison.
    std::vector<std::string> names{std::istream_iterator<std::string>(words), {}};
    // An empty list or a single word counts as sorted, so the number of names is checked first.
    EXPECT_GT(names.size(), 3u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << render.out.substr(from, to - from);
  }
}

}  // namespace
