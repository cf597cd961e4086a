/*
 * Samples tw::stepAtLevelDb over a grid of levels and Sens values, then renders that table as CSV
 * text or as a one-panel figure. Both renderers only read the map, and need one row of steps per
 * Sens value.
 */
#include "tools/LevelMap.h"

#include <cmath>
#include <cstdio>

#include "dsp/LevelMap.h"
#include "kernels/KernelBank.h"

namespace twcli {

LevelMap computeLevelMap() {
  LevelMap map;
  // Counting in whole quarters keeps the levels exact: 241 values from -240 * 0.25 = -60 to 0,
  // without accumulated rounding.
  for (int i = -240; i <= 0; ++i) map.levelsDbfs.push_back(i * 0.25);
  map.sens = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  for (float sens : map.sens) {
    std::vector<int> row;
    for (double db : map.levelsDbfs) {
      row.push_back(tw::stepAtLevelDb(db, sens));
    }
    map.steps.push_back(std::move(row));
  }
  return map;
}

std::string levelMapCsv(const LevelMap& map) {
  std::string text = "envelope_dbfs";
  char cell[48];
  for (float sens : map.sens) {
    std::snprintf(cell, sizeof cell, ",step_sens_%g", static_cast<double>(sens));
    text += cell;
  }
  text += "\n";
  for (size_t i = 0; i < map.levelsDbfs.size(); ++i) {
    std::snprintf(cell, sizeof cell, "%.2f", map.levelsDbfs[i]);
    text += cell;
    // Rows are stored by Sens, so a CSV line takes element i of each; a row shorter than
    // levelsDbfs would be read past its end.
    for (const std::vector<int>& row : map.steps) text += "," + std::to_string(row[i]);
    text += "\n";
  }
  return text;
}

Figure levelMapFigure(const LevelMap& map, int width, int height) {
  Figure figure;
  figure.title = "Tarnwhistle: the kernel step a level picks, Sens 0 to 1";
  figure.width = width;
  figure.height = height;
  Panel panel;
  panel.xLabel = "follower envelope: about the peak level of a steady signal (dBFS)";
  panel.yLabel = "kernel step";
  // front() and back() need a non-empty map.
  panel.xMin = map.levelsDbfs.front();
  panel.xMax = map.levelsDbfs.back();
  panel.yMin = -4.0;
  panel.yMax = 131.0;
  panel.xStep = decibelStep(panel.xMax - panel.xMin);
  panel.yStep = 16.0;
  // For a highest step of 127 the ticks are 0, 16, ... 112, then 127, as multiples stop below 127
  // - 8 = 119.
  panel.yTicks = stepAxisTicks(tw::kNumKernelSteps - 1, 16);
  for (size_t s = 0; s < map.sens.size(); ++s) {
    Series series;
    series.label = "Sens " + shortNumber(map.sens[s]);
    series.x = map.levelsDbfs;
    series.y.assign(map.steps[s].begin(), map.steps[s].end());
    series.colour = rampColour(static_cast<double>(map.sens[s]));
    panel.series.push_back(std::move(series));
  }
  figure.panels.push_back(std::move(panel));
  return figure;
}

}  // namespace twcli
