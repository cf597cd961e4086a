// Line charts as PNG or SVG, drawn by PLplot through its cairo drivers: one
// or more panels stacked top to bottom, each with labelled axes (linear or
// logarithmic x), a grid and a legend, under one title.
#pragma once

#include <string>
#include <vector>

namespace twcli {

enum class ImageFormat { png, svg };

// The image format a file name's extension asks for (.png, .svg); throws
// ToolError for any other.
ImageFormat imageFormatFor(const std::string& path);

// True when the extension is .png or .svg.
bool isImagePath(const std::string& path);

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Series {
  std::string label;  // empty: not listed in the legend
  std::vector<double> x, y;
  Rgb colour;
  double width = 2.0;  // line width
  bool dashed = false;
};

// A labelled tick of an axis: where it sits, and its text.
struct AxisTick {
  double value = 0.0;
  std::string label;
};

// A panel's legend sits right of its frame, where it covers no trace.
// Values below yMin are drawn on the floor and the y label says so; the
// range should cover every value above it.
struct Panel {
  std::string xLabel, yLabel;
  // x on a logarithmic frequency axis in Hz (all x values positive), with
  // the ticks audio people read: 20, 50, 100, 200, 500, 1k, ... and a grid.
  bool logX = false;
  double xMin = 0.0, xMax = 1.0, yMin = 0.0, yMax = 1.0;
  double xStep = 0.0;  // distance of the labelled linear x ticks; 0: chosen by the plotter
  double yStep = 0.0;  // the same for y
  // When given, the y axis's only labelled ticks (with their grid lines)
  // instead of those every yStep.
  std::vector<AxisTick> yTicks;
  double height = 1.0;  // share of the figure's height, relative to the other panels
  std::vector<Series> series;
};

// The labelled ticks of a frequency axis from lowest to highest (Hz): 10,
// 20, 50 times the powers of ten, labelled "20", "500", "1k", "20k".
std::vector<AxisTick> frequencyTicks(double lowest, double highest);

// The distance of the labelled dB ticks for a range: 6 dB up to 60 dB,
// else 10 dB.
double decibelStep(double range);

// The y label as drawn: the panel's, with ", below -70 at -70" where some
// value lies below yMin.
std::string yAxisLabel(const Panel& panel);

// A number as a reader writes it: up to three decimals, no trailing zeros
// ("0.5", "0.25", "1").
std::string shortNumber(double value);

struct Figure {
  std::string title;
  int width = 1200;  // pixels (PNG) or points (SVG)
  int height = 750;
  std::vector<Panel> panels;
};

// Whether this build draws pictures: false where it was built without PLplot.
bool canDrawImages();

// Throws ToolError, saying why, when this build cannot draw path's picture:
// called before any work for every picture asked for.
void checkCanDraw(const std::string& path);

// Draws the figure into path (format from its extension) through an
// OutputFile, so the file appears only when complete. Throws ToolError when
// it cannot be written in full.
void drawFigure(const Figure& figure, const std::string& path);

// A colour from navy (0) through purple, crimson and orange to
// yellow-green (1),
// for a family of curves ordered by one value: the hue changes all along,
// and the lightness rises, so the order survives printing in grey.
Rgb rampColour(double position);

// A colour's lightness as a grey print shows it, 0 black to 1 white.
double luminance(const Rgb& colour);

// The ticks of a kernel-step axis: every `every` steps from 0, and the
// highest step itself (127, not a 128 no kernel has).
std::vector<AxisTick> stepAxisTicks(int highest, int every);

}  // namespace twcli
