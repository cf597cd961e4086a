// Pictures are drawn through PLplot where the build has it (TW_HAVE_PLPLOT);
// a build without it (the 64-bit ARM cross build) refuses every picture.
#include "tools/Plot.h"

#ifdef TW_HAVE_PLPLOT
#include <fcntl.h>
#include <plplot.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "tools/AtomicFile.h"
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kernels/KernelResponse.h"
#include "tools/ToolError.h"

namespace twcli {

namespace fs = std::filesystem;

namespace {

std::string lowerExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

#ifdef TW_HAVE_PLPLOT
// Colour map 0 of the stream: 0 background, 1 frame and text, 2 grid, then
// one entry per series.
constexpr PLINT kBackground = 0, kInk = 1, kGrid = 2, kFirstSeries = 3;
// Character heights, as scales of PLplot's default.
constexpr double kText = 0.62, kTitle = 0.78;
// The legend's line samples, as a share of the panel's width.
constexpr double kLegendLine = 0.05;
// The panels' left edge, as a share of the page's width.
constexpr double kPanelLeft = 0.075;

// PLplot's output stream: what it writes goes into the OutputFile, and a
// failed write (which PLplot ignores, as it ignores its own close) is kept
// here to fail the picture.
struct ImageSink {
  OutputFile* file = nullptr;
  std::string error;
  bool closed = false;
};

ssize_t writeToImage(void* cookie, const char* data, size_t size) {
  auto* sink = static_cast<ImageSink*>(cookie);
  if (!sink->error.empty()) return -1;
  try {
    sink->file->write(data, size);
  } catch (const ToolError& e) {
    sink->error = e.what();
    return -1;
  }
  return static_cast<ssize_t>(size);
}

int closeImage(void* cookie) {
  static_cast<ImageSink*>(cookie)->closed = true;
  return 0;
}

// The picture being drawn, for the exit handler.
const std::string* gDrawing = nullptr;

// PLplot ends the program on a failure of its own (after printing its own
// words): the failure becomes this program's error naming the picture,
// and, as after any failure, no temporary file is left.
int onPlotLibraryExit(const char* message) {
  std::fflush(stdout);
  std::fprintf(stderr, "tarnwhistle: error: cannot draw %s: the plotting library failed (%s)\n",
               gDrawing ? gDrawing->c_str() : "a picture", message ? message : "");
  removeTemporaryFiles();
  std::_Exit(1);
}

// While a picture is drawn: PLplot asks for the working folder as it
// starts, and gives up when that path is longer than it takes or the
// folder is gone. It draws from the root folder (the output is already
// open), and the working folder is given back after.
class DrawingScope {
 public:
  explicit DrawingScope(const std::string& path)
      : saved(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    gDrawing = &path;
    plsexit(&onPlotLibraryExit);
    if (saved < 0 || ::chdir("/") != 0) {
      if (saved >= 0) ::close(saved);
      saved = -1;
    }
  }
  ~DrawingScope() {
    if (saved >= 0) {
      if (::fchdir(saved) != 0) {
        // The folder was open: fchdir cannot fail on it.
      }
      ::close(saved);
    }
    gDrawing = nullptr;
  }
  DrawingScope(const DrawingScope&) = delete;
  DrawingScope& operator=(const DrawingScope&) = delete;

 private:
  int saved;
};

double xOf(const Panel& panel, double x) { return panel.logX ? std::log10(x) : x; }

// The frequency axis: a light grid line and a tick with its label at each
// of the audio ticks, small ticks at the other whole multiples of each
// power of ten.
void drawFrequencyAxis(const Panel& panel) {
  const double lo = std::log10(panel.xMin), hi = std::log10(panel.xMax);
  const double tick = (panel.yMax - panel.yMin) * 0.018;
  const std::vector<AxisTick> ticks = frequencyTicks(panel.xMin, panel.xMax);
  plcol0(kGrid);
  plwidth(1.0);
  for (const AxisTick& t : ticks) {
    const double x = std::log10(t.value);
    pljoin(x, panel.yMin, x, panel.yMax);
  }
  plcol0(kInk);
  plwidth(1.5);
  for (double decade = std::pow(10.0, std::floor(lo)); decade <= panel.xMax; decade *= 10.0) {
    for (int m = 1; m <= 9; ++m) {
      const double x = std::log10(decade * m);
      if (x < lo || x > hi) continue;
      const bool major = std::any_of(ticks.begin(), ticks.end(), [&](const AxisTick& t) {
        return std::fabs(std::log10(t.value) - x) < 1e-9;
      });
      const double length = major ? tick : tick * 0.5;
      pljoin(x, panel.yMin, x, panel.yMin + length);
      pljoin(x, panel.yMax, x, panel.yMax - length);
    }
  }
  for (const AxisTick& t : ticks) {
    plmtex("b", 1.4, (std::log10(t.value) - lo) / (hi - lo), 0.5, t.label.c_str());
  }
}

// A y axis with the panel's own ticks: a grid line, a tick on both sides
// and a label at each.
void drawOwnYTicks(const Panel& panel) {
  const double lo = xOf(panel, panel.xMin), hi = xOf(panel, panel.xMax);
  const double tick = (hi - lo) * 0.012;
  plcol0(kGrid);
  plwidth(1.0);
  for (const AxisTick& t : panel.yTicks) pljoin(lo, t.value, hi, t.value);
  plcol0(kInk);
  plwidth(1.5);
  for (const AxisTick& t : panel.yTicks) {
    pljoin(lo, t.value, lo + tick, t.value);
    pljoin(hi, t.value, hi - tick, t.value);
    plmtex("lv", 0.7, (t.value - panel.yMin) / (panel.yMax - panel.yMin), 1.0, t.label.c_str());
  }
}

// Legend texts of a panel.
std::vector<const char*> legendTexts(const Panel& panel) {
  std::vector<const char*> texts;
  for (const Series& s : panel.series) {
    if (!s.label.empty()) texts.push_back(s.label.c_str());
  }
  return texts;
}

void drawPanel(const Panel& panel, PLINT firstColour, double bottom, double top, double right) {
  plvpor(kPanelLeft, right, bottom, top);
  plwind(xOf(panel, panel.xMin), xOf(panel, panel.xMax), panel.yMin, panel.yMax);
  plcol0(kGrid);
  plwidth(1.0);
  pllsty(1);
  const bool ownYTicks = !panel.yTicks.empty();
  plbox(panel.logX ? "" : "g", panel.xStep, 0, ownYTicks ? "" : "g", panel.yStep, 0);
  if (panel.logX) drawFrequencyAxis(panel);
  if (ownYTicks) drawOwnYTicks(panel);
  plcol0(kInk);
  plwidth(1.5);
  plbox(panel.logX ? "bc" : "bcnst", panel.xStep, 0, ownYTicks ? "bc" : "bcnstv", panel.yStep, 0);
  plmtex("b", 3.1, 0.5, 0.5, panel.xLabel.c_str());
  plmtex("l", 4.4, 0.5, 0.5, yAxisLabel(panel).c_str());

  std::vector<PLINT> opts, colours, styles;
  std::vector<PLFLT> widths;
  for (size_t i = 0; i < panel.series.size(); ++i) {
    const Series& s = panel.series[i];
    const PLINT colour = firstColour + static_cast<PLINT>(i);
    std::vector<PLFLT> x(s.x.size()), y(s.y.size());
    for (size_t k = 0; k < x.size(); ++k) x[k] = xOf(panel, s.x[k]);
    // On the floor, not out of sight below it (the y label says so).
    for (size_t k = 0; k < y.size(); ++k) y[k] = std::clamp(s.y[k], panel.yMin, panel.yMax + 1e3);
    plcol0(colour);
    plwidth(s.width);
    pllsty(s.dashed ? 3 : 1);
    plline(static_cast<PLINT>(std::min(x.size(), y.size())), x.data(), y.data());
  }
  // The frame again, over curves that run along its edges.
  plcol0(kInk);
  plwidth(1.5);
  pllsty(1);
  plbox("bc", 0, 0, "bc", 0, 0);
  for (size_t i = 0; i < panel.series.size(); ++i) {
    const Series& s = panel.series[i];
    const PLINT colour = firstColour + static_cast<PLINT>(i);
    if (s.label.empty()) continue;
    opts.push_back(PL_LEGEND_LINE);
    colours.push_back(colour);
    styles.push_back(s.dashed ? 3 : 1);
    widths.push_back(s.width);
  }
  pllsty(1);
  std::vector<const char*> texts = legendTexts(panel);
  if (texts.empty()) return;
  std::vector<PLINT> textColours(texts.size(), kInk);
  PLFLT legendWidth = 0.0, legendHeight = 0.0;
  plwidth(1.0);
  pllegend(&legendWidth, &legendHeight, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
           PL_POSITION_OUTSIDE | PL_POSITION_RIGHT, 0.015, 0.0, kLegendLine, kBackground, kInk, 1,
           0, 0, static_cast<PLINT>(texts.size()), opts.data(), 1.0, 0.6, 2.0, 0.0,
           textColours.data(), texts.data(), nullptr, nullptr, nullptr, nullptr, colours.data(),
           styles.data(), widths.data(), nullptr, nullptr, nullptr, nullptr);
}

#endif  // TW_HAVE_PLPLOT

}  // namespace

std::vector<AxisTick> frequencyTicks(double lowest, double highest) {
  std::vector<AxisTick> ticks;
  for (const tw::FrequencyTick& t : tw::frequencyTicks(lowest, highest))
    ticks.push_back({t.frequency, t.label});
  return ticks;
}

double decibelStep(double range) { return range <= 60.0 ? 6.0 : 10.0; }

std::string shortNumber(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out = text;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

std::string yAxisLabel(const Panel& panel) {
  for (const Series& s : panel.series) {
    for (double y : s.y) {
      if (y < panel.yMin) {
        // Short, so that it fits beside a low panel.
        return panel.yLabel + ", below " + shortNumber(panel.yMin) + " at " +
               shortNumber(panel.yMin);
      }
    }
  }
  return panel.yLabel;
}

bool isImagePath(const std::string& path) {
  const std::string ext = lowerExtension(path);
  return ext == ".png" || ext == ".svg";
}

ImageFormat imageFormatFor(const std::string& path) {
  const std::string ext = lowerExtension(path);
  if (ext == ".png") return ImageFormat::png;
  if (ext == ".svg") return ImageFormat::svg;
  throw UsageError("cannot tell the image format of " + path + " (give it .png or .svg)");
}

Rgb rampColour(double position) {
  // Piecewise linear through five stops whose hues differ (navy, purple,
  // crimson, orange, yellow-green) and whose lightness rises from one to
  // the next, so that neighbouring curves differ in colour and in grey
  // alike; the last stays dark enough to read on white.
  static constexpr double kStops[][3] = {
      {20, 20, 110}, {125, 30, 165}, {225, 50, 90}, {245, 120, 0}, {170, 195, 0}};
  constexpr int kSegments = 4;
  const double p = std::clamp(position, 0.0, 1.0) * kSegments;
  const int i = std::min(kSegments - 1, static_cast<int>(p));
  const double f = p - i;
  auto mix = [&](int c) {
    return static_cast<int>(std::lround(kStops[i][c] + (kStops[i + 1][c] - kStops[i][c]) * f));
  };
  return {mix(0), mix(1), mix(2)};
}

double luminance(const Rgb& c) { return (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0; }

std::vector<AxisTick> stepAxisTicks(int highest, int every) {
  std::vector<AxisTick> ticks;
  // The multiples of `every`, but for one too close to the highest step's
  // own tick to be read beside it.
  for (int step = 0; step < highest - every / 2; step += every) {
    ticks.push_back({static_cast<double>(step), std::to_string(step)});
  }
  ticks.push_back({static_cast<double>(highest), std::to_string(highest)});
  return ticks;
}

bool canDrawImages() {
#ifdef TW_HAVE_PLPLOT
  return true;
#else
  return false;
#endif
}

void checkCanDraw(const std::string& path) {
  if (!canDrawImages()) {
    throw ToolError("cannot draw " + path +
                    ": this build of tarnwhistle has no plotting (built without PLplot); "
                    "ask for .csv instead");
  }
}

#ifdef TW_HAVE_PLPLOT
void drawFigure(const Figure& figure, const std::string& path) {
  const ImageFormat format = imageFormatFor(path);
  if (figure.panels.empty()) throw ToolError("nothing to draw into " + path);
  OutputFile image(path);
  ImageSink sink{&image, {}, false};
  // PLplot closes the stream itself, in plend1.
  FILE* const stream = fopencookie(&sink, "w", {nullptr, &writeToImage, nullptr, &closeImage});
  if (!stream) throw ToolError("cannot write " + path + ": " + std::strerror(errno));

  size_t colours = kFirstSeries;
  for (const Panel& panel : figure.panels) colours += panel.series.size();

  std::optional<DrawingScope> drawing(std::in_place, path);
  PLINT plot = 0;
  plmkstrm(&plot);
  plsdev(format == ImageFormat::png ? "pngcairo" : "svgcairo");
  plsfile(stream);
  plspage(0.0, 0.0, figure.width, figure.height, 0, 0);
  plscmap0n(static_cast<PLINT>(colours));
  plscol0(kBackground, 255, 255, 255);
  plscol0(kInk, 0, 0, 0);
  plscol0(kGrid, 215, 215, 215);
  PLINT next = kFirstSeries;
  for (const Panel& panel : figure.panels) {
    for (const Series& s : panel.series) plscol0(next++, s.colour.r, s.colour.g, s.colour.b);
  }
  plinit();
  pladv(0);
  plschr(0.0, kText);

  // Panels stacked from the top, each with room below it for its x label,
  // and right of them room for the widest legend.
  PLFLT pageLeft = 0.0, pageRight = 1.0, pageBottom = 0.0, pageTop = 1.0;
  plgspa(&pageLeft, &pageRight, &pageBottom, &pageTop);
  PLFLT defaultHeight = 0.0, charHeight = 0.0;
  plgchr(&defaultHeight, &charHeight);
  double widest = 0.0;  // mm
  for (const Panel& panel : figure.panels) {
    // PLplot measures no text: an average glyph is about 0.7 character
    // heights wide in the cairo fonts.
    for (const char* text : legendTexts(panel)) {
      widest = std::max(widest, 0.7 * charHeight * static_cast<double>(std::strlen(text)));
    }
  }
  double right = 0.975;
  if (widest > 0.0) {
    // Offset, line sample, text offset, text and frame: solve for the
    // panel's right edge r in  r + 0.015 (1 - kLeft) + kLegendLine (r - kLeft) + text = 0.99.
    const double text = (widest + 3.0 * charHeight) / (pageRight - pageLeft);
    right = (0.99 - text - 0.015 + kLegendLine * kPanelLeft) / (1.0 + kLegendLine);
  }
  constexpr double kTop = 0.9, kBottom = 0.0, kGap = 0.1;
  double total = 0.0;
  for (const Panel& panel : figure.panels) total += panel.height;
  const double usable = kTop - kBottom - kGap * static_cast<double>(figure.panels.size());
  double top = kTop;
  PLINT first = kFirstSeries;
  for (size_t i = 0; i < figure.panels.size(); ++i) {
    const Panel& panel = figure.panels[i];
    const double bottom = top - usable * panel.height / total;
    drawPanel(panel, first, bottom, top, right);
    if (i == 0) {
      // Centred on the page, which the panels with their legends fill.
      plvpor(0.01, 0.99, bottom, top);
      plcol0(kInk);
      plschr(0.0, kTitle);
      plmtex("t", 1.2, 0.5, 0.5, figure.title.c_str());
      plschr(0.0, kText);
    }
    first += static_cast<PLINT>(panel.series.size());
    top = bottom - kGap;
  }
  plend1();
  drawing.reset();
  if (!sink.closed) throw ToolError("writing " + path + " failed: PLplot did not finish the file");
  if (!sink.error.empty()) throw ToolError(sink.error);
  image.commit();
}

#else
void drawFigure(const Figure&, const std::string& path) { checkCanDraw(path); }
#endif  // TW_HAVE_PLPLOT

}  // namespace twcli
