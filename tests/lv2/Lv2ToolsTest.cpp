// The installed bundle as Debian's LV2 tools see it: lv2info describes the
// plug-in and its ports, and lv2apply renders a generated file exactly as
// the VST 2.x build renders the same signal. LV2_PATH holds only the staging
// folder the bundle was installed into.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/lv2/Lv2TestSupport.h"
#include "tests/support/ChildProcess.h"

using namespace twtest::lv2;

namespace {

// Standard output and error together, as a user sees them.
twtest::ChildResult runProgram(const std::vector<std::string>& args) {
  return twtest::runChild(args, twtest::ChildErrors::MergedIntoOut);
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
    const char* defaultValue;  // null for audio ports
  };
  const PortInfo ports[] = {
      {0, "AudioPort", "InputPort", "in_l", "Left in", nullptr},
      {1, "AudioPort", "InputPort", "in_r", "Right in", nullptr},
      {2, "AudioPort", "OutputPort", "out_l", "Left out", nullptr},
      {3, "AudioPort", "OutputPort", "out_r", "Right out", nullptr},
      {4, "ControlPort", "InputPort", "sens", "Sens", "0\\.500000"},
      {5, "ControlPort", "InputPort", "outvol", "OutVol", "0\\.900000"},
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
    if (p.defaultValue) {
      EXPECT_TRUE(hasLine(s, "Minimum:\\s+0\\.000000")) << s;
      EXPECT_TRUE(hasLine(s, "Maximum:\\s+1\\.000000")) << s;
      EXPECT_TRUE(hasLine(s, std::string("Default:\\s+") + p.defaultValue)) << s;
    }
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
  };
  const Case cases[] = {
      {"defaults", std::nullopt, nullptr, nullptr},
      {"no offset, unity gain", Controls{0.0f, 1.0f}, "0", "1"},
      {"offset and attenuation", Controls{0.8f, 0.3f}, "0.8", "0.3"},
      {"beyond the ranges", Controls{1.5f, 2.0f}, "1.5", "2"},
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
    if (c.controls) controls.push_back(*c.controls);
    EXPECT_TRUE(sameBits(renderVst(input, kRate, {1}, controls), out->samples));
  }
}
