// Which kernel step a level picks: the follower's envelope (for a steady
// signal, about its peak level) against the step, for several "Sens"
// values, as a plot or CSV.
#pragma once

#include <string>
#include <vector>

#include "tools/Plot.h"

namespace twcli {

struct LevelMap {
  std::vector<double> levelsDbfs;       // -60 dBFS to 0 in 0.25 dB steps
  std::vector<float> sens;              // 0, 0.25, 0.5, 0.75, 1
  std::vector<std::vector<int>> steps;  // [sens index][level index]
};

LevelMap computeLevelMap();

// "envelope_dbfs,step_sens_0,step_sens_0.25,..." and one row per level.
std::string levelMapCsv(const LevelMap& map);

Figure levelMapFigure(const LevelMap& map, int width, int height);

}  // namespace twcli
