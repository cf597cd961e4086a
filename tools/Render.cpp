#include "tools/Render.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include "tools/PathCheck.h"
#include "tools/Progress.h"
#include "tools/ToolError.h"

namespace twcli {

namespace fs = std::filesystem;

namespace {

// Strips spaces only, not tabs or line ends. Text that is all spaces comes back empty, which
// displayWithLabel relies on to leave out a blank label.
std::string trim(std::string text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// The plug-in's text for a parameter with its label. A value that reads
// back NaN, and a text the plug-in leaves empty, are named for what they
// are rather than shown as nothing.
std::string displayWithLabel(Effect& fx, int32_t index) {
  const float value = fx.parameter(index);
  if (std::isnan(value)) return "not a number (the plug-in reads it back as NaN)";
  const std::string display = trim(fx.text(vst2::effGetParamDisplay, index));
  if (display.empty()) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g (the plug-in gives no text for it)",
                  static_cast<double>(value));
    return text;
  }
  const std::string label = trim(fx.text(vst2::effGetParamLabel, index));
  return label.empty() ? display : display + " " + label;
}

// Every input stays open from its check to its render: the soft limit of
// open files is raised towards the hard one when a batch needs it.
void allowOpenInputs(size_t inputs) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // The 64 descriptors on top of the inputs leave room for outputs, the plug-in and the standard
  // streams: 300 inputs ask for 364.
  const rlim_t wanted = static_cast<rlim_t>(inputs) + 64;
  if (limit.rlim_cur >= wanted || limit.rlim_cur == limit.rlim_max) return;
  // An unprivileged process cannot go past the hard limit, so the wish is capped there: 5000
  // inputs want 5064, but a hard limit of 4096 gives 4096.
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Standard output (its kept copy once the plug-in's prints go to standard
// error) is a pipe, socket or terminal: nothing written there can be sought
// back to.
bool stdoutIsPipe() { return ::lseek(standardOutput(), 0, SEEK_CUR) < 0 && errno == ESPIPE; }

// Standard output open for appending (>>): every write lands at the end,
// so nothing written can be sought back to either.
bool stdoutAppends() {
  const int flags = ::fcntl(standardOutput(), F_GETFL);
  return flags >= 0 && (flags & O_APPEND);
}

// Follows symbolic links. A path that does not exist yet gives false, which is the usual case for
// a new output file.
bool isFifo(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Cuts the description at its first comma. Without a comma, find gives npos and the whole text is
// kept.
std::string containerName(int format) {
  const std::string text = describeFormat(format);
  return text.substr(0, text.find(','));
}

// The files a render writes besides its audio outputs.
void addStepUses(const StepOutputs& steps, std::vector<FileUse>& uses) {
  if (!steps.csv.empty()) uses.push_back({steps.csv, "--steps-csv " + steps.csv, true, {}});
  if (!steps.plot.empty()) uses.push_back({steps.plot, "--steps-plot " + steps.plot, true, {}});
}

// The files being rendered through the plug-in, one slot per rendering
// thread, for the exit hook: fixed slots, so the hook reads plain memory.
constexpr int kRenderSlots = 256;
char gRenderNames[kRenderSlots][1024];
std::atomic<int> gRenderState[kRenderSlots];  // 0 free, 1 claimed, 2 name ready

// An exit while a file is being rendered can only come from inside the
// plug-in (the program itself ends by returning from main after every
// render): it ends with status 1 and a line naming the file, the named
// temporary files removed, instead of with the plug-in's status.
void onExitDuringRender() {
  bool rendering = false;
  for (int i = 0; i < kRenderSlots; ++i) {
    if (gRenderState[i].load() != 2) continue;
    std::fprintf(stderr,
                 "tarnwhistle: error: the plug-in ended the program while rendering %s; "
                 "the output is not complete\n",
                 gRenderNames[i]);
    rendering = true;
  }
  if (!rendering) return;
  removeTemporaryFiles();
  std::_Exit(1);
}

// While one lives, its file is being rendered through the plug-in.
class RenderInProgress {
 public:
  explicit RenderInProgress(const std::string& what) {
    static const bool hooked = std::atexit(&onExitDuringRender) == 0;
    if (!hooked) return;
    for (int i = 0; i < kRenderSlots; ++i) {
      int expected = 0;
      if (gRenderState[i].compare_exchange_strong(expected, 1)) {
        std::snprintf(gRenderNames[i], sizeof gRenderNames[i], "%s", what.c_str());
        gRenderState[i].store(2);
        slot = i;
        return;
      }
    }
  }
  ~RenderInProgress() {
    if (slot >= 0) gRenderState[slot].store(0);
  }
  RenderInProgress(const RenderInProgress&) = delete;
  RenderInProgress& operator=(const RenderInProgress&) = delete;

 private:
  int slot = -1;
};

// Where a render writes, decided from the command line alone.
struct OutputPlan {
  std::string output;  // a file, a folder, or kStdio
  bool toStdout = false;
  bool toFolder = false;
};

// The output's name for an input rendered into a folder: the input's name,
// with the extension of the container it is written in. That container
// comes from --format or the input's extension, else from the input itself,
// which is then opened here (and kept for the render).
std::string folderOutput(RenderJob& job, const std::string& folder,
                         const RenderSettings& settings) {
  fs::path name = fs::path(job.input).filename();
  int container = settings.format.container ? settings.format.container
                                            : formatForExtension(name.string()).container;
  if (!container) {
    job.openInput = std::make_shared<SoundReader>(job.input, settings.rawInput);
    job.openInput->park();
    container = job.openInput->info().format & SF_FORMAT_TYPEMASK;
  }
  if (formatForExtension(name.string()).container != container) {
    name.replace_extension(extensionFor(container));
  }
  return (fs::path(folder) / name).string();
}

// Into a folder, an output keeps its input's container, which its name
// chose before the input was opened: an input whose extension names another
// container than the one it holds (FLAC named .ogg) is refused, not turned
// into the other. WAV, its extensible form and RF64 are one family.
void requireContainerAsNamed(const std::string& input, int format) {
  const auto family = [](int container) {
    return container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64 ? SF_FORMAT_WAV : container;
  };
  const int named = formatForExtension(input).container;
  const int held = format & SF_FORMAT_TYPEMASK;
  if (!named || family(named) == family(held)) return;
  throw ToolError("input " + input + " holds " + containerName(held) + ", not the " +
                  containerName(named) + " its extension names; into a folder each output keeps " +
                  "its input's container, so rename the input or give --format");
}

// Opens one job's input and makes the checks that need it and no other
// input: channels, length, the output's format and what the output can
// take. Throws ToolError.
void openJob(RenderJob& job, const OutputPlan& where, const RenderSettings& settings) {
  // The render reads the reader opened here: a FIFO or /dev/fd/N can be
  // opened only once, and a file is read as it was checked.
  if (!job.openInput) {
    job.openInput = std::make_shared<SoundReader>(job.input, settings.rawInput);
    job.openInput->park();
  }
  const SF_INFO& info = job.openInput->info();
  const std::string& input = job.input;
  if (settings.fitCeilingDb && !job.openInput->canRewind()) {
    throw ToolError("--fit reads each input twice, and " +
                    (input == kStdio ? std::string("standard input") : "input " + input) +
                    " can be read only once (standard input, a pipe or a FIFO); save it to a "
                    "file first");
  }
  if (info.channels < 1 || info.channels > 2) {
    throw ToolError("input " + input + " has " + std::to_string(info.channels) +
                    " channels; the effect takes mono or stereo files only");
  }
  // Some containers cannot hold an empty file (FLAC and MP3 come out as
  // no bytes at all), so an empty input is refused for every one.
  if (lengthKnown(info) && info.frames == 0) {
    throw ToolError("input " + input + " holds no audio frames; nothing to render");
  }
  job.frames = lengthKnown(info) ? info.frames : 0;
  const std::string named = where.toFolder ? fs::path(input).filename().string() : job.output;
  if (where.toFolder && !settings.format.container) requireContainerAsNamed(input, info.format);
  job.format = chooseOutputFormat(info.format, settings.format, named, 2, info.samplerate);
  const int container = job.format.format & SF_FORMAT_TYPEMASK;
  const uint64_t limit = container == SF_FORMAT_WAV ? 0 : containerSizeLimit(container);
  if (limit && lengthKnown(info) && estimatedFileBytes(job.format.format, 2, info.frames) > limit) {
    throw ToolError("output " + job.output + " would be larger than the " + std::to_string(limit) +
                    " bytes " + describeFormat(job.format.format) +
                    " can hold; write WAV, W64 or CAF");
  }
  // A pipe takes only what is written without seeking back; a file open
  // for appending only what is written strictly forward.
  const bool toStdout = where.toStdout;
  if (toStdout && stdoutAppends() && !writesOnlyForward(job.format.format)) {
    throw UsageError(describeFormat(job.format.format) +
                     " cannot be appended to standard output (>>), as it seeks back to finish "
                     "its header; give --format wav, au or raw, or name the output file");
  }
  if ((toStdout ? stdoutIsPipe() : isFifo(job.output)) && !streamsToPipe(job.format.format)) {
    throw ToolError(describeFormat(job.format.format) + " cannot be written to a pipe (" +
                    (toStdout ? std::string("standard output") : job.output) +
                    "); give --format wav:pcm16, au, flac, ogg, mp3 or raw");
  }
  const int format = job.format.format;
  if (settings.quality && !takesQuality(format)) {
    throw UsageError("--quality applies to MP3, Vorbis and Opus outputs, not to " + job.output +
                     " (" + describeFormat(format) + ")" +
                     (takesCompressionLevel(format) ? "; FLAC takes --compression" : ""));
  }
  if (settings.compression && !takesCompressionLevel(format)) {
    throw UsageError("--compression applies to FLAC outputs, not to " + job.output + " (" +
                     describeFormat(format) + ")" +
                     (takesQuality(format) ? "; lossy outputs take --quality" : ""));
  }
}

// The checks of the command line's outputs, made before any input is
// opened. Throws UsageError or ToolError.
OutputPlan planOutputs(const std::vector<std::string>& inputs, const std::string& output,
                       const RenderSettings& settings) {
  if (inputs.empty()) throw UsageError("no input files");
  if (output.empty()) throw UsageError("-o needs the name of an output file or folder");
  if (std::count(inputs.begin(), inputs.end(), std::string(kStdio)) > 1) {
    throw UsageError("standard input (-) can be read only once");
  }
  std::error_code ec;
  OutputPlan where;
  where.output = output;
  where.toStdout = output == kStdio;
  where.toFolder = !where.toStdout && fs::is_directory(output, ec);
  if (where.toStdout) {
    if (standardOutputClosed()) {
      throw ToolError("standard output is closed; open it, or name the output file after -o");
    }
    if (inputs.size() > 1) throw UsageError("-o - takes one input: standard output holds one file");
    if (!settings.format.container) {
      throw UsageError("-o - needs --format with the container to write, e.g. --format au");
    }
    if (::isatty(STDOUT_FILENO)) {
      throw UsageError(
          "-o - would write audio to the terminal; redirect standard output to a "
          "file or a pipe");
    }
    const int container = settings.format.container;
    if (stdoutIsPipe() && !writableToPipe(container) && container != SF_FORMAT_WAV) {
      throw UsageError(containerName(container) +
                       " cannot be written to a pipe, as it seeks back to finish its header; "
                       "use --format wav (with open sizes), au, flac, ogg, mp3 or raw");
    }
  } else if (where.toFolder) {
    if (std::find(inputs.begin(), inputs.end(), std::string(kStdio)) != inputs.end()) {
      throw UsageError("standard input (-) needs an output file name after -o, not a folder");
    }
  } else {
    if (inputs.size() > 1) {
      throw ToolError("output folder " + output +
                      " does not exist (several inputs need an existing folder after -o)");
    }
    if (!output.empty() && output.back() == '/') {
      throw ToolError("output folder " + output + " does not exist");
    }
    const fs::path parent =
        fs::path(output).has_parent_path() ? fs::path(output).parent_path() : fs::path(".");
    if (!fs::is_directory(parent, ec)) {
      throw ToolError("output folder " + parent.string() + " does not exist");
    }
    if (!settings.format.container && !formatForExtension(output).container) {
      const std::string ext = fs::path(output).extension().string();
      throw UsageError("output " + output +
                       (ext.empty() ? " has no extension" : ": unknown extension " + ext) +
                       " to take the container from; name one (.wav, .flac, .aiff, .mp3, ...) "
                       "or give --format, e.g. --format wav");
    }
    checkOutputPath(output);
  }
  return where;
}

// Every file the render reads or writes, for the one check that none is
// written over another: the plug-in, the inputs, the outputs (standard
// output included) and the step files.
std::vector<FileUse> fileUses(const std::string& plugin, const std::vector<std::string>& inputs,
                              const std::vector<RenderJob>& jobs, const OutputPlan& where,
                              const StepOutputs& steps) {
  std::vector<FileUse> uses;
  if (!plugin.empty()) uses.push_back({plugin, "plug-in " + plugin, false, {}});
  for (const std::string& input : inputs) uses.push_back({input, "input " + input, false, {}});
  for (const RenderJob& job : jobs) {
    if (job.output == kStdio) {
      uses.push_back({"/dev/stdout", "standard output", true, {}});
    } else {
      uses.push_back({job.output, "output " + job.output, true, where.toFolder ? job.input : ""});
    }
  }
  addStepUses(steps, uses);
  return uses;
}

// A problem of one input's own: the batch stops (failures null), or the
// input is named in failures (one line naming the file) and left out.
void inputFailed(const std::string& input, const std::string& why,
                 std::vector<std::string>* failures) {
  if (!failures) throw ToolError(why);
  failures->push_back(why.find(input) == std::string::npos ? input + ": " + why : why);
}

// Names every job's output, checks every file use and then the step files,
// all before any input is read (only an input rendered into a folder whose
// name does not give its output's container is opened for it).
std::vector<RenderJob> nameJobs(const std::vector<std::string>& inputs, const OutputPlan& where,
                                const RenderSettings& settings, const std::string& plugin,
                                std::vector<std::string>* failures) {
  std::vector<RenderJob> jobs;
  for (const std::string& input : inputs) {
    RenderJob job;
    job.input = input;
    try {
      if (where.toFolder) {
        job.output = folderOutput(job, where.output, settings);
        checkOutputPath(job.output);
      } else {
        job.output = where.output;
      }
      jobs.push_back(std::move(job));
    } catch (const UsageError&) {
      throw;
    } catch (const ToolError& e) {
      inputFailed(input, e.what(), failures);
    }
  }
  checkFileUses(fileUses(plugin, inputs, jobs, where, settings.steps));
  checkStepOutputs(settings.steps, inputs.size());
  return jobs;
}

// Opens each job's input and makes its own checks; returns the jobs that
// passed.
std::vector<RenderJob> openJobs(std::vector<RenderJob> named, const OutputPlan& where,
                                const RenderSettings& settings,
                                std::vector<std::string>* failures) {
  allowOpenInputs(named.size());
  std::vector<RenderJob> jobs;
  for (RenderJob& job : named) {
    try {
      openJob(job, where, settings);
      jobs.push_back(std::move(job));
    } catch (const UsageError&) {
      throw;
    } catch (const ToolError& e) {
      inputFailed(job.input, e.what(), failures);
    }
  }
  return jobs;
}

}  // namespace

// Called on a probe before the batch starts and again on each instance renderFile makes, whose
// buffers are laid out for exactly two channels each way.
void requireStereoEffect(const Effect& fx, const std::string& path) {
  const vst2::AEffect& d = *fx.descriptor();
  if (d.numInputs != 2 || d.numOutputs != 2) {
    throw ToolError("plug-in " + path + " has " + std::to_string(d.numInputs) + " inputs and " +
                    std::to_string(d.numOutputs) +
                    " outputs; this program renders through 2-in, 2-out effects only");
  }
  fx.requireParameter(0);  // Sens
  fx.requireParameter(1);  // OutVol
}

// Decibels of amplitude, so 20 dB is a factor of ten: 0 gives 1.0, -20 gives 0.1 and -6 gives
// about 0.501.
float outVolFromDecibels(double decibels) {
  if (std::isinf(decibels) && decibels < 0) return 0.0f;
  return static_cast<float>(std::pow(10.0, decibels / 20.0));
}

namespace {

std::string inputName(const RenderJob& job) {
  return job.input == kStdio ? std::string("standard input") : job.input;
}

// Feeds the reader's frames, from where it stands, through a fresh instance
// of the module's effect at the settings' Sens and the given OutVol (unset:
// the plug-in's default); hands each block of interleaved stereo output to
// sink. Fills in the result's frames and parameter values.
template <class Sink>
void processInput(const PluginModule& module, SoundReader& reader, const RenderSettings& settings,
                  std::optional<float> outVol, RenderResult& result, bool traceSteps,
                  Progress* progress, Sink&& sink) {
  const int channels = reader.info().channels;
  const int rate = reader.info().samplerate;
  const int32_t block = settings.blockSize;

  // The module's effect was checked once, before the first file.
  Effect fx(module);
  if (settings.sens) fx.setParameter(0, *settings.sens);
  if (outVol) fx.setParameter(1, *outVol);
  result.frames = 0;
  result.inputChannels = channels;
  result.sampleRate = rate;
  result.sens = fx.parameter(0);
  result.outVol = fx.parameter(1);
  result.sensText = displayWithLabel(fx, 0);
  result.outVolText = displayWithLabel(fx, 1);

  const size_t frames = static_cast<size_t>(block);
  std::vector<float> interleavedIn(frames * static_cast<size_t>(channels));
  std::vector<float> inL(frames), inR(frames), outL(frames), outR(frames);
  std::vector<float> interleavedOut(frames * 2);
  // Mono input feeds both inputs of the effect.
  float* inputs[2] = {inL.data(), channels == 1 ? inL.data() : inR.data()};
  float* outputs[2] = {outL.data(), outR.data()};

  // The follower's steps, from the same samples the plug-in gets.
  if (traceSteps) {
    result.steps.emplace(rate, result.sens, settings.steps.every);
    if (!settings.steps.csv.empty()) result.steps->streamCsv(settings.steps.csv);
  }

  fx.setSampleRate(static_cast<float>(rate));
  fx.setBlockSize(block);
  fx.resume();
  for (;;) {
    const int64_t n = reader.read(interleavedIn.data(), block);
    if (n <= 0) break;
    const size_t count = static_cast<size_t>(n);
    if (result.steps) result.steps->feed(interleavedIn.data(), channels, n);
    for (size_t i = 0; i < count; ++i) {
      inL[i] = interleavedIn[i * static_cast<size_t>(channels)];
      if (channels == 2) inR[i] = interleavedIn[i * 2 + 1];
    }
    std::fill(outL.begin(), outL.end(), 0.0f);
    std::fill(outR.begin(), outR.end(), 0.0f);
    fx.processReplacing(inputs, outputs, static_cast<int32_t>(n));
    for (size_t i = 0; i < count; ++i) {
      interleavedOut[2 * i] = outL[i];
      interleavedOut[2 * i + 1] = outR[i];
    }
    sink(interleavedOut.data(), n);
    result.frames += n;
    if (progress) progress->add(count);
  }
  fx.suspend();
}

double linearFromDb(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace

float fittedOutVol(float outVol, float peak, double ceiling) {
  if (!(peak > ceiling) || !std::isfinite(peak)) return outVol;
  // The output is the kernels' output times OutVol, rounded once per
  // sample: scaled by ceiling/peak, with a margin of a few float steps for
  // that rounding, it stays at or under the ceiling.
  const double wanted = static_cast<double>(outVol) * ceiling / static_cast<double>(peak) *
                        (1.0 - 4.0 * std::numeric_limits<float>::epsilon());
  float fitted = static_cast<float>(wanted);
  if (static_cast<double>(fitted) > wanted) fitted = std::nextafter(fitted, 0.0f);
  return std::min(fitted, outVol);
}

RenderResult renderFile(const PluginModule& module, const RenderJob& job,
                        const RenderSettings& settings, Progress* progress) {
  std::shared_ptr<SoundReader> opened =
      job.openInput ? job.openInput : std::make_shared<SoundReader>(job.input, settings.rawInput);
  SoundReader& reader = *opened;
  const int rate = reader.info().samplerate;

  const RenderInProgress rendering(
      (job.input == kStdio ? std::string("standard input") : job.input) + " into " +
      (job.output == kStdio ? std::string("standard output") : job.output));

  RenderResult result;
  std::optional<float> outVol = settings.outVol;
  std::optional<FitOutcome> fit;
  if (settings.fitCeilingDb) {
    // The first pass only measures the peak; the effect is deterministic,
    // so the second one, at the fitted OutVol, gives that peak scaled.
    float peak = 0.0f;
    bool finite = true;
    processInput(module, reader, settings, outVol, result, false, progress,
                 [&](const float* y, int64_t n) {
                   for (int64_t i = 0; i < 2 * n; ++i) {
                     const float a = std::fabs(y[i]);
                     if (!std::isfinite(a))
                       finite = false;
                     else if (a > peak)
                       peak = a;
                   }
                 });
    if (result.frames == 0) {
      throw ToolError("input " + inputName(job) + " holds no audio frames; nothing to render");
    }
    reader.rewind();
    fit.emplace();
    fit->outVolGiven = result.outVol;
    fit->peakGiven = finite ? peak : std::numeric_limits<float>::infinity();
    const float fitted =
        fittedOutVol(result.outVol, fit->peakGiven, linearFromDb(*settings.fitCeilingDb));
    if (fitted < result.outVol) {
      outVol = fitted;
      fit->lowered = true;
    }
  }

  AtomicSoundWriter writer(job.output, job.format.format, 2, rate,
                           lengthKnown(reader.info()) ? reader.info().frames : -1);
  // The coder's settings first: the MP3 coder starts on the first tag.
  if (settings.quality) writer.setQuality(*settings.quality);
  if (settings.compression) writer.setCompressionLevel(*settings.compression);
  writer.copyTags(reader.handle());

  processInput(module, reader, settings, outVol, result, settings.steps.any(), progress,
               [&](const float* y, int64_t n) { writer.write(y, n); });
  if (result.frames == 0) {
    throw ToolError("input " + inputName(job) + " holds no audio frames; nothing to render");
  }
  writer.commit();
  if (result.steps) result.steps->finish();
  result.clipped = writer.clippedSamples();
  result.overFullScale = writer.samplesOverFullScale();
  result.notNumbers = writer.samplesNotNumbers();
  result.peak = writer.peak();
  result.fit = fit;
  return result;
}

std::string resolvePlugin(const std::string& pluginPath) {
  return pluginPath.empty() ? findPlugin() : pluginPath;
}

namespace {

// The first test is written as a negation so that NaN joins zero in giving -inf; log10 then sees
// only positive finite values. A magnitude of 1.0 gives +0.0 dBFS and 0.5 gives -6.0 dBFS.
std::string dbfsText(double magnitude) {
  if (!(magnitude > 0.0)) return "-inf dBFS";
  if (std::isinf(magnitude)) return "+inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f dBFS", 20.0 * std::log10(magnitude));
  return text;
}

}  // namespace

std::string fullScaleReport(const RenderResult& r, int format) {
  if (r.overFullScale == 0 && r.notNumbers == 0) return {};
  const unsigned long long samples = static_cast<unsigned long long>(r.frames) * 2;
  char text[400];
  std::string nan;
  if (r.notNumbers > 0) {
    std::snprintf(
        text, sizeof text, "%llu of %llu samples were not numbers (NaN), %s",
        static_cast<unsigned long long>(r.notNumbers), samples,
        clipsOnWrite(format) ? "written as 0" : "kept as they are (the file holds floats)");
    nan = text;
  }
  if (r.overFullScale == 0) return nan;
  if (clipsOnWrite(format)) {
    std::snprintf(text, sizeof text, "%llu of %llu samples clipped at full scale (peak %s)",
                  static_cast<unsigned long long>(r.clipped), samples, dbfsText(r.peak).c_str());
  } else {
    std::snprintf(text, sizeof text,
                  "%llu of %llu samples beyond full scale, kept as they are (the file holds "
                  "floats; peak %s)",
                  static_cast<unsigned long long>(r.overFullScale), samples,
                  dbfsText(r.peak).c_str());
  }
  std::string report = text;
  // The output is the kernels' output times OutVol: lowering OutVol by the
  // peak's excess keeps every sample under, rounded down to 0.1 dB with a
  // little room for the float rounding of the product.
  if (std::isfinite(r.peak) && r.peak > 1.0f && r.outVol > 0.0f) {
    const double db = 20.0 * std::log10(static_cast<double>(r.outVol)) -
                      20.0 * std::log10(static_cast<double>(r.peak)) - 0.01;
    std::snprintf(text, sizeof text, "; --outvol-db=%.1f keeps them under",
                  std::floor(db * 10.0) / 10.0);
    report += text;
  } else if (std::isinf(r.peak)) {
    report += "; some are infinite, which no OutVol mends";
  }
  if (!nan.empty()) report += "; " + nan;
  return report;
}

namespace {

std::string outVolText(float outVol) {
  char text[64];
  if (outVol > 0.0f) {
    std::snprintf(text, sizeof text, "%.6g (%.1f dB)", static_cast<double>(outVol),
                  20.0 * std::log10(static_cast<double>(outVol)));
  } else {
    std::snprintf(text, sizeof text, "0 (-inf dB)");
  }
  return text;
}

}  // namespace

std::string fitReport(const RenderResult& r, double ceilingDb) {
  if (!r.fit) return {};
  const FitOutcome& fit = *r.fit;
  char ceiling[32];
  std::snprintf(ceiling, sizeof ceiling, "%g dBFS", ceilingDb);
  if (fit.lowered) {
    return "--fit " + std::string(ceiling) + ": OutVol lowered from " +
           outVolText(fit.outVolGiven) + " to " + outVolText(r.outVol) + "; peak " +
           dbfsText(r.peak) + " (it would have been " + dbfsText(fit.peakGiven) + ")";
  }
  if (!std::isfinite(fit.peakGiven)) {
    return "--fit " + std::string(ceiling) + ": OutVol " + outVolText(r.outVol) +
           " kept: the output holds infinite or NaN samples, which no OutVol mends";
  }
  std::string text = "--fit " + std::string(ceiling) + ": OutVol " + outVolText(r.outVol) +
                     " kept; peak " + dbfsText(r.peak) + ", at or under the ceiling";
  if (fit.outVolGiven > 0.0f && fit.peakGiven > 0.0f) {
    const double atUnity = static_cast<double>(fit.peakGiven) / fit.outVolGiven;
    if (atUnity <= linearFromDb(ceilingDb)) {
      text += "; even at OutVol 0 dB it would be " + dbfsText(atUnity) +
              ", so no OutVol needs lowering";
    }
  } else if (fit.peakGiven == 0.0f) {
    text += "; the output is silent";
  }
  return text;
}

namespace {

// What the jobs came to, each either a result or the error that stopped it.
struct Outcome {
  std::vector<RenderResult> results;
  std::vector<std::string> errors;  // empty where the job's file was written
};

// Renders the jobs on settings.jobs threads, one plug-in instance each.
Outcome renderJobs(const PluginModule& module, const std::vector<RenderJob>& jobs,
                   const RenderSettings& settings) {
  uint64_t totalFrames = 0;
  for (const RenderJob& job : jobs)
    totalFrames += static_cast<uint64_t>(std::max<int64_t>(0, job.frames));
  // --fit reads every file twice.
  if (settings.fitCeilingDb) totalFrames *= 2;
  Progress progress("rendering", totalFrames, !settings.quiet);

  Outcome outcome;
  outcome.results.resize(jobs.size());
  outcome.errors.resize(jobs.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) {
      try {
        outcome.results[i] = renderFile(module, jobs[i], settings, &progress);
      } catch (const std::exception& e) {
        outcome.errors[i] = e.what();
      }
    }
  };
  const unsigned threads =
      std::max(1u, std::min<unsigned>(settings.jobs, static_cast<unsigned>(jobs.size())));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  progress.finish();
  return outcome;
}

// One line per file (an error, or what was written), the step files, the
// notes and warnings about levels, and for a batch the count line. Returns
// the exit status.
int reportRender(const std::vector<RenderJob>& jobs, Outcome& outcome,
                 const std::vector<std::string>& failures, const RenderSettings& settings,
                 FILE* lines) {
  size_t written = 0, failed = failures.size(), clippedFiles = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const RenderJob& job = jobs[i];
    if (!outcome.errors[i].empty()) {
      const std::string& why = outcome.errors[i];
      std::fprintf(stderr, "tarnwhistle: error: %s%s\n",
                   why.find(job.input) == std::string::npos && job.input != kStdio
                       ? (job.input + ": ").c_str()
                       : "",
                   why.c_str());
      ++failed;
      continue;
    }
    ++written;
    RenderResult& r = outcome.results[i];
    const std::string outName = job.output == kStdio ? "standard output" : job.output;
    if (!settings.quiet) {
      if (!job.format.note.empty()) {
        std::fprintf(stderr, "tarnwhistle: note: %s: %s\n", job.output.c_str(),
                     job.format.note.c_str());
      }
      char over[96];
      if (r.overFullScale == 0 && r.notNumbers == 0) {
        std::snprintf(over, sizeof over, "none beyond full scale");
      } else if (r.notNumbers == 0) {
        std::snprintf(over, sizeof over, "%llu samples beyond full scale",
                      static_cast<unsigned long long>(r.overFullScale));
      } else {
        std::snprintf(over, sizeof over, "%llu samples beyond full scale, %llu not numbers",
                      static_cast<unsigned long long>(r.overFullScale),
                      static_cast<unsigned long long>(r.notNumbers));
      }
      std::fprintf(lines, "%s -> %s: %s, %s in, %d Hz, %.2f s, Sens %s, OutVol %s, peak %s, %s\n",
                   job.input == kStdio ? "standard input" : job.input.c_str(), outName.c_str(),
                   describeFormat(job.format.format).c_str(),
                   r.inputChannels == 1 ? "mono" : "stereo", r.sampleRate,
                   static_cast<double>(r.frames) / r.sampleRate, r.sensText.c_str(),
                   r.outVolText.c_str(), dbfsText(r.peak).c_str(), over);
    }
    if (r.fit && !settings.quiet) {
      std::fprintf(lines, "%s: %s\n", outName.c_str(),
                   fitReport(r, *settings.fitCeilingDb).c_str());
    }
    if (r.steps) writeStepOutputs(settings.steps, *r.steps, job.input);
    const std::string report = fullScaleReport(r, job.format.format);
    if (!report.empty()) {
      // Clipping changes the sound: a warning, even with -q. Kept floats
      // are only a note.
      if (clipsOnWrite(job.format.format)) {
        std::fprintf(stderr, "tarnwhistle: warning: %s: %s\n", outName.c_str(), report.c_str());
      } else if (!settings.quiet) {
        std::fprintf(stderr, "tarnwhistle: note: %s: %s\n", outName.c_str(), report.c_str());
      }
    }
    if (r.clipped > 0 || (r.notNumbers > 0 && clipsOnWrite(job.format.format))) ++clippedFiles;
  }
  if (settings.keepGoing || jobs.size() + failures.size() > 1) {
    if (!settings.quiet || failed > 0) {
      std::fprintf(lines, "%zu file%s written, %zu failed, %zu clipped\n", written,
                   written == 1 ? "" : "s", failed, clippedFiles);
    }
  }
  std::fflush(lines);
  return failed > 0 ? 1 : 0;
}

}  // namespace

int runRender(const std::vector<std::string>& inputs, const std::string& requestedOutput,
              const RenderSettings& settings, const std::string& pluginPath) {
  const std::string output =
      namesStandardOutput(requestedOutput) ? std::string(kStdio) : requestedOutput;
  // The plan, in order: the outputs, the plug-in's path, every file use
  // (before any input is opened), the plug-in loaded and checked once,
  // then the inputs.
  std::vector<std::string> failures;
  // A batch collects every input's problems, so that a refused batch names
  // them all at once.
  std::vector<std::string>* const failuresOrNull =
      settings.keepGoing || inputs.size() > 1 ? &failures : nullptr;
  // A batch refused for one file says that nothing was rendered.
  auto planning = [&](auto&& step) {
    try {
      return step();
    } catch (const UsageError&) {
      throw;
    } catch (const ToolError& e) {
      if (inputs.size() < 2 || settings.keepGoing) throw;
      throw ToolError(std::string(e.what()) +
                      "; nothing was rendered (--keep-going renders the files that can be)");
    }
  };
  const OutputPlan where = planning([&] { return planOutputs(inputs, output, settings); });
  const std::string plugin = resolvePlugin(pluginPath);
  std::vector<RenderJob> named =
      planning([&] { return nameJobs(inputs, where, settings, plugin, failuresOrNull); });

  // While the audio or the steps go to standard output, whatever the
  // plug-in prints goes to standard error, and so does every line.
  const bool stdoutTaken = where.toStdout || namesStandardOutput(settings.steps.csv);
  FILE* const lines = stdoutTaken ? stderr : stdout;
  if (stdoutTaken) divertStandardOutput();
  std::optional<PluginModule> loaded;
  try {
    loaded.emplace(plugin);
    // Refuse a module whose entry gives no effect, or one of other channel
    // counts, before any file is begun.
    const Effect probe(*loaded);
    requireStereoEffect(probe, loaded->path());
  } catch (const UsageError&) {
    throw;
  } catch (const ToolError& e) {
    if (!settings.keepGoing) throw;
    // A batch that goes on past failures ends with its count line, even
    // when no file can be rendered at all.
    std::fprintf(stderr, "tarnwhistle: error: %s\n", e.what());
    std::fprintf(lines, "0 files written, %zu failed, 0 clipped\n", inputs.size());
    return 1;
  }
  const PluginModule& module = *loaded;

  const std::vector<RenderJob> jobs =
      planning([&] { return openJobs(std::move(named), where, settings, failuresOrNull); });
  if (!settings.keepGoing && failures.size() == 1) {
    throw ToolError(failures.front() +
                    "; nothing was rendered (--keep-going renders the files that can be)");
  }
  if (!settings.keepGoing && !failures.empty()) {
    for (const std::string& failure : failures) {
      std::fprintf(stderr, "tarnwhistle: error: %s\n", failure.c_str());
    }
    throw ToolError(std::to_string(failures.size()) + " of " + std::to_string(inputs.size()) +
                    " inputs cannot be rendered; nothing was rendered (--keep-going renders the "
                    "files that can be)");
  }
  for (const std::string& failure : failures) {
    std::fprintf(stderr, "tarnwhistle: error: %s\n", failure.c_str());
  }
  if (jobs.empty()) {
    std::fprintf(lines, "0 files written, %zu failed, 0 clipped\n", failures.size());
    return 1;
  }
  Outcome outcome = renderJobs(module, jobs, settings);
  return reportRender(jobs, outcome, failures, settings, lines);
}

}  // namespace twcli
