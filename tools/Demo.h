// The demo: the built-in signal of tools/DemoSignal.h rendered through the
// plug-in, with a summary and plots of what happened.
#pragma once

#include <string>

#include "tools/DemoSignal.h"
#include "tools/Render.h"

namespace twcli {

// The demo subcommand: writes demo-dry.wav and demo-processed.wav (32-bit
// float), demo-steps.csv, demo-steps.png and demo-response.png into the
// folder, creating it if needed, and prints the summary.
int runDemo(const std::string& folder, const RenderSettings& settings,
            const std::string& pluginPath);

}  // namespace twcli
