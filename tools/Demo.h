// The demo: a built-in test signal of about ten seconds with real dynamics,
// rendered through the plug-in, with a short summary of what happened.
#pragma once

#include <string>
#include <vector>

#include "tools/Render.h"

namespace twcli {

inline constexpr int kDemoSampleRate = 44100;

// The dry demo signal, interleaved stereo at kDemoSampleRate: a quiet
// plucked phrase, loud drum hits, a chord whose level ramps from -48 dBFS to
// nearly full scale, a loud chord cut off into silence, and quiet ticks
// around one last hit. The same samples on every run and every machine.
std::vector<float> demoSignal();

// The demo subcommand: writes demo-dry.wav and demo-processed.wav (32-bit
// float) into the folder, creating it if needed, and prints the summary.
int runDemo(const std::string& folder, const RenderSettings& settings,
            const std::string& pluginPath);

}  // namespace twcli
