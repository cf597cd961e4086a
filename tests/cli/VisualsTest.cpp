// What the program shows of the effect: the response command's numbers
// against the loaded plug-in's own impulse responses, the plots as images
// of the stated size, and the kernel step over time of `render --steps`
// against the reference follower.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef TW_CLI_PLOTS
#include <expat.h>
#include <png.h>
#endif

#include "tests/cli/ProgramTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ReferenceModel.h"
#include "tests/support/TestHost.h"
#include "tools/LevelMap.h"
#include "tools/Plot.h"
#include "tools/Response.h"
#include "tools/StepTrace.h"

namespace {

namespace fs = std::filesystem;

using RunResult = twtest::ChildResult;

using twtest::slurp;

// Starts in a fresh scratch folder that the base class makes before the test body and deletes
// after it, so file names may repeat from test to test. Within one test, files stay until the test
// ends: a loop that reuses a name such as r.csv overwrites the file of the round before.
class Visuals : public twtest::ProgramTest {
 protected:
  Visuals() : ProgramTest("tw-visuals") {}
};

// Splits on line ends and commas alone, so a quoted cell that holds a comma would fall apart. An
// empty cell at the end of a line is dropped: "a,b," gives two cells. A file that cannot be opened
// gives no rows, so callers assert the row count before they index.
std::vector<std::vector<std::string>> readCsv(const fs::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream text(slurp(path));
  for (std::string line; std::getline(text, line);) {
    std::vector<std::string> cells;
    std::istringstream cellText(line);
    for (std::string cell; std::getline(cellText, cell, ',');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// ---- response: the numbers ----

// The loaded plug-in's impulse response at kernel step s: a tiny impulse on
// both inputs lifts the envelope by about 1e-20 for one frame only, so with
// "Sens" at (s + 0.5) / 127 every frame runs at step s (1.0 gives 127), and
// with "OutVol" 1 the output is the impulse times the kernel.
std::vector<double> measuredKernel(int step, float rate) {
  constexpr float kImpulse = 1e-20f;
  twtest::Instance fx;
  EXPECT_TRUE(fx);
  if (!fx) return {};
  const float sens = step == 127 ? 1.0f : static_cast<float>((step + 0.5) / 127.0);
  fx->setParameter(fx.get(), 0, sens);
  fx->setParameter(fx.get(), 1, 1.0f);
  fx.dispatch(tw::vst2::effSetSampleRate, 0, 0, nullptr, rate);
  fx.dispatch(tw::vst2::effMainsChanged, 0, 1);
  constexpr int kFrames = 128;
  std::vector<float> inL(kFrames, 0.0f), inR(kFrames, 0.0f), outL(kFrames), outR(kFrames);
  inL[0] = inR[0] = kImpulse;
  float* in[2] = {inL.data(), inR.data()};
  float* out[2] = {outL.data(), outR.data()};
  fx->processReplacing(fx.get(), in, out, kFrames);
  std::vector<double> taps(100);
  for (int k = 0; k < kFrames; ++k) {
    EXPECT_EQ(outL[k], outR[k]) << k;
    if (k >= 100) {
      EXPECT_EQ(outL[k], 0.0f) << "a kernel has 100 taps";
    }
    if (k < 100) taps[k] = static_cast<double>(outL[k]) / kImpulse;
  }
  return taps;
}

// |H(f)| of an FIR, summed directly.
double magnitude(const std::vector<double>& taps, double f, double rate) {
  // Sums h[k] times e^(-jwk), the cosine part into re and the negative sine part into im. Working
  // directly rather than through an FFT allows any frequency, not just those of bins. At f = 0 the
  // result is the absolute sum of the taps.
  double re = 0.0, im = 0.0;
  const double w = 2.0 * 3.14159265358979323846 * f / rate;
  for (size_t k = 0; k < taps.size(); ++k) {
    re += taps[k] * std::cos(w * static_cast<double>(k));
    im -= taps[k] * std::sin(w * static_cast<double>(k));
  }
  return std::sqrt(re * re + im * im);
}

// Checks the command from outside: the CSV gains must match kernels measured by sending an impulse
// through the loaded plug-in at the same rate. The steps include both ends of the range, 0 and
// 127.
TEST_F(Visuals, ResponseCsvIsTheTransferFunctionOfThePluginsKernels) {
  const std::vector<int> steps = {0, 37, 64, 100, 127};
  for (double rate : {44100.0, 96000.0}) {
    SCOPED_TRACE(rate);
    const fs::path csv = root / "r.csv";
    const RunResult r = run({"response", "--rate", std::to_string(static_cast<int>(rate)),
                             "--steps", "0,37,64,100,127", "--points", "300", "-o", csv.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = readCsv(csv);
    // One header row and 300 points, so data rows are numbered 1 to 300, and the column of
    // steps[i] is i + 1, after the frequency.
    ASSERT_EQ(rows.size(), 301u);
    ASSERT_EQ(rows[0].size(), 1 + steps.size());
    EXPECT_EQ(rows[0][0], "frequency_hz");
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(rows[0][i + 1], "step_" + std::to_string(steps[i]) + "_db");
    }
    // 20 Hz to Nyquist, evenly spaced on a log axis.
    EXPECT_NEAR(std::stod(rows[1][0]), 20.0, 1e-3);
    EXPECT_NEAR(std::stod(rows[300][0]), rate / 2.0, 1e-3);
    // On a log axis neighbouring rows differ by a constant factor, here (rate / 2 / 20)^(1/299),
    // about 1.0237 at 44.1 kHz. The factor at the start is compared with the one in the middle;
    // linear spacing would give about 4.7 and 1.007 there.
    const double ratio = std::stod(rows[2][0]) / std::stod(rows[1][0]);
    EXPECT_NEAR(std::stod(rows[151][0]) / std::stod(rows[150][0]), ratio, 2e-5);

    for (size_t i = 0; i < steps.size(); ++i) {
      const std::vector<double> taps = measuredKernel(steps[i], static_cast<float>(rate));
      // Takes 14 rows, 1, 24, 47 and so on to 300, so the first and the last frequency are both
      // among them.
      for (size_t row = 1; row <= 300; row += 23) {
        const double f = std::stod(rows[row][0]);
        const double expected = magnitude(taps, f, rate);
        // The comparison is made in linear gain, not dB, because dB differences grow without limit
        // near a null of the response. The absolute 1e-6 covers such nulls, and the relative part
        // covers the rest: at gain 1 the two allow about 0.0001 dB.
        const double got = std::pow(10.0, std::stod(rows[row][i + 1]) / 20.0);
        EXPECT_NEAR(got, expected, 1e-6 + 1e-5 * expected)
            << "step " << steps[i] << " at " << f << " Hz";
      }
    }
  }
}

// The summary's peak of a step is the top of the plug-in's response, found
// here on a 1 Hz grid.
TEST_F(Visuals, ResponseSummaryNamesThePeakOfEachStep) {
  const double rate = 44100.0;
  const RunResult r =
      run({"response", "--rate", "44100", "--steps", "0,64,127", "-o", (root / "r.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (int step : {0, 64, 127}) {
    SCOPED_TRACE(step);
    char key[32];
    // The width of 3 pads the step as the summary does, "step   0" or "step  64", so a change of
    // the summary's layout must be made here too.
    std::snprintf(key, sizeof key, "step %3d: peak ", step);
    const size_t at = r.out.find(key);
    ASSERT_NE(at, std::string::npos) << r.out;
    double gainDb = 0.0, frequency = 0.0;
    // Both numbers must be read; a result below 2 means that the text after the key has another
    // form.
    ASSERT_EQ(
        std::sscanf(r.out.c_str() + at + std::strlen(key), "%lf dB at %lf Hz", &gainDb, &frequency),
        2)
        << r.out;
    const std::vector<double> taps = measuredKernel(step, static_cast<float>(rate));
    double best = 0.0, bestF = 0.0;
    // Searches from 10 Hz up to Nyquist, about 22000 evaluations for each step. The strict
    // comparison keeps the lowest frequency if two points are equally high.
    for (double f = 10.0; f <= rate / 2.0; f += 1.0) {
      const double m = magnitude(taps, f, rate);
      if (m > best) best = m, bestF = f;
    }
    // The tolerance is the spacing of the search grid, since the true top may lie between two of
    // its points.
    EXPECT_NEAR(frequency, bestF, 1.0);
    // Leaves room for a gain rounded to two decimals, which can be off by up to 0.005 dB.
    EXPECT_NEAR(gainDb, 20.0 * std::log10(best), 0.006);
  }
}

// A short stereo test file: noise bursts at three levels with silences.
void writeBursts(const fs::path& path, int channels, int rate, int frames) {
  // The level changes every 400 frames and repeats after 2400. Frame 1500 falls in the silence of
  // 1200 to 1599, so the full-scale sample stands alone; frames 2600 to 2699 replace part of the
  // second quiet burst. A file of 1000 frames reaches neither of these. With one channel, only the
  // unscaled signal is written.
  SF_INFO info{};
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  info.channels = channels;
  info.samplerate = rate;
  std::vector<float> samples;
  // A fixed seed and unsigned arithmetic that wraps make the same file on each call with the same
  // arguments.
  uint32_t noise = 777u;
  for (int i = 0; i < frames; ++i) {
    const int part = (i / 400) % 6;
    static constexpr double kLevels[] = {0.05, 0.0, 0.9, 0.0, 0.3, 0.0};
    for (int c = 0; c < channels; ++c) {
      // Advances for every sample, silent ones included, so the two channels carry different
      // noise. The upper 24 bits, divided by 2^23 and less 1, give a value from -1 up to just
      // below 1.
      noise = noise * 1664525u + 1013904223u;
      const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
      double x = kLevels[part] * white * (c == 1 ? 0.6 : 1.0);
      if (i == 1500 && c == 0) x = 1.0;    // full scale on one channel
      if (i >= 2600 && i < 2700) x = 0.5;  // a constant level
      samples.push_back(static_cast<float>(x));
    }
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // A failed ASSERT leaves this helper but not the test that called it, and needs a function that
  // returns void.
  ASSERT_NE(file, nullptr);
  // This call counts frames, not samples: for stereo it takes two floats for each frame counted.
  ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
  sf_close(file);
}

#ifdef TW_CLI_PLOTS
// ---- the plots ----

struct PngFacts {
  // Stays false unless the whole image was decoded; the other fields mean something only when it
  // is true.
  bool valid = false;
  uint32_t width = 0, height = 0;
  size_t colours = 0;         // distinct RGB values
  double inkShare = 0.0;      // share of pixels that are not the white background
  std::vector<uint32_t> rgb;  // row by row, 0xRRGGBB
  // Does no range check, so callers must keep x below width and y below height.
  uint32_t at(size_t x, size_t y) const { return rgb[y * width + x]; }
};

// Reports a failure through valid alone: a missing file, a wrong signature and a decoding error
// all return with it false, and the tests assert it before they look at pixels.
PngFacts readPng(const fs::path& path) {
  PngFacts facts;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return facts;
  unsigned char signature[8] = {};
  if (std::fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    std::fclose(file);
    return facts;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // These vectors are declared ahead of setjmp so that an error jump back to it does not leave a
  // scope in which they were created, which would skip their destructors.
  std::vector<png_bytep> rows;
  std::vector<std::vector<png_byte>> pixels;
  // With no error handler of its own, libpng reports an error by jumping back here, and the
  // condition is then true. A new PngFacts is returned because facts may have been changed since
  // setjmp and its contents cannot be relied on.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return PngFacts{};
  }
  png_init_io(png, file);
  // The 8 signature bytes have already been read from the file. Without this call libpng would
  // look for them again and reject the image.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  facts.width = png_get_image_width(png, info);
  facts.height = png_get_image_height(png, info);
  // Whatever the stored form, read 8-bit RGB.
  png_set_expand(png);
  // Together with the expansion before it, these conversions bring palette, grey, 16-bit and
  // transparent images to three bytes a pixel, which the loop over the pixels below depends on.
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  // Brings the info up to date with the conversions asked for above. The row size is read after
  // it, and is then 3 bytes times the width, for example 2400 for 800 pixels.
  png_read_update_info(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  pixels.assign(facts.height, std::vector<png_byte>(stride));
  // The pointers are taken once all rows are allocated, so nothing moves the bytes they point to
  // before the image is read.
  for (auto& row : pixels) rows.push_back(row.data());
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);

  std::set<uint32_t> colours;
  size_t ink = 0;
  for (const auto& row : pixels) {
    for (size_t x = 0; x + 2 < row.size(); x += 3) {
      const uint32_t rgb = (uint32_t{row[x]} << 16) | (uint32_t{row[x + 1]} << 8) | row[x + 2];
      colours.insert(rgb);
      facts.rgb.push_back(rgb);
      // Only exact white counts as paper; a nearly white pixel from antialiasing is ink.
      if (rgb != 0xffffff) ++ink;
    }
  }
  facts.valid = true;
  facts.colours = colours.size();
  facts.inkShare = static_cast<double>(ink) / (static_cast<double>(facts.width) * facts.height);
  return facts;
}

// Filled in by the parser's callback as it meets elements, so after a parse that fails halfway
// some fields may be set while valid is false.
struct SvgFacts {
  bool valid = false;
  std::string root, width, height, viewBox;
  size_t paths = 0;  // <path> elements: the curves, the frame and the glyphs
};

// The parser is namespace-aware with a space as separator, so element names arrive as the
// namespace URI, a space and the local name. Matching that form tells an SVG path from an element
// of the same name elsewhere.
SvgFacts readSvg(const fs::path& path) {
  SvgFacts facts;
  const std::string text = slurp(path);
  XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
  XML_SetUserData(parser, &facts);
  // The handler is a plain function pointer to expat, so the lambda can capture nothing and gets
  // the result through the user data.
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** attrs) {
    auto* f = static_cast<SvgFacts*>(data);
    const std::string element = name;
    const std::string svg = "http://www.w3.org/2000/svg ";
    // The first element to start is the root, and root is empty only until then, so sizes on
    // nested elements are ignored. Attributes come as name and value in turn, ended by a null,
    // hence the step of 2.
    if (f->root.empty()) {
      f->root = element;
      for (int i = 0; attrs[i]; i += 2) {
        const std::string key = attrs[i];
        if (key == "width") f->width = attrs[i + 1];
        if (key == "height") f->height = attrs[i + 1];
        if (key == "viewBox") f->viewBox = attrs[i + 1];
      }
    }
    if (element == svg + "path") ++f->paths;
  });
  // The final 1 says that no more text follows, so a document cut off in the middle counts as an
  // error. An empty file is ruled out first.
  facts.valid = !text.empty() &&
                XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return facts;
}

void expectPng(const fs::path& path, uint32_t width, uint32_t height) {
  SCOPED_TRACE(path.string());
  const PngFacts png = readPng(path);
  ASSERT_TRUE(png.valid);
  EXPECT_EQ(png.width, width);
  EXPECT_EQ(png.height, height);
  // Axes, text and coloured curves on white: many colours, some ink, mostly paper.
  EXPECT_GT(png.colours, 20u);
  // For 800 by 500 pixels the two bounds mean more than 8000 and fewer than 200000 pixels that are
  // not white, which rules out both a blank page and a filled one.
  EXPECT_GT(png.inkShare, 0.02);
  EXPECT_LT(png.inkShare, 0.5);
}

// Takes sizes in the same numbers as the command line: 800 by 500 must appear as "800pt", "500pt"
// and the view box "0 0 800 500".
void expectSvg(const fs::path& path, int width, int height) {
  SCOPED_TRACE(path.string());
  const SvgFacts svg = readSvg(path);
  ASSERT_TRUE(svg.valid);
  EXPECT_EQ(svg.root, "http://www.w3.org/2000/svg svg");
  EXPECT_EQ(svg.width, std::to_string(width) + "pt");
  EXPECT_EQ(svg.height, std::to_string(height) + "pt");
  EXPECT_EQ(svg.viewBox, "0 0 " + std::to_string(width) + " " + std::to_string(height));
  // The frame alone gives few paths, so this also asks for curves and for text drawn as glyphs.
  EXPECT_GT(svg.paths, 30u);
}

// One run draws a PNG, an SVG and the level map, and all three must take the width and height
// given. The render and demo runs give no size and are held to 1200 by 750.
TEST_F(Visuals, PlotsAreImagesOfTheStatedSize) {
  const RunResult r =
      run({"response", "--width", "800", "--height", "500", "-o", (root / "r.png").string(), "-o",
           (root / "r.svg").string(), "--level-map", (root / "map.png").string(), "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  expectPng(root / "r.png", 800, 500);
  expectSvg(root / "r.svg", 800, 500);
  expectPng(root / "map.png", 800, 500);
  // Written through a temporary file, yet with the mode of any new file.
  std::ofstream(root / "plain.txt") << "x";
  // Compared with a file made just now rather than with a fixed mode, since the mode of a new file
  // depends on the umask the test runs under.
  EXPECT_EQ(fs::status(root / "r.png").permissions(), fs::status(root / "plain.txt").permissions());

  writeBursts(root / "in.wav", 2, 48000, 3000);
  const RunResult s = run({"render", (root / "in.wav").string(), "-o", (root / "out.wav").string(),
                           "--steps-plot", (root / "s.svg").string(), "-q"});
  ASSERT_EQ(s.status, 0) << s.err;
  expectSvg(root / "s.svg", 1200, 750);

  const RunResult d = run({"demo", (root / "demo").string(), "-q"});
  ASSERT_EQ(d.status, 0) << d.err;
  expectPng(root / "demo" / "demo-response.png", 1200, 750);
  expectPng(root / "demo" / "demo-steps.png", 1200, 750);
}

// Dark pixels: the frame, ticks, text and legend boxes.
bool isInk(uint32_t rgb) {
  // All three channels must be dark, so a strong curve colour such as 0xC00000 is not ink. Grey 79
  // is ink and grey 80 is not.
  return ((rgb >> 16) & 255) < 80 && ((rgb >> 8) & 255) < 80 && (rgb & 255) < 80;
}
// The light grey of the grid, as antialiasing leaves it.
bool isGrid(uint32_t rgb) {
  // Equal channels keep out pale coloured curves, and the upper limit of 240 keeps out the white
  // background.
  const int r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
  return r == g && g == b && r >= 195 && r <= 240;
}

// Pixel positions of the frame's own lines, so the plot's interior begins one past left and top.
// All four stay 0 where no frame is found.
struct Frame {
  size_t left = 0, right = 0, top = 0, bottom = 0;
};

// The first panel's frame: the topmost long horizontal run of ink and the
// long vertical runs that meet it.
Frame findFrame(const PngFacts& png) {
  // Works in an order that matters: the top line first, then the left edge below it, then the
  // right and bottom edges by following ink from the corner. The lines must be unbroken, as a gap
  // would end the walk early.
  Frame f;
  // With across set it scans row y0 and ignores x0; otherwise it scans column x0 and ignores y0.
  auto longestRun = [&](size_t x0, size_t y0, bool across) {
    size_t best = 0, run = 0;
    const size_t n = across ? png.width : png.height;
    for (size_t i = 0; i < n; ++i) {
      const bool ink = across ? isInk(png.at(i, y0)) : isInk(png.at(x0, i));
      run = ink ? run + 1 : 0;
      best = std::max(best, run);
    }
    return best;
  };
  for (size_t y = 0; y < png.height; ++y) {
    // Text in a title breaks into short runs, so a run over half the width can be taken for the
    // frame's line.
    if (longestRun(0, y, true) > png.width / 2) {
      f.top = y;
      break;
    }
  }
  for (size_t x = 0; x < png.width; ++x) {
    // Looking 5 rows below the top line asks that the vertical line really starts at the frame,
    // and the length of over a quarter of the height rules out ticks and letters.
    if (isInk(png.at(x, f.top + 5)) && longestRun(x, 0, false) > png.height / 4) {
      if (!f.left) f.left = x;
      f.right = x;
    }
  }
  // Right edge: the last column of the frame's top line.
  size_t x = f.left;
  while (x + 1 < png.width && isInk(png.at(x + 1, f.top))) ++x;
  // Replaces the value from the column scan: a vertical line further right that is not joined to
  // the top line, such as the side of a box, must not count as the frame.
  f.right = x;
  size_t y = f.top;
  while (y + 1 < png.height && isInk(png.at(f.left, y + 1))) ++y;
  f.bottom = y;
  return f;
}

// A horizontal run of ink of at least `length` pixels within columns
// x0..x1 and rows y0..y1: the edge of a box.
bool hasInkRun(const PngFacts& png, size_t x0, size_t x1, size_t y0, size_t y1, size_t length) {
  // Both bounds are inclusive and must lie inside the image. The run starts again at 0 on each
  // row, so ink at the end of one row does not join the next.
  for (size_t y = y0; y <= y1; ++y) {
    size_t run = 0;
    for (size_t x = x0; x <= x1; ++x) {
      run = isInk(png.at(x, y)) ? run + 1 : 0;
      if (run >= length) return true;
    }
  }
  return false;
}

// Response plots read as an audio engineer reads them: a grid line at each
// of 20, 50, 100, ... 20k up to Nyquist, none between, and the legend
// right of the frame, where it covers no curve.
TEST_F(Visuals, ResponsePlotsHaveAudioTicksAndTheirLegendOutside) {
  // The 16 kHz case has its Nyquist frequency at 8 kHz, so its ticks end at 5000; the other two
  // rates reach the last tick, 20000.
  const struct {
    int rate;
    std::vector<double> ticks;
  } cases[] = {
      {44100, {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}},
      {16000, {20, 50, 100, 200, 500, 1000, 2000, 5000}},
      {96000, {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const fs::path png = root / "r.png";
    const RunResult r =
        run({"response", "--rate", std::to_string(c.rate), "-o", png.string(), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const PngFacts facts = readPng(png);
    ASSERT_TRUE(facts.valid);
    const Frame f = findFrame(facts);
    // These checks also guard what follows: the column and share calculations need a frame with
    // real width and height.
    ASSERT_GT(f.right - f.left, facts.width / 2);
    ASSERT_GT(f.bottom - f.top, facts.height / 2);
    const double lo = std::log10(20.0), hi = std::log10(c.rate / 2.0);
    auto columnOf = [&](double hz) {
      // Places a frequency by its share of the log axis. At 44.1 kHz, 1000 Hz lies at (3 - 1.301)
      // / (4.343 - 1.301) = 0.558 of the width, so a frame from 100 to 900 has it near column 547.
      return f.left + (std::log10(hz) - lo) / (hi - lo) * static_cast<double>(f.right - f.left);
    };
    // Rows of the frame where a column (or its neighbour) shows the grid.
    auto gridShare = [&](double column) {
      size_t grid = 0;
      for (size_t y = f.top + 1; y < f.bottom; ++y) {
        // One column to either side allows for rounding in the drawing; the break counts a row
        // once however many of the three match, so the share cannot exceed 1.
        for (long dx = -1; dx <= 1; ++dx) {
          const long x = std::lround(column) + dx;
          if (isGrid(facts.at(static_cast<size_t>(x), y))) {
            ++grid;
            break;
          }
        }
      }
      return static_cast<double>(grid) / static_cast<double>(f.bottom - f.top - 1);
    };
    for (double hz : c.ticks) {
      if (hz <= 20.0) continue;  // on the frame itself
      // Half is enough, because curves drawn across a grid line hide parts of it.
      EXPECT_GT(gridShare(columnOf(hz)), 0.5) << hz << " Hz";
    }
    // The limit is not zero, as horizontal grid lines cross these columns too.
    for (double hz : {30.0, 300.0, 3000.0}) EXPECT_LT(gridShare(columnOf(hz)), 0.2) << hz << " Hz";
    // No box inside the frame; the legend's box right of it.
    EXPECT_FALSE(hasInkRun(facts, f.left + 2, f.right - 2, f.top + 2, f.bottom - 2, 60));
    // Starts 5 pixels past the frame to leave its own line out, and covers the full height because
    // the legend's vertical position is not at issue.
    EXPECT_TRUE(hasInkRun(facts, f.right + 5, facts.width - 1, 0, facts.height - 1, 60));
  }
}

#else
// A build without plotting refuses every picture before any work: one line
// on standard error, status 1, and none of the other outputs written.
TEST_F(Visuals, PicturesAreRefusedWhereTheBuildHasNoPlotting) {
  writeBursts(root / "in.wav", 2, 48000, 1000);
  const std::string in = (root / "in.wav").string(), out = (root / "out.wav").string();
  const std::string csv = (root / "r.csv").string();
  // The picture is the last argument in each case, which lets the loop find its name with
  // args.back(). The CSV or audio output beside it could be written, so its absence shows that the
  // refusal came first.
  const std::vector<std::string> cases[] = {
      {"response", "-o", csv, "-o", (root / "r.png").string()},
      {"response", "-o", csv, "--level-map", (root / "map.svg").string()},
      {"render", in, "-o", out, "--steps-csv", csv, "--steps-plot", (root / "s.png").string()},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    // Compares the whole of standard error, so any additional line fails as well.
    EXPECT_EQ(r.err, "tarnwhistle: error: cannot draw " + args.back() +
                         ": this build of tarnwhistle has no plotting (built without PLplot); "
                         "ask for .csv instead\n");
    EXPECT_FALSE(fs::exists(args.back()));
    EXPECT_FALSE(fs::exists(csv));
    EXPECT_FALSE(fs::exists(out));
  }
}
#endif  // TW_CLI_PLOTS

TEST_F(Visuals, OutputsItCannotWriteAreRefusedBeforeAnyWork) {
  writeBursts(root / "in.wav", 2, 48000, 1000);
  writeBursts(root / "in2.wav", 2, 48000, 1000);
  fs::create_directory(root / "out");
  const std::string in = (root / "in.wav").string(), out = (root / "out.wav").string();
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"response", "-o", (root / "r.gif").string()}, ".png, .svg or .csv"},
      {{"response", "-o", (root / "r.csv").string(), "-o", (root / "missing" / "r.png").string()},
       "does not exist"},
      {{"render", in, "-o", out, "--steps-csv", (root / "missing" / "s.csv").string()},
       "does not exist"},
      {{"render", in, "-o", out, "--steps-plot", (root / "s.gif").string()}, ".png or .svg"},
      {{"render", in, (root / "in2.wav").string(), "-o", (root / "out").string(), "--steps-csv",
        (root / "s.csv").string()},
       "one input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const RunResult r = run(c.args);
    // Any failure status will do here; the message tells which check refused the command.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Looked at once after all cases, so one case that wrote something is enough to fail. r.csv was
  // a valid output next to one that was not, and the missing folder must not have been created to
  // satisfy a request.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(root / "r.csv"));
  EXPECT_TRUE(fs::is_empty(root / "out"));
  EXPECT_FALSE(fs::exists(root / "missing"));
}

// ---- render --steps ----

double dbfsCell(const std::string& cell) { return cell == "-inf" ? -HUGE_VAL : std::stod(cell); }

// Runs the same samples through the command and through the reference model, then compares row by
// row, for stereo and mono and for rows of 1, 7 and 64 frames.
TEST_F(Visuals, StepCsvFollowsTheReferenceFollower) {
  const struct {
    int channels;
    int rate;
    const char* sens;
    int every;
  } cases[] = {{2, 48000, "0.25", 1}, {1, 44100, "0", 7}, {2, 96000, "0.9", 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, every " + std::to_string(c.every));
    constexpr int kFrames = 3000;
    writeBursts(root / "in.wav", c.channels, c.rate, kFrames);
    const fs::path csv = root / "steps.csv";
    const RunResult r =
        run({"render", (root / "in.wav").string(), "-o", (root / "out.wav").string(), "--sens",
             c.sens, "--steps-csv", csv.string(), "--steps-every", std::to_string(c.every), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = readCsv(csv);
    // The division rounds up, since a last row may be short: 3000 frames in rows of 7 give 429
    // rows, the last covering frames 2996 to 2999.
    ASSERT_EQ(rows.size(), 1u + (kFrames + c.every - 1) / c.every);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time_s", "frame", "step", "step_min", "step_max",
                                                 "envelope_dbfs", "level_peak_dbfs"}));

    // The reference follower over the same samples, as the file holds them.
    SF_INFO info{};
    SNDFILE* file = sf_open((root / "in.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples(static_cast<size_t>(kFrames * c.channels));
    ASSERT_EQ(sf_readf_float(file, samples.data(), kFrames), kFrames);
    sf_close(file);
    // Zeros will do for the table, as the test reads the model's step and envelope and not its
    // audio output.
    const std::vector<float> table(twtest::ReferenceModel::kTableSize, 0.0f);
    twtest::ReferenceModel model(table.data());
    model.setSampleRate(static_cast<float>(c.rate));
    model.setSens(std::stof(c.sens));

    std::set<int> stepsSeen;
    for (size_t row = 1; row < rows.size(); ++row) {
      const int first = static_cast<int>(row - 1) * c.every;
      const int last = std::min(kFrames, first + c.every);
      // Each starts at the opposite end of the range 0 to 127, so the row's first frame sets both.
      int low = 127, high = 0;
      float levelPeak = 0.0f;
      // A row is the instant of its first frame: the step that frame ran
      // at and the envelope after it; the range and the peak are the row's.
      int firstStep = -1;
      double firstEnvelope = 0.0;
      for (int i = first; i < last; ++i) {
        float l = samples[static_cast<size_t>(i * c.channels)];
        // A mono file feeds the same sample to both sides of the model.
        float rr = c.channels == 2 ? samples[static_cast<size_t>(i * 2 + 1)] : l;
        float outL = 0.0f, outR = 0.0f;
        // One frame a call, so that the step and envelope can be read after each. The follower
        // carries its state onward, so no frame may be skipped, even when a row spans 64.
        model.process(&l, &rr, &outL, &outR, 1, false);
        if (i == first) firstStep = model.kernelIndex(), firstEnvelope = model.envelope();
        low = std::min(low, model.kernelIndex());
        high = std::max(high, model.kernelIndex());
        stepsSeen.insert(model.kernelIndex());
        // The level is the mean of the two absolute values: at frame 1500 the stereo file has 1
        // and 0, which gives 0.5 or about -6 dBFS, while the mono file gives 1.
        levelPeak = std::max(levelPeak, (std::fabs(l) + std::fabs(rr)) / 2.0f);
      }
      const auto& cells = rows[row];
      ASSERT_EQ(cells.size(), 7u) << row;
      SCOPED_TRACE("frame " + std::to_string(first));
      EXPECT_EQ(std::stoi(cells[1]), first);
      EXPECT_NEAR(std::stod(cells[0]), static_cast<double>(first) / c.rate, 1e-6);
      EXPECT_EQ(std::stoi(cells[2]), firstStep);
      EXPECT_EQ(std::stoi(cells[3]), low);
      EXPECT_EQ(std::stoi(cells[4]), high);
      const double env = firstEnvelope;
      if (env > 0.0) {
        // Leaves room for rounding to three decimals, which is off by at most 0.0005 dB.
        EXPECT_NEAR(dbfsCell(cells[5]), 20.0 * std::log10(env), 0.0006);
      } else {
        // Zero has no finite level in dB, so the cell must hold exactly this text.
        EXPECT_EQ(cells[5], "-inf");
      }
      if (levelPeak > 0.0f) {
        EXPECT_NEAR(dbfsCell(cells[6]), 20.0 * std::log10(levelPeak), 0.0006);
      } else {
        EXPECT_EQ(cells[6], "-inf");
      }
    }
    // The signal moves the follower through a range of steps.
    EXPECT_GT(stepsSeen.size(), 5u);
  }
}

// ---- what the pictures say ----

std::vector<std::string> labelsOf(const twcli::Panel& panel) {
  // Keeps the order of the series, so the comparisons in the tests check order as well as wording.
  std::vector<std::string> labels;
  for (const twcli::Series& s : panel.series) labels.push_back(s.label);
  return labels;
}

// Ticks past the upper limit are left out, so 4000 Hz keeps the first seven, up to 2k, while 48000
// Hz adds none after 20k. A tick's value is in plain hertz, not its logarithm.
TEST(Figures, FrequencyTicksAreTheOnesAudioPeopleRead) {
  auto labels = [](double lo, double hi) {
    std::vector<std::string> out;
    for (const twcli::AxisTick& t : twcli::frequencyTicks(lo, hi)) out.push_back(t.label);
    return out;
  };
  const std::vector<std::string> full = {"20", "50", "100", "200", "500",
                                         "1k", "2k", "5k",  "10k", "20k"};
  EXPECT_EQ(labels(20.0, 22050.0), full);
  EXPECT_EQ(labels(20.0, 48000.0), full);
  EXPECT_EQ(labels(20.0, 4000.0), std::vector<std::string>(full.begin(), full.begin() + 7));
  EXPECT_EQ(twcli::frequencyTicks(20.0, 22050.0)[5].value, 1000.0);
}

// Every curve lies within the range, or below a floor the axis names; dB
// ticks every 6 or 10 dB.
TEST(Figures, ResponseRangesCoverEveryCurveOrNameTheFloor) {
  const std::vector<int32_t> steps = {0, 16, 32, 48, 64, 80, 96, 112, 127};
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (int points : {400, 4000}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(points) + " points");
      const twcli::ResponseTable table = twcli::computeResponses(steps, rate, points, 20.0);
      const twcli::Figure figure =
          twcli::responseFigure(table, twcli::responseTitle(rate), 1200, 750);
      const twcli::Panel& panel = figure.panels.at(0);
      EXPECT_TRUE(panel.yStep == 6.0 || panel.yStep == 10.0) << panel.yStep;
      bool below = false;
      for (const auto& curve : table.gainDb) {
        for (double db : curve) {
          EXPECT_LE(db, panel.yMax);
          if (db < panel.yMin) below = true;
        }
      }
      const std::string label = twcli::yAxisLabel(panel);
      EXPECT_EQ(label.find(", below ") != std::string::npos, below) << label;
    }
  }
}

// A trace longer than the plot keeps: its rows merge, and a merged row is
// the window of all its frames (the same as a trace of that window), so a
// click or a step within it still shows.
TEST(Figures, ALongTraceKeepsItsRangesInTheRowsItPlots) {
  constexpr int64_t kFrames = 100000;
  std::vector<float> signal(2 * kFrames);
  for (int64_t i = 0; i < kFrames; ++i) {
    const float level = (i / 9000) % 2 ? 0.3f : 0.01f;
    signal[2 * i] = level * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    signal[2 * i + 1] = 0.5f * signal[2 * i];
  }
  signal[2 * 77777] = 0.95f;  // a click within one row
  twcli::StepTracer fine(44100, 0.5f, 1);
  // Fed in pieces of odd sizes, as blocks arrive.
  for (int64_t at = 0; at < kFrames;) {
    const int64_t n = std::min<int64_t>(kFrames - at, 1 + at % 4093);
    fine.feed(signal.data() + 2 * at, 2, n);
    at += n;
  }
  fine.finish();
  const int64_t span = fine.windowsPerRow();
  ASSERT_GT(span, 1);
  EXPECT_EQ(span & (span - 1), 0);
  EXPECT_LE(fine.rows().size(), twcli::StepTracer::kPlotRows);
  EXPECT_EQ(fine.lastWindowFrame(), kFrames - 1);

  twcli::StepTracer coarse(44100, 0.5f, span);
  coarse.feed(signal.data(), 2, kFrames);
  coarse.finish();
  ASSERT_EQ(coarse.windowsPerRow(), 1);
  ASSERT_EQ(fine.rows().size(), coarse.rows().size());
  for (size_t i = 0; i < fine.rows().size(); ++i) {
    const twcli::StepRow &a = fine.rows()[i], &b = coarse.rows()[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(a.frame, b.frame);
    EXPECT_EQ(a.step, b.step);
    EXPECT_EQ(a.stepMin, b.stepMin);
    EXPECT_EQ(a.stepMax, b.stepMax);
    EXPECT_EQ(a.levelPeak, b.levelPeak);
    EXPECT_EQ(a.envelope, b.envelope);
    EXPECT_LE(a.envelopeMin, b.envelope);
    EXPECT_GE(a.envelopeMax, b.envelope);
  }
  // The envelope is drawn as each row's lowest and highest.
  const twcli::Figure figure = twcli::stepFigure(fine, "t", 1200, 750);
  EXPECT_EQ(figure.panels.at(0).series.at(1).y.size(), 2 * fine.rows().size());
  EXPECT_DOUBLE_EQ(figure.panels.at(1).xMax, static_cast<double>(kFrames) / 44100);
}

// Titles and legends say "Sens 0.5", never "0.500000 Mix" or "0.500", and
// nothing about rows.
TEST(Figures, TitlesAndLegendsReadTheSameWayEverywhere) {
  EXPECT_EQ(twcli::responseTitle(44100.0),
            "Tarnwhistle: magnitude response of the kernel steps, 44.1 kHz, OutVol 0 dB");
  EXPECT_EQ(labelsOf(twcli::levelMapFigure(twcli::computeLevelMap(), 800, 500).panels.at(0)),
            (std::vector<std::string>{"Sens 0", "Sens 0.25", "Sens 0.5", "Sens 0.75", "Sens 1"}));

  twcli::StepTracer trace(44100, 0.5f, 441);
  std::vector<float> signal(4410 * 2, 0.0f);
  for (size_t i = 2000; i < signal.size(); ++i) signal[i] = 0.25f;
  trace.feed(signal.data(), 2, 4410);
  trace.finish();
  EXPECT_EQ(twcli::stepTitleFacts(trace), "44.1 kHz, Sens 0.5");
  const twcli::Figure figure = twcli::stepFigure(trace, "t", 1200, 750);
  ASSERT_EQ(figure.panels.size(), 2u);
  EXPECT_EQ(labelsOf(figure.panels[0]),
            (std::vector<std::string>{"input level, peak in each 10 ms", "follower envelope"}));
  EXPECT_EQ(labelsOf(figure.panels[1]),
            (std::vector<std::string>{"floor set by Sens 0.5: step 63",
                                      "highest step in each 10 ms", "lowest step in each 10 ms"}));
  // The silence at the start is drawn on the floor, and the axis says so.
  EXPECT_EQ(twcli::yAxisLabel(figure.panels[0]), "level (dBFS), below -70 at -70");
  EXPECT_EQ(figure.panels[0].yStep, 10.0);
}

// Neighbouring response curves differ in hue and in grey (a print without
// colour keeps their order), and no curve is too pale to read on white.
TEST(Figures, ResponseColoursAreToldApartAlsoInGrey) {
  const std::vector<int32_t> steps = {0, 16, 32, 48, 64, 80, 96, 112, 127};
  const twcli::ResponseTable table = twcli::computeResponses(steps, 44100.0, 200, 20.0);
  const twcli::Panel panel =
      twcli::responseFigure(table, twcli::responseTitle(44100.0), 1200, 750).panels.at(0);
  ASSERT_EQ(panel.series.size(), steps.size());
  for (size_t i = 0; i < panel.series.size(); ++i) {
    const twcli::Rgb c = panel.series[i].colour;
    EXPECT_LT(twcli::luminance(c), 0.8) << panel.series[i].label;
    if (i == 0) continue;
    const twcli::Rgb p = panel.series[i - 1].colour;
    SCOPED_TRACE(panel.series[i - 1].label + " and " + panel.series[i].label);
    EXPECT_GT(twcli::luminance(c) - twcli::luminance(p), 0.05);
    const double distance = std::hypot(c.r - p.r, c.g - p.g, c.b - p.b);
    EXPECT_GT(distance, 45.0);
  }
}

// Step axes end at the highest step (127) with a tick of their own, and
// leave room below step 0, where a floor at step 0 is drawn; the level
// panel reaches above full scale only when the signal does.
TEST(Figures, StepAndLevelAxesEndWhereTheirValuesDo) {
  auto checkStepAxis = [](const twcli::Panel& panel) {
    ASSERT_FALSE(panel.yTicks.empty());
    EXPECT_EQ(panel.yTicks.back().label, "127");
    for (const twcli::AxisTick& t : panel.yTicks) EXPECT_LE(t.value, 127.0) << t.label;
    EXPECT_EQ(panel.yTicks.front().value, 0.0);
    EXPECT_LT(panel.yMin, 0.0);
    EXPECT_GE(panel.yMax, 127.0);
    EXPECT_LT(panel.yMax, 128.0 + 16.0 / 2);
  };
  checkStepAxis(twcli::levelMapFigure(twcli::computeLevelMap(), 800, 500).panels.at(0));

  const struct {
    float peak;        // of the signal after a silence
    double topAtMost;  // of the level panel, dB
    double topAtLeast;
  } cases[] = {{0.25f, 3.0, 0.0}, {1.0f, 3.0, 0.0}, {2.5f, 13.0, 8.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peak);
    twcli::StepTracer trace(44100, 0.0f, 441);
    std::vector<float> signal(4410 * 2, 0.0f);
    for (size_t i = 2000; i < signal.size(); ++i) signal[i] = c.peak;
    trace.feed(signal.data(), 2, 4410);
    trace.finish();
    const twcli::Figure figure = twcli::stepFigure(trace, "t", 1200, 750);
    const twcli::Panel& levels = figure.panels.at(0);
    EXPECT_LE(levels.yMax, c.topAtMost);
    EXPECT_GE(levels.yMax, c.topAtLeast);
    for (const twcli::Series& series : levels.series) {
      for (double y : series.y) EXPECT_LE(y, levels.yMax);
    }
    const twcli::Panel& steps = figure.panels.at(1);
    checkStepAxis(steps);
    // The floor at Sens 0 is step 0, inside the frame.
    EXPECT_EQ(steps.series.at(0).y.at(0), 0.0);
    EXPECT_GT(steps.series.at(0).y.at(0), steps.yMin);
  }
}

}  // namespace
