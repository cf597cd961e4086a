// The installed bundle as Debian's LV2 tools see it: lv2info describes the
// plug-in and its ports, and lv2apply and GStreamer's LV2 element render a
// generated file exactly as the VST 2.x build renders the same signal.
// LV2_PATH holds only the staging folder the bundle was installed into.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/lv2/Lv2TestSupport.h"
#include "tests/support/ChildProcess.h"

using namespace twtest::lv2;

namespace {

// Standard output and error together, as a user sees them (through the
// emulator in a cross build).
twtest::ChildResult runProgram(const std::vector<std::string>& args) {
  return twtest::runChild(args, {.errors = twtest::ChildErrors::MergedIntoOut, .onTarget = true});
}

std::string scratchFile(const std::string& name) {
  return std::string(TW_LV2_SCRATCH_DIR) + "/" + name;
}

bool writeWav(const std::string& path, const Stereo& s, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  std::vector<float> frames(2 * s.frames());
  for (int32_t i = 0; i < s.frames(); ++i) {
    frames[2 * i] = s.left[i];
    frames[2 * i + 1] = s.right[i];
  }
  const sf_count_t written = sf_writef_float(file, frames.data(), s.frames());
  return sf_close(file) == 0 && written == static_cast<sf_count_t>(s.frames());
}

// Raw 32-bit float little-endian, the channels interleaved.
bool writeRaw(const std::string& path, const Stereo& s) {
  std::vector<float> frames(2 * s.frames());
  for (size_t i = 0; i < s.left.size(); ++i) {
    frames[2 * i] = s.left[i];
    frames[2 * i + 1] = s.right[i];
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const size_t written = std::fwrite(frames.data(), sizeof(float), frames.size(), file);
  return std::fclose(file) == 0 && written == frames.size();
}

std::optional<Stereo> readRaw(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  Stereo s;
  float frame[2];
  while (std::fread(frame, sizeof(float), 2, file) == 2) {
    s.left.push_back(frame[0]);
    s.right.push_back(frame[1]);
  }
  const bool clean = std::feof(file) && !std::ferror(file);
  std::fclose(file);
  if (!clean) return std::nullopt;
  return s;
}

struct WavFile {
  SF_INFO info{};
  Stereo samples;
};

std::optional<WavFile> readWav(const std::string& path) {
  WavFile wav;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
  if (!file) return std::nullopt;
  if (wav.info.channels == 2) {
    std::vector<float> frames(2 * wav.info.frames);
    const sf_count_t read = sf_readf_float(file, frames.data(), wav.info.frames);
    for (sf_count_t i = 0; i < read; ++i) {
      wav.samples.left.push_back(frames[2 * i]);
      wav.samples.right.push_back(frames[2 * i + 1]);
    }
  }
  sf_close(file);
  return wav;
}

// The lines of lv2info's output below each "Port N:" heading.
std::map<int, std::string> portSections(const std::string& text) {
  std::map<int, std::string> sections;
  const std::regex heading(R"(\n\s*Port (\d+):\n)");
  std::vector<std::pair<int, size_t>> starts;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), heading);
       it != std::sregex_iterator(); ++it) {
    starts.emplace_back(std::stoi((*it)[1]), it->position() + it->length());
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1].second : text.size();
    sections[starts[k].first] = text.substr(starts[k].second, end - starts[k].second);
  }
  return sections;
}

bool hasLine(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex("(^|\n)\\s*" + pattern + "\\s*(\n|$)"));
}

}  // namespace

TEST(Lv2Tools, Lv2infoDescribesTheInstalledPlugin) {
  const twtest::ChildResult info = runProgram({TW_LV2INFO, TW_LV2_URI});
  ASSERT_EQ(info.status, 0) << info.out;
  const std::string& text = info.out;
  EXPECT_TRUE(hasLine(text, "Name:\\s+Tarnwhistle")) << text;
  EXPECT_TRUE(hasLine(text, "Author:\\s+Tarnwhistle Audio")) << text;
  EXPECT_TRUE(hasLine(text, "Has latency:\\s+no")) << text;
  EXPECT_TRUE(hasLine(text, "Binary:\\s+file://" TW_LV2_STAGED_BUNDLE "/Tarnwhistle\\.so")) << text;
  EXPECT_TRUE(hasLine(text, "Optional Features:\\s+http://lv2plug\\.in/ns/lv2core#hardRTCapable"))
      << text;
  EXPECT_FALSE(hasLine(text, "Required Features:.*")) << text;

  struct PortInfo {
    int index;
    const char* kind;
    const char* direction;
    const char* symbol;
    const char* name;
    const char* defaultValue;  // input controls only
    const char* minimum;       // control ports only
    const char* maximum;
    const char* group = nullptr;  // audio ports: the stereo group and the channel in it
    const char* designation = nullptr;
    bool integer = false;
    // The labelled values, "value = \"label\"", as lv2info prints them.
    std::vector<std::string> scalePoints = {};
  };
  const PortInfo ports[] = {
      {0, "AudioPort", "InputPort", "in_l", "Left in", nullptr, nullptr, nullptr, "in", "left"},
      {1, "AudioPort", "InputPort", "in_r", "Right in", nullptr, nullptr, nullptr, "in", "right"},
      {2, "AudioPort", "OutputPort", "out_l", "Left out", nullptr, nullptr, nullptr, "out", "left"},
      {3, "AudioPort", "OutputPort", "out_r", "Right out", nullptr, nullptr, nullptr, "out",
       "right"},
      {4, "ControlPort", "InputPort", "sens", "Sens", "0\\.500000", "0\\.000000", "1\\.000000"},
      // The gain stays linear (sessions hold it); the levels hosts label
      // are in decibels, 10^(dB / 20) as a float.
      {5,
       "ControlPort",
       "InputPort",
       "outvol",
       "OutVol",
       "0\\.900000",
       "0\\.000000",
       "1\\.000000",
       nullptr,
       nullptr,
       false,
       {R"(0\.0 = "-oo dB")", R"(0\.25118864 = "-12 dB")", R"(0\.5011872 = "-6 dB")",
        R"(1\.0 = "0 dB")"}},
      // The meters, appended: sessions saved before them keep their ports.
      {6, "ControlPort", "OutputPort", "level", "Level", nullptr, "-120\\.000000", "0\\.000000"},
      {7, "ControlPort", "OutputPort", "step", "Step", nullptr, "0\\.000000", "127\\.000000",
       nullptr, nullptr, true},
      {8, "ControlPort", "OutputPort", "step_low", "Step lo", nullptr, "0\\.000000", "127\\.000000",
       nullptr, nullptr, true},
      {9, "ControlPort", "OutputPort", "step_high", "Step hi", nullptr, "0\\.000000",
       "127\\.000000", nullptr, nullptr, true},
      {10, "ControlPort", "OutputPort", "in_peak", "In peak", nullptr, "-120\\.000000",
       "12\\.000000"},
      {11, "ControlPort", "OutputPort", "out_peak", "Out peak", nullptr, "-120\\.000000",
       "12\\.000000"},
  };
  const std::map<int, std::string> sections = portSections(text);
  EXPECT_EQ(sections.size(), std::size(ports)) << text;
  for (const PortInfo& p : ports) {
    SCOPED_TRACE(p.symbol);
    ASSERT_EQ(sections.count(p.index), 1u) << text;
    const std::string& s = sections.at(p.index);
    const std::string core = "http://lv2plug\\.in/ns/lv2core#";
    EXPECT_TRUE(hasLine(s, "(Type:)?\\s*" + core + p.kind)) << s;
    EXPECT_TRUE(hasLine(s, "(Type:)?\\s*" + core + p.direction)) << s;
    EXPECT_TRUE(hasLine(s, std::string("Symbol:\\s+") + p.symbol)) << s;
    EXPECT_TRUE(hasLine(s, std::string("Name:\\s+") + p.name)) << s;
    if (p.group) {
      EXPECT_TRUE(hasLine(s, std::string("Group:\\s+urn:tarnwhistle:level-convolver#") + p.group))
          << s;
      EXPECT_TRUE(hasLine(
          s,
          std::string("Designation:\\s+http://lv2plug\\.in/ns/ext/port-groups#") + p.designation))
          << s;
    }
    if (p.minimum) {
      EXPECT_TRUE(hasLine(s, std::string("Minimum:\\s+") + p.minimum)) << s;
      EXPECT_TRUE(hasLine(s, std::string("Maximum:\\s+") + p.maximum)) << s;
    }
    EXPECT_EQ(hasLine(s, "Scale Points:"), !p.scalePoints.empty()) << s;
    for (const std::string& point : p.scalePoints) EXPECT_TRUE(hasLine(s, point)) << s;
    if (p.defaultValue) {
      EXPECT_TRUE(hasLine(s, std::string("Default:\\s+") + p.defaultValue)) << s;
    }
    EXPECT_EQ(hasLine(s, "(Properties:)?\\s*" + core + "integer"), p.integer) << s;
  }
}

TEST(Lv2Tools, Lv2applyRendersLikeTheVstBuild) {
  constexpr int kRate = 48000;
  const Stereo input = testSignal(24000, kRate);
  const std::string inPath = scratchFile("lv2apply-in.wav");
  ASSERT_TRUE(writeWav(inPath, input, kRate));

  struct Case {
    const char* name;
    std::optional<Controls> controls;  // none: lv2apply uses the ports' defaults
    const char* sens;
    const char* outVol;
    std::optional<Controls> held;  // the values the effect uses, when not those given
  };
  const Case cases[] = {
      {"defaults", std::nullopt, nullptr, nullptr, std::nullopt},
      {"no offset, unity gain", Controls{0.0f, 1.0f}, "0", "1", std::nullopt},
      {"offset and attenuation", Controls{0.8f, 0.3f}, "0.8", "0.3", std::nullopt},
      // The ports' range is 0..1: values beyond it hold as its ends.
      {"beyond the ranges", Controls{1.5f, 2.0f}, "1.5", "2", Controls{1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outPath = scratchFile(std::string("lv2apply-") + c.name + ".wav");
    std::remove(outPath.c_str());
    std::vector<std::string> args = {TW_LV2APPLY, "-i", inPath, "-o", outPath};
    if (c.controls) {
      args.insert(args.end(), {"-c", "sens", c.sens, "-c", "outvol", c.outVol});
    }
    args.push_back(TW_LV2_URI);
    const twtest::ChildResult applied = runProgram(args);
    ASSERT_EQ(applied.status, 0) << applied.out;

    const std::optional<WavFile> out = readWav(outPath);
    ASSERT_TRUE(out) << sf_strerror(nullptr);
    EXPECT_EQ(out->info.channels, 2);
    EXPECT_EQ(out->info.samplerate, kRate);
    EXPECT_EQ(out->info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // lv2apply runs the plug-in one frame at a time; with constant controls
    // block boundaries do not change the output, but the reference keeps
    // them the same anyway.
    std::vector<Controls> controls;
    if (c.controls) controls.push_back(c.held ? *c.held : *c.controls);
    EXPECT_TRUE(sameBits(renderVst(input, kRate, {1}, controls), out->samples));
  }
}

// In a cross build only Debian's tools of the build machine are there: its
// gst-launch-1.0 cannot load the target's bundle, and GStreamer's arm64
// packages cannot be installed beside the amd64 ones, so the case is
// compiled into native builds only (TW_GST_LAUNCH set).
#ifdef TW_GST_LAUNCH
// GStreamer's LV2 element wraps a plug-in as one audio filter only when its
// audio ports form one input and one output group; the element is named
// after the URI. Raw float files keep every bit on both sides.
TEST(Lv2Tools, GstreamerRendersLikeTheVstBuild) {
  ASSERT_STRNE(TW_GST_LAUNCH, "")
      << "gst-launch-1.0 not found: install gstreamer1.0-tools, gstreamer1.0-plugins-base and "
         "gstreamer1.0-plugins-bad "
         "(scripts/install-deps.sh test installs them)";
  constexpr int kRate = 48000;
  const Stereo input = testSignal(24000, kRate);
  const std::string inPath = scratchFile("gst-in.f32");
  ASSERT_TRUE(writeRaw(inPath, input));

  struct Case {
    const char* name;
    std::optional<Controls> controls;  // none: the element's defaults, from the ports
    std::vector<std::string> properties;
  };
  const Case cases[] = {
      {"defaults", std::nullopt, {}},
      {"offset and attenuation", Controls{0.8f, 0.3f}, {"sens=0.8", "outvol=0.3"}},
  };
  // A registry left from an earlier build could describe an older bundle.
  if (const char* registry = std::getenv("GST_REGISTRY")) std::remove(registry);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outPath = scratchFile(std::string("gst-") + c.name + ".f32");
    std::remove(outPath.c_str());
    std::vector<std::string> args = {TW_GST_LAUNCH,
                                     "-q",
                                     "filesrc",
                                     "location=" + inPath,
                                     "!",
                                     "rawaudioparse",
                                     "format=pcm",
                                     "pcm-format=f32le",
                                     "sample-rate=" + std::to_string(kRate),
                                     "num-channels=2",
                                     "interleaved=true",
                                     "!",
                                     "urn-tarnwhistle-level-convolver"};
    args.insert(args.end(), c.properties.begin(), c.properties.end());
    args.insert(args.end(), {"!", "filesink", "location=" + outPath});
    const twtest::ChildResult launched =
        twtest::runChild(args, {.errors = twtest::ChildErrors::MergedIntoOut});
    ASSERT_EQ(launched.status, 0) << launched.out;

    const std::optional<Stereo> out = readRaw(outPath);
    ASSERT_TRUE(out);
    // The element hands the plug-in buffers of the source's size; with
    // constant controls block boundaries do not change the output.
    std::vector<Controls> controls;
    if (c.controls) controls.push_back(*c.controls);
    EXPECT_TRUE(sameBits(renderVst(input, kRate, {512}, controls), *out));
  }
}
#endif  // TW_GST_LAUNCH
