// The command line as people use it: batches that go on past a bad file,
// what every output says about full scale, the coders' quality settings,
// the rates an encoder takes, and the answers to common slips.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/ProgramTest.h"

namespace {

namespace fs = std::filesystem;
using RunResult = twtest::ChildResult;

using twtest::slurp;

size_t lineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Stereo: a chord whose level rises from quiet to `peak`, with a little
// noise, and a tone at the loudest kernel's resonance (2155 Hz at 44.1 kHz,
// moving with the rate): at 0.9 it takes the output beyond full scale.
void writeChord(const fs::path& path, int rate, int frames, double peak = 0.9,
                int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
  SF_INFO info{};
  info.format = format;
  info.channels = 2;
  info.samplerate = rate;
  std::vector<float> samples;
  uint32_t noise = 99u;
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double level = peak * std::min(1.0, 0.05 + 2.0 * i / frames);
    double x = 0.5 * std::sin(2.0 * M_PI * 2155.0 * rate / 44100.0 * t);
    for (double f : {220.0, 277.2, 329.6}) x += std::sin(2.0 * M_PI * f * t) / 6.0;
    for (int c = 0; c < 2; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double n = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * 0.02;
      samples.push_back(static_cast<float>(level * (c ? 0.8 * x + n : x - n)));
    }
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
  sf_close(file);
}

std::vector<float> readSamples(const fs::path& path, int* rate = nullptr) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path;
  if (!file) return {};
  std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  if (rate) *rate = info.samplerate;
  return samples;
}

class Usability : public twtest::ProgramTest {
 protected:
  Usability() : ProgramTest("tw-usability") {}
};

// ---- batches ----

TEST_F(Usability, KeepGoingRendersEveryFileThatCanBeAndNamesTheOthers) {
  writeChord(path("a.wav"), 44100, 6000, 0.2);
  writeChord(path("b.wav"), 44100, 6000, 0.2);
  std::ofstream(path("broken.wav")) << "not audio at all\n";
  fs::create_directory(root / "out");
  fs::create_directory(root / "one");
  const std::vector<std::string> batch = {"render",      path("a.wav"), path("broken.wav"),
                                          path("b.wav"), "-o",          path("out")};

  // By default one bad file refuses the whole batch, and says how to go on.
  const RunResult refused = run(batch);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(lineCount(refused.err), 1u) << refused.err;
  EXPECT_NE(refused.err.find("broken.wav"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--keep-going"), std::string::npos) << refused.err;
  EXPECT_TRUE(fs::is_empty(root / "out"));

  // Several bad files: every problem of every input is named, problems
  // found by name (a missing file) and by content alike, and still nothing
  // is rendered.
  writeChord(path("short.wav"), 44100, 6000, 0.2);
  fs::resize_file(root / "short.wav", fs::file_size(root / "short.wav") - 1000);
  const RunResult several = run({"render", path("a.wav"), path("broken.wav"), path("gone.wav"),
                                 path("short.wav"), "-o", path("out")});
  EXPECT_EQ(several.status, 1);
  EXPECT_EQ(lineCount(several.err), 4u) << several.err;
  for (const char* name : {"broken.wav", "gone.wav", "short.wav"}) {
    EXPECT_NE(several.err.find(name), std::string::npos) << name << ": " << several.err;
  }
  EXPECT_NE(several.err.find("3 of 4 inputs cannot be rendered; nothing was rendered"),
            std::string::npos)
      << several.err;
  EXPECT_TRUE(fs::is_empty(root / "out"));

  std::vector<std::string> going = batch;
  going.push_back("--keep-going");
  const RunResult r = run(going);
  EXPECT_EQ(r.status, 1);
  // One line per failure, naming the file; the others rendered as a run of
  // their own renders them.
  EXPECT_EQ(lineCount(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("tarnwhistle: error: input " + path("broken.wav")), std::string::npos)
      << r.err;
  ASSERT_EQ(run({"render", path("a.wav"), "-o", path("one/a.wav")}).status, 0);
  EXPECT_EQ(slurp(root / "out" / "a.wav"), slurp(root / "one" / "a.wav"));
  EXPECT_TRUE(fs::exists(root / "out" / "b.wav"));
  EXPECT_FALSE(fs::exists(root / "out" / "broken.wav"));
  EXPECT_NE(r.out.find("2 files written, 1 failed, 0 clipped\n"), std::string::npos) << r.out;

  // Nothing failed: status 0; the summary counts the files that clipped.
  fs::remove_all(root / "out");
  fs::create_directory(root / "out");
  writeChord(path("loud.wav"), 44100, 6000, 0.9, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const RunResult all = run({"render", path("a.wav"), path("loud.wav"), "-o", path("out"),
                             "--keep-going", "--outvol", "1"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("2 files written, 0 failed, 1 clipped\n"), std::string::npos) << all.out;
}

// ---- levels ----

// The number after `key` in text, or NaN.
double numberAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return NAN;
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

TEST_F(Usability, EveryOutputGivesItsPeakAndTheOutVolThatKeepsItUnderFullScale) {
  writeChord(path("in.wav"), 96000, 20000, 0.9);
  // Float keeps what lies beyond full scale; the 16-bit and FLAC outputs of
  // the same render clip exactly those samples.
  ASSERT_EQ(run({"render", path("in.wav"), "-o", path("float.wav"), "--outvol", "1"}).status, 0);
  const std::vector<float> wet = readSamples(path("float.wav"));
  const auto over = std::count_if(wet.begin(), wet.end(), [](float y) { return std::fabs(y) > 1; });
  float peak = 0.0f;
  for (float y : wet) peak = std::max(peak, std::fabs(y));
  ASSERT_GT(over, 100);
  char peakText[32];
  std::snprintf(peakText, sizeof peakText, "peak %+.1f dBFS", 20.0 * std::log10(peak));

  const struct {
    const char* output;
    const char* format;
    const char* what;
  } cases[] = {
      {"float.wav", "float", "samples beyond full scale, kept as they are"},
      {"pcm16.wav", "pcm16", "samples clipped at full scale"},
      {"out.flac", "flac", "samples clipped at full scale"},
  };
  double advisedDb = NAN;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const RunResult r = run(
        {"render", path("in.wav"), "-o", path(c.output), "--outvol", "1", "--format", c.format});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string count =
        std::to_string(over) + " of " + std::to_string(wet.size()) + " " + c.what;
    EXPECT_NE(r.err.find(count), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(peakText), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(std::string(peakText) + ", " + std::to_string(over) +
                         " samples beyond full scale"),
              std::string::npos)
        << r.out;
    const double db = numberAfter(r.err, "--outvol-db=");
    ASSERT_TRUE(std::isfinite(db)) << r.err;
    if (std::isnan(advisedDb)) advisedDb = db;
    EXPECT_EQ(db, advisedDb);
  }
  // Clipped output stays within full scale.
  for (float y : readSamples(path("pcm16.wav"))) ASSERT_LE(std::fabs(y), 1.0f);

  // The advice keeps every sample under full scale and costs at most
  // 0.2 dB of level.
  char advice[48];
  std::snprintf(advice, sizeof advice, "--outvol-db=%.1f", advisedDb);
  const RunResult under = run({"render", path("in.wav"), "-o", path("under.wav"), advice});
  ASSERT_EQ(under.status, 0) << under.err;
  EXPECT_EQ(under.err, "");
  EXPECT_NE(under.out.find("none beyond full scale"), std::string::npos) << under.out;
  float underPeak = 0.0f;
  for (float y : readSamples(path("under.wav"))) underPeak = std::max(underPeak, std::fabs(y));
  EXPECT_LE(underPeak, 1.0f);
  EXPECT_GT(underPeak, std::pow(10.0f, -0.2f / 20.0f));
}

float peakOf(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (float y : samples) peak = std::max(peak, std::fabs(y));
  return peak;
}

// --fit renders each file twice and lowers OutVol until the peak lies at
// the ceiling; it never raises OutVol, and says so when no OutVol would
// need lowering.
TEST_F(Usability, FitLowersOutVolToTheCeilingAndNeverRaisesIt) {
  writeChord(path("loud.wav"), 44100, 20000, 0.9);
  writeChord(path("quiet.wav"), 44100, 20000, 0.05);
  const struct {
    const char* input;
    std::vector<std::string> options;
    double ceilingDb;    // the peak lands within 0.05 dB under it
    const char* said;    // in the file's --fit line
    const char* sameAs;  // the OutVol option of a plain render it equals; null: lowered
  } cases[] = {
      {"loud.wav", {"--fit"}, -1.0, "OutVol lowered from 0.9 (-0.9 dB) to ", nullptr},
      {"loud.wav", {"--fit=-0.3", "--outvol-db=-2"}, -0.3, "OutVol lowered from 0.794328", nullptr},
      {"loud.wav",
       {"--fit=-6.5", "--outvol", "1"},
       -6.5,
       "OutVol lowered from 1 (0.0 dB)",
       nullptr},
      {"quiet.wav", {"--fit"}, NAN, "kept; peak", "--outvol=0.9"},
      {"quiet.wav", {"--fit", "--outvol", "0.5"}, NAN, "OutVol 0.5 (-6.0 dB) kept", "--outvol=0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.options.front());
    std::vector<std::string> args = {"render",        path(c.input), "-o",
                                     path("fit.wav"), "--format",    "float"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(path("fit.wav") + ": --fit "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    const float peak = peakOf(readSamples(path("fit.wav")));
    if (!c.sameAs) {
      EXPECT_LE(peak, std::pow(10.0, c.ceilingDb / 20.0));
      EXPECT_GT(peak, std::pow(10.0, (c.ceilingDb - 0.05) / 20.0));
      continue;
    }
    // Under the ceiling already: the very samples of a render without --fit.
    const RunResult plain = run(
        {"render", path(c.input), "-o", path("plain.wav"), "--format", "float", c.sameAs, "-q"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(slurp(path("fit.wav")), slurp(path("plain.wav")));
    EXPECT_NE(r.out.find("even at OutVol 0 dB it would be"), std::string::npos) << r.out;
  }

  // A batch: each file fitted on its own, on two threads, past a bad file.
  std::ofstream(path("broken.wav")) << "not audio\n";
  fs::create_directory(root / "out");
  const RunResult batch =
      run({"render", path("loud.wav"), path("broken.wav"), path("quiet.wav"), "-o", path("out"),
           "--fit", "-j", "2", "--keep-going", "--format", "float"});
  EXPECT_EQ(batch.status, 1);
  EXPECT_NE(batch.err.find("broken.wav"), std::string::npos) << batch.err;
  EXPECT_NE(batch.out.find(path("out/loud.wav") + ": --fit -1 dBFS: OutVol lowered"),
            std::string::npos)
      << batch.out;
  EXPECT_NE(batch.out.find(path("out/quiet.wav") + ": --fit -1 dBFS: OutVol 0.9 (-0.9 dB) kept"),
            std::string::npos)
      << batch.out;
  EXPECT_LE(peakOf(readSamples(root / "out" / "loud.wav")), std::pow(10.0, -1.0 / 20.0));

  // Standard input can be read only once; a ceiling above full scale is a
  // mistake in the command line.
  const RunResult piped = twtest::runChild(
      {TW_CLI_PATH, "render", "-", "-o", path("p.wav"), "--fit"},
      {.stdinFile = root / "loud.wav", .stdinThroughPipe = true, .onTarget = true});
  EXPECT_EQ(piped.status, 1);
  EXPECT_NE(piped.err.find("--fit reads each input twice"), std::string::npos) << piped.err;
  EXPECT_FALSE(fs::exists(path("p.wav")));
  const RunResult above = run({"render", path("loud.wav"), "-o", path("x.wav"), "--fit=0.5"});
  EXPECT_EQ(above.status, 2);
  EXPECT_FALSE(fs::exists(path("x.wav")));
}

// ---- lossy and compressed outputs ----

TEST_F(Usability, QualityAndCompressionReachTheCoders) {
  writeChord(path("in.wav"), 48000, 48000, 0.3);
  const struct {
    const char* output;
    const char* option;
  } cases[] = {
      {"q.mp3", "--quality"},
      {"q.ogg", "--quality"},
      {"q.opus", "--quality"},
      {"c.flac", "--compression"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    uintmax_t size[2] = {};
    for (int level = 0; level < 2; ++level) {
      const std::string out = path(std::to_string(level) + c.output);
      const RunResult r =
          run({"render", path("in.wav"), "-o", out, c.option, level ? "1" : "0", "-q"});
      ASSERT_EQ(r.status, 0) << r.err;
      size[level] = fs::file_size(out);
    }
    // Better quality takes more bytes; more compression fewer, of the same
    // samples.
    if (std::string(c.option) == "--quality") {
      EXPECT_GT(size[1], size[0] * 3 / 2);
    } else {
      EXPECT_LT(size[1], size[0]);
      EXPECT_EQ(readSamples(path("0c.flac")), readSamples(path("1c.flac")));
    }
  }
  // --compression 1 is the encoder's default level, not its slow top
  // levels; halfway lies between 0 and 1.
  ASSERT_EQ(run({"render", path("in.wav"), "-o", path("default.flac"), "-q"}).status, 0);
  ASSERT_EQ(
      run({"render", path("in.wav"), "-o", path("half.flac"), "--compression", "0.5", "-q"}).status,
      0);
  EXPECT_EQ(slurp(path("default.flac")), slurp(path("1c.flac")));
  EXPECT_NE(slurp(path("half.flac")), slurp(path("1c.flac")));
  EXPECT_NE(slurp(path("half.flac")), slurp(path("0c.flac")));

  // An option the output's coder does not take, or a value out of range,
  // is a mistake in the command line.
  const std::vector<std::vector<std::string>> mistakes = {
      {"render", path("in.wav"), "-o", path("x.wav"), "--quality", "0.5"},
      {"render", path("in.wav"), "-o", path("x.flac"), "--quality", "0.5"},
      {"render", path("in.wav"), "-o", path("x.mp3"), "--compression", "0.5"},
      {"render", path("in.wav"), "-o", path("x.ogg"), "--quality", "2"},
  };
  for (const auto& args : mistakes) {
    SCOPED_TRACE(args[3] + " " + args[4] + " " + args[5]);
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    EXPECT_FALSE(fs::exists(args[3]));
  }

  const RunResult help = run({"render", "--help"});
  for (const char* word : {"--quality", "--compression", "--keep-going", "--steps-csv"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

TEST_F(Usability, ARateAnEncoderRefusesListsTheRatesItTakes) {
  const struct {
    int rate;
    const char* output;
    const char* rates;
    const char* convert;
  } cases[] = {
      {96000, "x.mp3", "8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 Hz",
       "-r 48000"},
      {88200, "x.mp3", "44100, 48000 Hz", "-r 44100"},
      {44100, "x.opus", "8000, 12000, 16000, 24000, 48000 Hz", "-r 48000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + c.output);
    writeChord(path("in.wav"), c.rate, 2000, 0.3);
    const RunResult r = run({"render", path("in.wav"), "-o", path(c.output)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(c.rates), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("convert the input first, e.g. sox in.wav ") + c.convert),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(path(c.output)));
  }
}

// ---- habits ----

TEST_F(Usability, CommonSlipsGetAnAnswer) {
  writeChord(path("in.wav"), 44100, 3000, 0.3);

  // Two names without -o: the second was meant as the output.
  const RunResult noO = run({"render", path("in.wav"), path("out.wav")});
  EXPECT_EQ(noO.status, 2);
  EXPECT_NE(noO.err.find("did you mean -o " + path("out.wav") + "?"), std::string::npos) << noO.err;
  EXPECT_NE(noO.err.find("tarnwhistle render --help"), std::string::npos) << noO.err;
  EXPECT_FALSE(fs::exists(path("out.wav")));

  // A picture with an extension of no image is a usage mistake, as an
  // audio output's is; nothing is written.
  const std::vector<std::vector<std::string>> pictures = {
      {"response", "-o", path("r.gif")},
      {"response", "--level-map", path("m.jpg")},
      {"render", path("in.wav"), "-o", path("o.wav"), "--steps-plot", path("s.gif")},
      {"render", path("in.wav"), "-o", path("o.xyz")},
  };
  for (const auto& args : pictures) {
    SCOPED_TRACE(args.back());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
  }
  EXPECT_FALSE(fs::exists(path("o.wav")));

  // demo -q: the files, and not a word.
  const RunResult quiet = run({"demo", path("demo"), "-q"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  // (A sanitizer build may add its own report to standard error.)
  EXPECT_EQ(quiet.err.find("tarnwhistle"), std::string::npos) << quiet.err;
  EXPECT_TRUE(fs::exists(root / "demo" / "demo-processed.wav"));
}

// render's step CSV is --steps-csv (response --steps is a list of steps);
// the old spelling still works, with a note.
TEST_F(Usability, StepsCsvHasItsOwnNameAndTheOldOneStillWorks) {
  writeChord(path("in.wav"), 44100, 3000, 0.3);
  const RunResult now =
      run({"render", path("in.wav"), "-o", path("a.wav"), "--steps-csv", path("new.csv"), "-q"});
  ASSERT_EQ(now.status, 0) << now.err;
  EXPECT_EQ(now.err, "");
  const RunResult old =
      run({"render", path("in.wav"), "-o", path("b.wav"), "--steps", path("old.csv"), "-q"});
  ASSERT_EQ(old.status, 0) << old.err;
  EXPECT_NE(old.err.find("tarnwhistle: note: render --steps FILE is now --steps-csv FILE"),
            std::string::npos)
      << old.err;
  EXPECT_FALSE(slurp(path("new.csv")).empty());
  EXPECT_EQ(slurp(path("new.csv")), slurp(path("old.csv")));

  const RunResult both = run({"render", path("in.wav"), "-o", path("c.wav"), "--steps",
                              path("x.csv"), "--steps-csv", path("y.csv")});
  EXPECT_EQ(both.status, 2);
  EXPECT_FALSE(fs::exists(path("x.csv")) || fs::exists(path("y.csv")));

  const RunResult list = run({"response", "--steps", "0,64", "-o", path("r.csv"), "-q"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(slurp(path("r.csv")).substr(0, 35), "frequency_hz,step_0_db,step_64_db\n2");
}

}  // namespace
