/*
 * Loads the plug-in, creates one effect from it and prints a plain-text report, one aligned row
 * per fact and then a table of parameters. Some rows are read straight from the effect's
 * descriptor struct, others are asked of the running effect through its dispatcher, so both views
 * of the plug-in appear side by side. Parameter values passed by the caller are applied before the
 * first row is printed.
 */
#include "tools/Info.h"

#include <cstdio>
#include <string>

#include "tools/PluginHost.h"
#include "tools/Render.h"

namespace twcli {

namespace {

// Checks the range before indexing, so a negative category or one of 9 and above gives "other"
// instead of reading past the table; 2 gives "synth".
const char* categoryName(intptr_t category) {
  static constexpr const char* kNames[] = {"unknown",     "effect",    "synth",
                                           "analysis",    "mastering", "spatializer",
                                           "room effect", "surround",  "restoration"};
  return category >= 0 && category < 9 ? kNames[category] : "other";
}

void line(const char* key, const std::string& value) {
  std::printf("%-17s %s\n", key, value.c_str());
}

// The cast prints the bit pattern of a negative value: -1 becomes "0xffffffff, -1". The longest
// result is 23 characters, well within the buffer.
std::string hexAndDecimal(int32_t value) {
  char text[48];
  std::snprintf(text, sizeof text, "0x%08x, %d", static_cast<uint32_t>(value), value);
  return text;
}

}  // namespace

// The module is declared before the effect, so it is destroyed after it: the effect's code stays
// loaded while the effect shuts down.
int runInfo(const std::string& pluginPath, std::optional<float> sens, std::optional<float> outVol) {
  const PluginModule module(resolvePlugin(pluginPath));
  Effect fx(module);
  // Sens is parameter 0 and the output volume parameter 1; an empty optional leaves the plug-in's
  // own value in place.
  if (sens) fx.setParameter(0, *sens);
  if (outVol) fx.setParameter(1, *outVol);
  const vst2::AEffect& d = *fx.descriptor();

  line("plug-in", module.path());
  line("entry point", module.entryName());
  line("magic", fourCCText(d.magic) + " (" + hexAndDecimal(d.magic) + ")");
  line("unique ID", fourCCText(d.uniqueID) + " (" + hexAndDecimal(d.uniqueID) + ")");
  line("version", std::to_string(d.version));
  line("VST version", std::to_string(fx.dispatch(vst2::effGetVstVersion)));
  line("effect name", fx.text(vst2::effGetEffectName));
  line("vendor", fx.text(vst2::effGetVendorString));
  line("product", fx.text(vst2::effGetProductString));
  line("vendor version", std::to_string(fx.dispatch(vst2::effGetVendorVersion)));
  const intptr_t category = fx.dispatch(vst2::effGetPlugCategory);
  line("category", std::to_string(category) + " (" + categoryName(category) + ")");
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%x", static_cast<uint32_t>(d.flags));
  line("flags", std::string(flags) + ": " + flagNames(d.flags));
  line("inputs", std::to_string(d.numInputs));
  line("outputs", std::to_string(d.numOutputs));
  line("initial delay", std::to_string(d.initialDelay));
  line("tail size", std::to_string(fx.dispatch(vst2::effGetTailSize)));
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%g", static_cast<double>(d.ioRatio));
  line("io ratio", ratio);
  // Each routine name is added with a trailing space, and substr drops the last one. With no
  // pointer set the string is empty, and the test keeps size() - 1 from wrapping around.
  std::string routines;
  if (d.process) routines += "process ";
  if (d.processReplacing) routines += "processReplacing ";
  if (d.processDoubleReplacing) routines += "processDoubleReplacing ";
  line("audio routines", routines.empty() ? "none" : routines.substr(0, routines.size() - 1));
  line("programs", std::to_string(d.numPrograms));
  line("current program", std::to_string(fx.dispatch(vst2::effGetProgram)));
  line("program name", "\"" + fx.text(vst2::effGetProgramName) + "\"");
  line("parameters", std::to_string(d.numParams));
  std::printf("  %-5s %-10s %-8s %-14s %s\n", "index", "name", "label", "value", "display");
  for (int32_t i = 0; i < d.numParams; ++i) {
    char value[32];
    // Nine significant digits are enough to tell any two floats apart, so 0.1f shows as
    // 0.100000001.
    std::snprintf(value, sizeof value, "%.9g", static_cast<double>(fx.parameter(i)));
    std::printf("  %-5d %-10s %-8s %-14s %s\n", i, fx.text(vst2::effGetParamName, i).c_str(),
                fx.text(vst2::effGetParamLabel, i).c_str(), value,
                fx.text(vst2::effGetParamDisplay, i).c_str());
  }
  return 0;
}

}  // namespace twcli
