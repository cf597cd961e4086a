/*
 * Makes a stereo test signal, writes it as a WAV file, renders that file through the plug-in and
 * reports how the two differ. Control runs straight through runDemo: paths and plug-in are checked
 * first, then the dry file is written, rendered and its result read back. The effect's kernel step
 * is not read from the render but recomputed from the dry samples, one value per frame, and that
 * array feeds the tables and the responses plotted. The small helpers measure level and brightness
 * over frame ranges. Failures leave as exceptions.
 */
#include "tools/Demo.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "dsp/LevelFollower.h"
#include "kernels/KernelBank.h"
#include "tools/PathCheck.h"
#include "tools/Plot.h"
#include "tools/Progress.h"
#include "tools/Response.h"
#include "tools/StepTrace.h"
#include "tools/TextOutput.h"
#include "tools/ToolError.h"

namespace twcli {

namespace fs = std::filesystem;

namespace {

// Linear amplitudes with 1.0 as full scale; dbfs() turns them into text. Both stay 0 for an empty
// range.
struct Levels {
  double peak = 0.0;
  double rms = 0.0;
};

// Of frames first..last-1 of an interleaved stereo signal (all by default).
Levels levelsOf(const std::vector<float>& samples, size_t first = 0, size_t last = SIZE_MAX) {
  Levels levels;
  double sum = 0.0;
  // Frames become sample indices by doubling, both channels together: frames 10 to 19 are samples
  // 20 to 39. The end is held to the data, so a range past it is shortened.
  const size_t begin = 2 * first,
               end = std::min(samples.size(), last == SIZE_MAX ? SIZE_MAX : 2 * last);
  for (size_t i = begin; i < end; ++i) {
    const double x = samples[i];
    levels.peak = std::max(levels.peak, std::fabs(x));
    sum += x * x;
  }
  // The divisor counts samples, not frames, so the RMS is the mean over both channels.
  if (end > begin) levels.rms = std::sqrt(sum / static_cast<double>(end - begin));
  return levels;
}

// The RMS frequency of frames first..last-1, a measure of brightness: for a
// sine of frequency f the first difference has 4 sin^2(pi f / sr) times its
// power, and a mixture gives the power-weighted value of that.
double rmsFrequency(const std::vector<float>& samples, size_t first, size_t last) {
  double power = 0.0, slope = 0.0;
  for (size_t c = 0; c < 2; ++c) {
    // Starts one frame late because each difference needs a predecessor in the same channel. A
    // range of fewer than two frames adds nothing and gives 0.
    for (size_t i = first + 1; i < last; ++i) {
      const double x = samples[2 * i + c], d = x - samples[2 * (i - 1) + c];
      power += x * x;
      slope += d * d;
    }
  }
  // Silence would divide by zero below; written as a negation, the test catches a NaN sum too.
  if (!(power > 0.0)) return 0.0;
  const double kPi = 3.14159265358979323846;
  // Solves the relation above for f. With slope / power = 2 the root is 1.414, half of it 0.707,
  // whose arcsine is pi / 4: a quarter of the sample rate. The frame before the first counted one
  // enters slope but not power, so the ratio can pass 4; the cap keeps asin from returning NaN.
  return kDemoSampleRate / kPi * std::asin(std::min(1.0, std::sqrt(slope / power) / 2.0));
}

// Returns interleaved samples, cut to the frames that arrived so that no unread zeros at the tail
// lower the RMS.
std::vector<float> readAll(const std::string& path) {
  SoundReader reader(path);
  std::vector<float> samples(static_cast<size_t>(reader.info().frames) *
                             static_cast<size_t>(reader.info().channels));
  const int64_t got = reader.read(samples.data(), reader.info().frames);
  samples.resize(static_cast<size_t>(got) * static_cast<size_t>(reader.info().channels));
  return samples;
}

// printf, unless the demo is to be quiet.
struct Summary {
  bool quiet = false;
  // The attribute counts the hidden this as argument 1, so the format is 2 and the values start at
  // 3.
  __attribute__((format(printf, 2, 3))) void operator()(const char* format, ...) const {
    if (quiet) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
  }
};

std::string dbfs(double value) {
  char text[32];
  // Zero has no logarithm, so it is caught first; 0.5 gives "-6.0 dBFS".
  if (value <= 0.0) return "-inf dBFS";
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(value));
  return text;
}

}  // namespace

int runDemo(const std::string& folder, const RenderSettings& settings,
            const std::string& pluginPath) {
  const Summary say{settings.quiet};
  std::error_code ec;
  // The error code is not examined: what decides is whether a folder is there afterwards, so one
  // that already exists will do.
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) throw ToolError("cannot create output folder " + folder);
  const std::string dryPath = (fs::path(folder) / "demo-dry.wav").string();
  const std::string wetPath = (fs::path(folder) / "demo-processed.wav").string();
  const std::string stepsCsvPath = (fs::path(folder) / "demo-steps.csv").string();
  const std::string stepsPlotPath = (fs::path(folder) / "demo-steps.png").string();
  const std::string responsePlotPath = (fs::path(folder) / "demo-response.png").string();
  const std::string plugin = resolvePlugin(pluginPath);
  {
    // Each demo file is its own: none is the plug-in or another (links).
    std::vector<FileUse> uses = {{plugin, "plug-in " + plugin, false, {}}};
    // The picture paths are checked even when nothing will be drawn. All of this comes before the
    // first file is written.
    for (const std::string& out :
         {dryPath, wetPath, stepsCsvPath, stepsPlotPath, responsePlotPath}) {
      checkOutputPath(out);
      uses.push_back({out, "demo file " + out, true, {}});
    }
    checkFileUses(uses);
  }
  const PluginModule module(plugin);
  {
    // The probe lives only in this block, so it is gone before the render starts, while module
    // outlasts both.
    const Effect probe(module);
    requireStereoEffect(probe, module.path());
  }

  const std::vector<float> dry = demoSignal();
  const int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  {
    // The commit must come before the render, which opens this file by its name.
    AtomicSoundWriter writer(dryPath, format, 2, kDemoSampleRate);
    writer.write(dry.data(), static_cast<int64_t>(dry.size() / 2));
    writer.commit();
  }

  // A copy, since settings is const: the caller's choices hold except for the step trace, which
  // goes to the demo's own CSV.
  RenderSettings withSteps = settings;
  withSteps.steps.every = kDemoSampleRate / 200;  // a row per 5 ms
  withSteps.steps.csv = stepsCsvPath;
  RenderJob job;
  job.input = dryPath;
  job.output = wetPath;
  job.format.format = format;
  job.frames = static_cast<int64_t>(dry.size() / 2);
  RenderResult result;
  {
    Progress progress("rendering the demo", static_cast<uint64_t>(job.frames), !settings.quiet);
    result = renderFile(module, job, withSteps, &progress);
  }
  const std::vector<float> wet = readAll(wetPath);

  // The kernel step is the effect's own state, out of a host's sight; the
  // follower's rules give it from the dry signal and the "Sens" in force.
  const tw::FollowerFactors factors = tw::followerFactors(static_cast<float>(kDemoSampleRate));
  std::vector<int32_t> steps(dry.size() / 2);
  // The envelope carries over from frame to frame, so the steps must be computed in order from
  // frame 0, even though the tables below look at separate ranges.
  float envelope = 0.0f;
  for (size_t i = 0; i < steps.size(); ++i) {
    envelope = tw::nextEnvelope(envelope, dry[2 * i], dry[2 * i + 1], factors);
    steps[i] = tw::kernelStepFor(envelope, result.sens);
  }
  // Comes after the processed file was read back, so a failure there leaves the CSV uncommitted.
  result.steps->commitCsv();
  // A build without plotting leaves the two pictures out and says so below.
  const bool drawing = canDrawImages();
  if (drawing) {
    drawFigure(
        stepFigure(*result.steps,
                   "Tarnwhistle demo: kernel step over time, " + stepTitleFacts(*result.steps),
                   1200, 750),
        stepsPlotPath);
  }

  const Levels in = levelsOf(dry), out = levelsOf(wet);
  say("Demo: %.1f s of stereo at %d Hz, Sens %s, OutVol %s\n",
      static_cast<double>(result.frames) / kDemoSampleRate, kDemoSampleRate,
      result.sensText.c_str(), result.outVolText.c_str());
  say("  the same chord and noise, %zu times, from quiet to loud\n", demoRungs().size());
  say("  dry        %-40s peak %-11s RMS %s\n", dryPath.c_str(), dbfs(in.peak).c_str(),
      dbfs(in.rms).c_str());
  say("  processed  %-40s peak %-11s RMS %s\n", wetPath.c_str(), dbfs(out.peak).c_str(),
      dbfs(out.rms).c_str());

  // Both iterators are dereferenced, so the signal must hold at least one frame.
  const auto [lowest, highest] = std::minmax_element(steps.begin(), steps.end());
  say("  kernel steps visited: %d..%d of 0..%d\n", *lowest, *highest, tw::kHighestStep);

  // Per passage: the step it mostly ran at, and how bright it came out.
  say("\n  %-8s %-12s %-11s %-13s %-13s %s\n", "passage", "time", "input peak", "kernel steps",
      "output RMS", "RMS frequency dry -> processed");
  ResponseTable table;
  std::vector<std::string> labels;
  for (size_t r = 0; r < demoRungs().size(); ++r) {
    const DemoRung& rung = demoRungs()[r];
    const size_t first = static_cast<size_t>(std::lround(rung.start * kDemoSampleRate));
    // Rounding the end time could land past the last frame, hence the cap.
    const size_t last =
        std::min(steps.size(), static_cast<size_t>(std::lround(rung.end * kDemoSampleRate)));
    std::vector<size_t> count(tw::kNumKernelSteps, 0);
    // Reversed extremes, so the first frame of the passage sets both.
    int32_t low = tw::kHighestStep, high = 0;
    for (size_t i = first; i < last; ++i) {
      ++count[static_cast<size_t>(steps[i])];
      low = std::min(low, steps[i]);
      high = std::max(high, steps[i]);
    }
    // The position of the largest count is the step itself: counts 0, 5, 9, 9 give step 2, as the
    // lower step wins a tie.
    const int32_t usual =
        static_cast<int32_t>(std::max_element(count.begin(), count.end()) - count.begin());
    const Levels rungIn = levelsOf(dry, first, last), rungOut = levelsOf(wet, first, last);
    char time[32], range[32];
    std::snprintf(time, sizeof time, "%.2f-%.2f s", rung.start, rung.end);
    std::snprintf(range, sizeof range, "%d-%d", low, high);
    say("  %-8zu %-12s %-11s %-13s %-13s %.0f Hz -> %.0f Hz\n", r + 1, time,
        dbfs(rungIn.peak).c_str(), range, dbfs(rungOut.rms).c_str(), rmsFrequency(dry, first, last),
        rmsFrequency(wet, first, last));
    // Until the loop ends, table only collects the steps to compute responses for.
    table.steps.push_back(usual);
    char label[80];
    std::snprintf(label, sizeof label, "passage %zu, %.0f dBFS: step %d", r + 1, rung.peakDbfs,
                  usual);
    labels.push_back(label);
  }
  // Replaces the whole table, which is why the labels are kept aside and put in afterwards.
  table = computeResponses(table.steps, kDemoSampleRate, 400, 20.0);
  table.labels = labels;
  if (drawing) {
    drawFigure(responseFigure(table,
                              "Tarnwhistle demo: the step each passage ran at most, " +
                                  stepTitleFacts(*result.steps) + ", OutVol 0 dB",
                              1200, 750),
               responsePlotPath);
  }

  say("\n  %-10s %-12s %-12s %s\n", "second", "input peak", "output peak", "kernel steps");
  // Rounded up so that a last partial second gets its own row: 12.5 s would give 13 rows, the last
  // labelled "12-12.5 s".
  const size_t seconds = static_cast<size_t>(std::ceil(demoSeconds()));
  for (size_t s = 0; s < seconds; ++s) {
    const size_t first = s * kDemoSampleRate;
    const size_t last = std::min(steps.size(), first + kDemoSampleRate);
    // Stops when the rounded-up count runs past the signal; an empty range would leave the
    // iterators below with nothing to point at.
    if (first >= last) break;
    const auto [low, high] = std::minmax_element(steps.begin() + static_cast<std::ptrdiff_t>(first),
                                                 steps.begin() + static_cast<std::ptrdiff_t>(last));
    char label[48];
    std::snprintf(label, sizeof label, "%zu-%.3g s", s,
                  static_cast<double>(last) / kDemoSampleRate);
    say("  %-10s %-12s %-12s %d-%d\n", label, dbfs(levelsOf(dry, first, last).peak).c_str(),
        dbfs(levelsOf(wet, first, last).peak).c_str(), *low, *high);
  }
  if (drawing) {
    say("\n  plots: %s, %s\n", responsePlotPath.c_str(), stepsPlotPath.c_str());
  } else {
    say("\n  plots: none (this build of tarnwhistle has no plotting)\n");
  }
  say("  kernel step over time as numbers: %s\n", stepsCsvPath.c_str());
  return 0;
}

}  // namespace twcli
