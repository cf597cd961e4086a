// tarnwhistle: renders audio files through the Tarnwhistle plug-in, loaded
// as any VST 2.x host loads it, and shows what a host sees of it.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "TarnwhistleVersion.h"
#include "core/Parameters.h"
#include "tools/AudioFormats.h"
#include "tools/AudioReader.h"
#include "tools/AudioWriter.h"
#include "tools/Demo.h"
#include "tools/Info.h"
#include "tools/Render.h"
#include "tools/Response.h"
#include "tools/ToolError.h"
#include "tools/UsageHints.h"

namespace {

// Exit statuses: 0 success, 1 a failure (nothing written, or not all of
// it), 2 a mistake in the command line.
constexpr int kExitFailure = 1;
// Returned both for mistakes CLI11 finds while parsing and for a UsageError thrown later by a
// subcommand's run(), so the two look the same to a calling script.
constexpr int kExitUsage = 2;

// A plain character array, so the footers wrap it in std::string before joining it to a literal: +
// needs a string object on at least one side.
constexpr char kExitStatusHelp[] =
    "Exit status: 0 when every file was written in full; 1 when something failed (a file "
    "that cannot be read, is cut short or cannot be written, a plug-in that cannot be used), "
    "and no output is then left half-written; 2 for a mistake in the command line.";

// A finite number within lowest..highest, else a message saying what the
// option means (CLI11 reports it as a usage mistake).
CLI::Validator finiteWithin(double lowest, double highest, std::string meaning) {
  // The limits and the meaning are captured by value because the validator is kept by the parser
  // and runs long after this function has returned.
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0') return "'" + text + "' is not a number";
        // isfinite comes first to catch NaN, which would pass both comparisons, as they are false
        // for it. Both ends of the range are allowed: with 0..1, "0" and "1" pass and "1.01" is
        // refused.
        if (!std::isfinite(value) || value < lowest || value > highest) {
          return "'" + text + "' is out of range: " + meaning;
        }
        return {};
      },
      "", "finite-range");
}

// --outvol-db: at most 0 dB; -inf is silence.
CLI::Validator decibelsAtMostZero() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0') return "'" + text + "' is not a number";
        // NaN needs its own test because NaN > 0.0 is false. There is no finiteness test as in
        // finiteWithin, so "-inf" passes; "inf" is stopped by the comparison with 0.
        if (std::isnan(value) || value > 0.0) {
          return "'" + text +
                 "' is out of range: OutVol in decibels is at most 0 dB (unity gain), "
                 "e.g. --outvol-db=-6; -inf is silence";
        }
        return {};
      },
      "", "decibels");
}

// A parameter's default as the effect declares it, for the help texts.
std::string defaultText(tw::ParamIndex index) {
  char text[32];
  // %g drops trailing zeros, so a default of 0.5 reads "0.5" and not "0.500000"; with its six
  // significant digits the text fits well within the buffer.
  std::snprintf(text, sizeof text, "%g", tw::kParameters[index].defaultValue);
  return text;
}

// The options every subcommand shares.
struct CommonOptions {
  // The parser keeps references to these fields once addTo has run, so the object must stay at its
  // address, neither copied nor moved, until parsing is over.
  std::string plugin;
  bool quiet = false;
  // The zeros here are no defaults and never reach the plug-in by themselves: sensValue() and
  // outVolValue() read a number only when its option was counted on the command line.
  double sens = 0.0;
  double outVol = 0.0;
  double outVolDb = 0.0;
  // Owned by the CLI::App they were added to and null until addTo has run; the two value methods
  // dereference them, so addTo must come first.
  CLI::Option* sensOption = nullptr;
  CLI::Option* outVolOption = nullptr;
  CLI::Option* outVolDbOption = nullptr;

  // Called once by each subcommand that loads the plug-in, from its constructor. The help text for
  // --quiet differs between them; a null one leaves the flag out and quiet stays false.
  void addTo(CLI::App* app, const char* quietHelp) {
    app->add_option("--plugin", plugin,
                    "The plug-in module to load (default: Tarnwhistle.so beside this program, "
                    "then the VST folders)");
    if (quietHelp) app->add_flag("-q,--quiet", quiet, quietHelp);
    sensOption = app->add_option("--sens", sens,
                                 "Sens as the host's normalised value, 0..1 (default: the "
                                 "plug-in's own, " +
                                     defaultText(tw::kParamSens) + ")")
                     ->check(finiteWithin(0.0, 1.0, "Sens is the host's normalised value, 0..1"));
    outVolOption =
        app->add_option("--outvol", outVol,
                        "OutVol as the host's normalised value: the linear output "
                        "gain, 0..1 (default: the plug-in's own, " +
                            defaultText(tw::kParamOutVol) + ")")
            ->check(finiteWithin(0.0, 1.0,
                                 "--outvol is a linear gain 0..1 (0.5 is about -6 dB); for "
                                 "decibels write --outvol-db=-6"));
    outVolDbOption = app->add_option("--outvol-db", outVolDb,
                                     "OutVol in decibels, at most 0, e.g. --outvol-db=-6 (0 is "
                                     "unity, -inf silence)")
                         ->check(decibelsAtMostZero());
    // Both options set the same parameter, so the parser refuses a command line that gives the two
    // together, and outVolValue() never has to weigh one against the other.
    outVolOption->excludes(outVolDbOption);
    outVolDbOption->excludes(outVolOption);
  }

  std::optional<float> sensValue() const {
    // An empty result stands for "not given", which is different from zero: "--sens 0" has a count
    // of 1 and yields 0.0, while a command line without --sens yields nullopt.
    return sensOption->count() ? std::optional<float>(static_cast<float>(sens)) : std::nullopt;
  }
  std::optional<float> outVolValue() const {
    // The decibel form is converted here, so callers get a normalised value whichever option was
    // used. At most one of the two counts can be nonzero, thanks to the exclusion in addTo.
    if (outVolDbOption->count()) return twcli::outVolFromDecibels(outVolDb);
    if (outVolOption->count()) return static_cast<float>(outVol);
    return std::nullopt;
  }
};

// Each subcommand: its options, added to the program's parser, and what it
// runs once they are parsed.

struct RenderCommand {
  // The constructor ties options to the fields below, and run() turns what was parsed into the
  // final settings. Some options write straight into settings; those kept in fields of their own
  // need a conversion, a test against other options or a way to tell "not given" from a value.
  CLI::App* command = nullptr;
  twcli::RenderSettings settings;
  std::vector<std::string> inputs;
  std::string output;
  std::string format;
  // Zero is a valid choice for both, so it cannot mark a missing option; run() copies each one
  // into settings only when its option was counted.
  double quality = 0.0, compression = 0.0;
  std::string inputFormat, rawEncoding;
  int rawRate = 0, rawChannels = 0;
  std::string fitDb;  // a flag's value is taken as text: CLI11 rounds numbers to integers
  CLI::Option* fitOption = nullptr;
  CommonOptions common;
  // Kept apart from settings.steps.csv so that run() can tell when the old and the new name are
  // both given and refuse that.
  std::string oldStepsCsv;
  CLI::Option* oldStepsOption = nullptr;
  std::string stepsEvery;  // checked here, for a message of its own

  explicit RenderCommand(CLI::App& app) {
    command = app.add_subcommand("render", "Render audio files through the plug-in");
    command
        ->add_option("inputs", inputs,
                     "Input audio files (WAV, AIFF, FLAC, ...); - reads standard input")
        ->required();
    // -o is checked after parsing, to answer `render in.wav out.wav` with the
    // option it lacks.
    command->add_option("-o,--output", output,
                        "Output file, or an existing folder: with several inputs, a folder that "
                        "gets one file per input; - writes standard output (give --format). "
                        "Required");
    command->add_flag("--keep-going", settings.keepGoing,
                      "With several inputs, render every file that can be rendered and name each "
                      "one that cannot (exit status 1 if any failed), instead of refusing the "
                      "whole batch before rendering");
    // 1 << 20 is 1048576 frames. capture_default_str copies the field's present value into the
    // help text, so a default has to be in place in RenderSettings before this line, not set
    // later.
    command->add_option("--block", settings.blockSize, "Host block size in frames")
        ->check(CLI::Range(1, 1 << 20))
        ->capture_default_str();
    command
        ->add_option("-j,--jobs", settings.jobs,
                     "Render this many files at once, one plug-in instance each")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    // Taken as plain text here; run() hands it to parseFormatRequest once the command line as a
    // whole has been accepted.
    command->add_option("--format", format,
                        "Output container and/or encoding, e.g. wav, flac, pcm16, float, "
                        "aiff:pcm24 (default: the container the output's extension names, and "
                        "the input's encoding). Known: " +
                            twcli::formatNamesHelp());
    command
        ->add_option("--quality", quality,
                     "Encoder quality of MP3, Vorbis (.ogg) and Opus outputs, 0 (smallest file) "
                     "to 1 (best sound); default: libsndfile's")
        ->check(finiteWithin(0.0, 1.0, "--quality goes from 0 (smallest file) to 1 (best sound)"));
    command
        ->add_option("--compression", compression,
                     "Compression of FLAC outputs, 0 (fastest) to 1 (smallest file): 0, 0.2, "
                     "0.4, ... 1 are the encoder's levels 0 to 5, its default (the higher ones "
                     "make files hardly smaller, in much more time); the audio is the same at "
                     "every level; default: 1")
        ->check(finiteWithin(0.0, 1.0, "--compression goes from 0 (fastest) to 1 (smallest file)"));
    // A flag that takes a value only after '=': --fit alone gives "true",
    // the default ceiling.
    const CLI::Validator ceiling =
        finiteWithin(-200.0, 0.0, "--fit=DB takes a ceiling in dBFS, at most 0, e.g. --fit=-0.3");
    // As a flag it does not take the next word as its value: in "--fit -3" the -3 is a separate
    // argument. The equals sign keeps the ceiling apart from the input files that may follow.
    fitOption = command
                    ->add_flag("--fit", fitDb,
                               "--fit or --fit=DB: render each file twice, first to find its "
                               "peak, then with OutVol lowered so that the peak lies at or under "
                               "DB dBFS (default -1); OutVol is never raised above the one given "
                               "(or the plug-in's default) and the value used is printed per file")
                    ->check(CLI::Validator(
                        [ceiling](std::string& text) {
                          // A bare --fit arrives as the word "true", which the range check would
                          // refuse as not being a number, so it is let through first. run() turns
                          // it into -1 dBFS.
                          if (text == "true") return std::string();
                          return ceiling(text);
                        },
                        "", "ceiling"))
                    ->option_text("[=DB]");
    // No check is attached: rawInput() judges the word together with the three options that
    // describe the samples, so its messages can name what is absent or out of place.
    command->add_option("--input-format", inputFormat,
                        "raw: the inputs are headerless samples, described by --rate, "
                        "--channels and --encoding (all three needed); otherwise each input's "
                        "header says what it holds");
    command->add_option("-r,--rate", rawRate, "Sample rate of raw input, in Hz")
        ->check(CLI::Range(1, 768000));
    command->add_option("-c,--channels", rawChannels, "Channels of raw input, 1 or 2")
        ->check(CLI::Range(1, 2));
    command->add_option("-e,--encoding", rawEncoding,
                        "Encoding of raw input: " + twcli::rawEncodingNamesHelp() +
                            " (pcm16 and the like in this machine's byte order)");
    common.addTo(command, "No progress bar and no per-file lines");
    command->add_option("--steps-csv", settings.steps.csv,
                        "Also write the kernel step the level follower picks over time, with the "
                        "input level, as CSV (one input only): each row gives its first frame's "
                        "time, step and envelope, and the lowest and highest step and the peak "
                        "level of its frames; - writes standard output");
    // The old name of --steps-csv, which --steps of response (a list of steps)
    // made ambiguous: still taken, with a note.
    oldStepsOption = command->add_option("--steps", oldStepsCsv)->group("");
    command->add_option("--steps-plot", settings.steps.plot,
                        "Also draw the kernel step and the input level over time (.png or .svg)");
    // Text rather than a number, so that "0", "-5", "4.8" and "10ms" all get the same plain
    // message from run().
    command
        ->add_option("--steps-every", stepsEvery,
                     "Frames per row of --steps-csv and per point of --steps-plot (default: "
                     "10 ms; 1: every frame)")
        ->type_name("FRAMES");
    command->footer(
        "The output is always stereo at the input's sample rate; mono input feeds both of the "
        "effect's inputs. 32-bit float output holds the plug-in's samples bit for bit, also beyond "
        "full scale; integer and lossy (mp3, ogg, opus) output clips at full scale. Each file's "
        "line gives its peak; samples beyond full scale are counted, with the --outvol-db that "
        "keeps them under. MP3 takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 and "
        "48000 Hz, Opus 8000, 12000, 16000, 24000 and 48000 Hz: convert other rates first. Files "
        "appear only when complete. An output file name needs a "
        "known extension (.wav, .flac, .mp3, ...) unless "
        "--format names the container. WAV beyond 4 GiB is written as RF64.\n\n"
        "Pipes: '-' as the input reads standard input; '-o -' writes standard output in a "
        "container that needs no seeking back (wav, with open sizes, au, flac, ogg, mp3, raw), "
        "e.g. "
        "--format au; the "
        "lines about each file then go to standard error.\n\n"
        "Examples:\n"
        "  tarnwhistle render in.wav -o out.wav\n"
        "  tarnwhistle render in.wav -o out.flac --sens 0.25 --outvol-db=-6\n"
        "  tarnwhistle render in.wav -o out.wav --fit\n"
        "  tarnwhistle render in.pcm -o out.wav --input-format raw -r 48000 -c 2 -e s16le\n"
        "  tarnwhistle render *.wav -o processed/ --fit=-0.3 -j 4\n"
        "  tarnwhistle render in.aiff -o out.wav --format float\n"
        "  tarnwhistle render take1.wav take2.wav take3.flac -o processed/ -j 3\n"
        "  tarnwhistle render *.wav -o processed/ --keep-going\n"
        "  tarnwhistle render in.wav -o out.mp3 --quality 0.8\n"
        "  tarnwhistle render in.wav -o out.flac --compression 1\n"
        "  tarnwhistle render in.wav -o out.wav --block 64 --plugin ~/.vst/Tarnwhistle.so\n"
        "  tarnwhistle render in.wav -o out.wav --steps-csv steps.csv --steps-plot steps.png\n"
        "  sox in.wav -t au - | tarnwhistle render - -o - --format au | play -t au -\n\n" +
        std::string(kExitStatusHelp));
  }

  // --input-format raw with its three descriptions, each needed; none of
  // them without it.
  std::optional<twcli::RawInput> rawInput() const {
    // These names must match the registered ones, since get_option throws for a name it does not
    // know. Each goes into one of two lists: with --rate alone, given is "--rate" and missing is
    // "--channels, --encoding".
    const char* described[] = {"--rate", "--channels", "--encoding"};
    std::string given, missing;
    for (const char* name : described) {
      std::string& list = command->get_option(name)->count() ? given : missing;
      list += (list.empty() ? "" : ", ") + std::string(name);
    }
    // Without --input-format the headers describe the inputs, so a stray --rate is reported rather
    // than silently ignored.
    if (inputFormat.empty()) {
      if (!given.empty()) {
        // A comma in the list means more than one name, which picks the verb: "--rate describes",
        // but "--rate, --channels describe".
        throw twcli::UsageError(given + " describe" +
                                (given.find(',') == std::string::npos ? "s" : "") +
                                " raw input: give --input-format raw too");
      }
      return std::nullopt;
    }
    // Tested before the missing list, so a wrong word such as "wav" is reported as such and the
    // user is not first sent to add a rate and channels.
    if (inputFormat != "raw") {
      throw twcli::UsageError(
          "--input-format takes raw (headerless samples); other inputs are "
          "known by their headers");
    }
    if (!missing.empty()) {
      throw twcli::UsageError(
          "--input-format raw needs --rate, --channels and --encoding; missing: " + missing +
          " (e.g. --rate 44100 --channels 2 --encoding s16le)");
    }
    // From here on all three options were given, and the parser has held rate and channels to
    // their ranges. Both are whole numbers, so swapping them in this list would still compile.
    return twcli::RawInput{twcli::parseRawEncoding(rawEncoding), rawChannels, rawRate};
  }

  // Finishes the settings in steps, each of which may throw a UsageError, and starts rendering
  // only at the end; a mistake found here therefore stops the program before runRender is called.
  // The result of runRender becomes the exit status.
  int run() {
    if (!command->get_option("--output")->count()) {
      // Exactly two inputs suggest that the second was meant as the output: "render in.wav
      // out.wav" is answered with "did you mean -o out.wav". For other counts there is nothing to
      // guess from.
      throw twcli::UsageError(
          inputs.size() == 2
              ? "no output given; did you mean -o " + inputs.back() +
                    "? (see tarnwhistle render --help)"
              : "no output given: -o OUT names the output file, or for several inputs an "
                "existing folder (see tarnwhistle render --help)");
    }
    if (oldStepsOption->count()) {
      if (!settings.steps.csv.empty()) {
        throw twcli::UsageError("--steps is the old name of --steps-csv: give one of them");
      }
      // Goes to standard error because standard output may be carrying the rendered audio or the
      // CSV.
      std::fprintf(stderr,
                   "tarnwhistle: note: render --steps FILE is now --steps-csv FILE (response "
                   "--steps is a list of steps); the old name still works\n");
      // Has to happen before the test for "-" further down, so that the old name reaches standard
      // output in the same way as the new one.
      settings.steps.csv = oldStepsCsv;
    }
    if (command->get_option("--steps-every")->count()) {
      // Digits only, which shuts out signs, blanks, fractions and exponents. With at most 18 of
      // them the value stays below the 64-bit limit of about 9.2e18, so strtoll cannot overflow.
      const bool digits = !stepsEvery.empty() && stepsEvery.size() <= 18 &&
                          stepsEvery.find_first_not_of("0123456789") == std::string::npos;
      // Malformed text becomes 0 and fails the same test as a typed "0": "480" gives 480, while
      // "4.8" gives 0 and is refused.
      settings.steps.every = digits ? std::strtoll(stepsEvery.c_str(), nullptr, 10) : 0;
      if (settings.steps.every < 1) {
        throw twcli::UsageError("--steps-every takes a whole number of frames, 1 or more");
      }
    }
    // As after -o, - is standard output.
    if (settings.steps.csv == twcli::kStdio) settings.steps.csv = "/dev/stdout";
    // Left untouched when the option is absent, so that "--quality 0" and no --quality remain two
    // different requests.
    if (command->get_option("--quality")->count()) settings.quality = quality;
    if (command->get_option("--compression")->count()) settings.compression = compression;
    if (!format.empty()) settings.format = twcli::parseFormatRequest(format);
    settings.sens = common.sensValue();
    settings.outVol = common.outVolValue();
    settings.quiet = common.quiet;
    // Called whether or not --input-format was given, because it also refuses raw descriptions
    // that stand without it.
    settings.rawInput = rawInput();
    if (fitOption->count()) {
      // The text has already passed the option's validator, so it is either "true" or a number
      // from -200 to 0 and the strtod result needs no second check: "--fit=-0.3" gives -0.3.
      settings.fitCeilingDb = fitDb == "true" ? -1.0 : std::strtod(fitDb.c_str(), nullptr);
    }
    return twcli::runRender(inputs, output, settings, common.plugin);
  }
};

// Options are parsed straight into the ResponseOptions passed on, so run() has only the default
// output to settle. CommonOptions is not used: there is no --plugin, --sens or --outvol here.
struct ResponseCommand {
  CLI::App* command = nullptr;
  twcli::ResponseOptions options;

  explicit ResponseCommand(CLI::App& app) {
    command = app.add_subcommand(
        "response",
        "Plot the magnitude responses of the kernel steps (PNG, SVG) and write them as CSV");
    // A list, so -o may be repeated to write several kinds of file in one run. It starts without
    // the default, which run() fills in.
    command->add_option("-o,--output", options.outputs,
                        "Files to write, by extension: .png, .svg, .csv (default: "
                        "tarnwhistle-response.png)");
    // The delimiter splits "0,63,127" into three values, and the range check is applied to each of
    // them.
    command
        ->add_option("--steps", options.steps,
                     "Kernel steps to show, comma-separated (default: 0,16,32,...,112,127)")
        ->delimiter(',')
        ->check(CLI::Range(0, 127));
    // The lower limit keeps the Nyquist frequency at 500 Hz or more, well above the 20 Hz where
    // the plotted range begins.
    command->add_option("--rate", options.sampleRate, "Sample rate in Hz")
        ->check(CLI::Range(1000.0, 768000.0))
        ->capture_default_str();
    command->add_option("--points", options.points, "Frequencies from 20 Hz to Nyquist")
        ->check(CLI::Range(2, 100000))
        ->capture_default_str();
    command->add_option("--width", options.width, "Image width (pixels; points for SVG)")
        ->check(CLI::Range(200, 10000))
        ->capture_default_str();
    command->add_option("--height", options.height, "Image height")
        ->check(CLI::Range(150, 10000))
        ->capture_default_str();
    command->add_option("--level-map", options.levelMaps,
                        "Also write which kernel step each level picks, for Sens 0, 0.25, 0.5, "
                        "0.75 and 1 (.png, .svg or .csv)");
    command->add_flag("-q,--quiet", options.quiet, "No summary");
    command->footer(
        "Louder input picks a higher step (and \"Sens\" raises the lowest one), so the curves "
        "show how the tone changes with level. The kernels have fixed taps: at another sample "
        "rate the same step sits at other frequencies. Gains are at OutVol 0 dB.\n\n"
        "Examples:\n"
        "  tarnwhistle response\n"
        "  tarnwhistle response --rate 44100 -o resp.png -o resp.svg -o resp.csv\n"
        "  tarnwhistle response --steps 0,63,127 --rate 96000 -o hi-rate.png\n"
        "  tarnwhistle response --level-map map.png\n\n" +
        std::string(kExitStatusHelp));
  }

  int run() {
    // The default picture depends on both lists, which is why it is not the field's initial value:
    // "--level-map map.png" alone must not add a response plot nobody asked for.
    if (options.outputs.empty() && options.levelMaps.empty()) {
      options.outputs = {"tarnwhistle-response.png"};
    }
    return twcli::runResponse(options);
  }
};

// Has no settings of its own beyond the shared options; those given are applied so that the
// description can show the plug-in with them.
struct InfoCommand {
  CLI::App* command = nullptr;
  CommonOptions common;

  explicit InfoCommand(CLI::App& app) {
    command = app.add_subcommand("info", "Show what a host sees of the plug-in");
    // The null help text leaves out --quiet, as the description is all this subcommand produces.
    common.addTo(command, nullptr);
    command->footer(
        "Examples:\n"
        "  tarnwhistle info\n"
        "  tarnwhistle info --sens 0.25 --outvol-db=-6\n"
        "  tarnwhistle info --plugin build/linux/bin/Tarnwhistle.so\n\n"
        "Exit status: 0 when the plug-in was loaded and described; 1 when it cannot be found, "
        "loaded or used; 2 for a mistake in the command line.");
  }

  int run() { return twcli::runInfo(common.plugin, common.sensValue(), common.outVolValue()); }
};

// Works like render with a signal of its own: it reuses RenderSettings and the shared options, but
// takes a folder in place of inputs and an output.
struct DemoCommand {
  CLI::App* command = nullptr;
  // The initial value doubles as the default, since the argument is optional and
  // capture_default_str puts it into the help.
  std::string folder = "tarnwhistle-demo";
  CommonOptions common;

  explicit DemoCommand(CLI::App& app) {
    command = app.add_subcommand(
        "demo", "Render the built-in ten-second demo signal and summarise what happened");
    command
        ->add_option("folder", folder,
                     "Where demo-dry.wav, demo-processed.wav and the plots and CSV go")
        ->capture_default_str();
    common.addTo(command, "No progress bar and no summary: only the files, and errors");
    command->footer(
        "The signal is one passage, a chord over soft noise, played six times from -40 to -3 "
        "dBFS, so that only the level changes and what the effect does with it can be heard: "
        "the louder passages come out brighter. The summary shows the levels of both files, then "
        "per passage and per second the kernel steps the level follower picked; "
        "demo-steps.png shows the step over time, demo-response.png the responses the passages "
        "ran at.\n\n"
        "Examples:\n"
        "  tarnwhistle demo\n"
        "  tarnwhistle demo out/demo --sens 0.1\n\n" +
        std::string(kExitStatusHelp));
  }

  int run() {
    // Starts from the defaults of RenderSettings; only the three values below come from the
    // command line, so block size, format and the rest are as in a render without those options.
    twcli::RenderSettings settings;
    settings.sens = common.sensValue();
    settings.outVol = common.outVolValue();
    settings.quiet = common.quiet;
    return twcli::runDemo(folder, settings, common.plugin);
  }
};

}  // namespace

// The fuzz target builds this file with TW_CLI_ENTRY set to a name of its
// own, so it can run the whole command line in-process.
#ifndef TW_CLI_ENTRY
#define TW_CLI_ENTRY main
#endif

// Registers the four subcommands, parses, then runs the one that was chosen. Parsing and running
// have separate try blocks, because only a parsing failure is worth a search for a mistyped word.
int TW_CLI_ENTRY(int argc, char** argv) {
  // Comes before the parser is built, and so before the program prints or opens anything.
  twcli::claimStandardStreams();
  CLI::App app{"tarnwhistle " TW_VERSION_STRING
               ": renders audio files through the Tarnwhistle VST 2.x plug-in, a level-dependent "
               "stereo convolution, loaded as a host loads it."};
  // Exactly one subcommand is required, so after a successful parse one of the four below has been
  // chosen. The dispatch at the end relies on this.
  app.require_subcommand(1);
  app.set_version_flag("--version", "tarnwhistle " TW_VERSION_STRING);
  app.footer(
      "Examples:\n"
      "  tarnwhistle demo out/demo\n"
      "  tarnwhistle render song.wav -o song-processed.wav --sens 0.3 --outvol-db=-3\n"
      "  tarnwhistle info\n"
      "Run 'tarnwhistle SUBCOMMAND --help' for the options of each.\n\n" +
      std::string(kExitStatusHelp));
  // Each constructor adds its subcommand to app and leaves references to its own fields there, so
  // these objects must live through the parse. Being declared after app, they are also destroyed
  // before it.
  RenderCommand render(app);
  ResponseCommand response(app);
  InfoCommand info(app);
  DemoCommand demo(app);

  // In CLI11, requests for help or the version arrive as exceptions that are also ParseErrors.
  // Their handlers must stay above the general one, or "--help" would be reported as a mistake
  // with status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // An unknown word can surface in the parser as some other complaint, so the arguments are read
    // again. The hint is empty when each word is known, for example when a value is out of range,
    // and CLI11's own message is then printed.
    const std::string hint = twcli::usageHint(app, argc, argv);
    std::fprintf(stderr, "tarnwhistle: error: %s (see tarnwhistle --help)\n",
                 hint.empty() ? e.what() : hint.c_str());
    // Not app.exit(e), which would return CLI11's own error codes in place of the documented 2.
    return kExitUsage;
  }

  try {
#ifndef TW_CLI_NO_SIGNALS
    // Done after parsing and before any subcommand runs, so that it is in place when output
    // starts. Defining TW_CLI_NO_SIGNALS leaves the call out for a build whose process handles
    // signals itself.
    twcli::removeTemporaryFilesOnSignals();
#endif
    if (render.command->parsed()) return render.run();
    if (response.command->parsed()) return response.run();
    if (info.command->parsed()) return info.run();
    // No test is needed: one subcommand was required and the other three have been ruled out. A
    // fifth one would need its own line above this.
    return demo.run();
  } catch (const twcli::UsageError& e) {
    // Standard output is buffered and standard error is not, so flushing first keeps earlier lines
    // ahead of the error when both go to one terminal or log. This handler must precede the next,
    // which would also catch a UsageError and return 1.
    std::fflush(stdout);
    std::fprintf(stderr, "tarnwhistle: error: %s\n", e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    // Reached by a ToolError and by other standard exceptions, such as running out of memory, so
    // these too end with a message and status 1.
    std::fflush(stdout);
    std::fprintf(stderr, "tarnwhistle: error: %s\n", e.what());
    return kExitFailure;
  }
}
