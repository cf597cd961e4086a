// Rendering audio files through the plug-in: one instance per file, driven
// as a host drives it (sample rate, block size, resume, blocks of the
// replacing routine, suspend, close).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/AudioFormats.h"
#include "tools/AudioReader.h"
#include "tools/AudioWriter.h"
#include "tools/PluginHost.h"
#include "tools/StepTrace.h"

namespace twcli {

struct RenderSettings {
  std::optional<float> sens;    // normalised "Sens"; unset: the plug-in's default
  std::optional<float> outVol;  // normalised (linear) "OutVol"
  int32_t blockSize = 512;
  FormatRequest format;
  unsigned jobs = 1;
  bool quiet = false;
  // A batch renders every file it can and names the others, instead of
  // refusing the whole batch for one file that cannot be rendered.
  bool keepGoing = false;
  std::optional<double> quality;      // MP3, Vorbis, Opus: 0 smallest .. 1 best
  std::optional<double> compression;  // FLAC: 0 fastest .. 1 smallest (level 5)
  StepOutputs steps;                  // the kernel step over time of the (one) input
  // --fit: each file is rendered once to find its peak, then with OutVol
  // lowered so that the peak lies at or under this ceiling (dBFS).
  std::optional<double> fitCeilingDb;
  // --input-format raw: every input is headerless samples as this says.
  std::optional<RawInput> rawInput;
};

// What --fit found for one file.
struct FitOutcome {
  float outVolGiven = 0.0f;  // the OutVol the render would have used
  float peakGiven = 0.0f;    // the peak at that OutVol
  bool lowered = false;      // OutVol was lowered to the result's outVol
};

struct RenderJob {
  std::string input;
  std::string output;
  // The input, opened while planning: each input is opened once.
  std::shared_ptr<SoundReader> openInput;
  OutputFormat format;
  int64_t frames = 0;  // of the input, for the progress bar
};

struct RenderResult {
  int64_t frames = 0;
  int inputChannels = 0;
  int sampleRate = 0;
  uint64_t clipped = 0;
  uint64_t overFullScale = 0;  // samples beyond full scale, clipped or kept
  uint64_t notNumbers = 0;     // NaN samples, written as 0 where the format clips
  float peak = 0.0f;           // the output's highest magnitude before any clipping
  float sens = 0.0f;           // the values in force, as the plug-in reports them
  float outVol = 0.0f;
  std::string sensText;  // display text with label, e.g. "0.500000 Mix"
  std::string outVolText;
  std::optional<StepTracer> steps;  // when settings.steps asks for them
  std::optional<FitOutcome> fit;    // with settings.fitCeilingDb
};

class Progress;

// The OutVol that brings a render's peak at outVol down to the ceiling
// (linear); never above outVol.
float fittedOutVol(float outVol, float peak, double ceiling);

// The line --fit prints for one file.
std::string fitReport(const RenderResult& result, double ceilingDb);

// The decibel value of --outvol-db as the linear value the plug-in takes;
// -inf gives 0.
float outVolFromDecibels(double decibels);

// What a render says about levels beyond full scale: empty when there were
// none; else the count, whether they were clipped or kept, the peak in dBFS
// and the --outvol-db that keeps them under.
std::string fullScaleReport(const RenderResult& result, int format);

// Renders one job with a fresh instance of the module's effect, which
// requireStereoEffect has accepted.
RenderResult renderFile(const PluginModule& module, const RenderJob& job,
                        const RenderSettings& settings, Progress* progress);

// The render subcommand: checks the outputs and every file use, loads and
// checks the plug-in, opens the inputs, renders the jobs on settings.jobs
// threads and prints what happened. Returns the exit status.
int runRender(const std::vector<std::string>& inputs, const std::string& output,
              const RenderSettings& settings, const std::string& pluginPath);

// Throws ToolError unless the effect has two inputs and two outputs, and
// the two parameters (Sens, OutVol) with the functions that set and get them.
void requireStereoEffect(const Effect& fx, const std::string& path);

// --plugin, or the search path.
std::string resolvePlugin(const std::string& pluginPath);

}  // namespace twcli
