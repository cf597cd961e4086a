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

struct Panel {
  std::string xLabel, yLabel;
  bool logX = false;  // x drawn on a logarithmic axis (all x values positive)
  double xMin = 0.0, xMax = 1.0, yMin = 0.0, yMax = 1.0;
  double height = 1.0;         // share of the figure's height, relative to the other panels
  bool legendOutside = false;  // legend right of the frame instead of inside it
  std::vector<Series> series;
};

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

// A colour from a dark blue (0) through green to a warm yellow (1), for a
// family of curves ordered by one value.
Rgb rampColour(double position);

}  // namespace twcli
