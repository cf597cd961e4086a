// The command-line host's handling of what users hand it, one run of
// `tarnwhistle render` per fuzzer input: the input file's bytes are
// arbitrary, and so are the values of --sens, --outvol, --outvol-db,
// --block and --format and the output's extension. The whole program runs
// in-process (its main under another name) against the built plug-in.
//
// Besides the sanitizers' own checks, every run must keep the promises of
// the command line, else the target aborts (a finding):
//   - the exit status is 0, 1 or 2;
//   - a run that fails leaves nothing behind: the folder holds the input
//     alone (no output, no temporary file);
//   - a run that succeeds leaves the input and one output that libsndfile
//     reads back as stereo, with as many frames as libsndfile reads from
//     the input (lossy coders excepted, which pad; block-coded input gives
//     the frames its fact chunk counts, within the last block).
#include <dlfcn.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int tarnwhistleMain(int argc, char** argv);

namespace {

namespace fs = std::filesystem;

fs::path gFolder;
std::string gCommand;  // of the current run, for the report

std::vector<std::string> listing() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(gFolder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "command-line fuzzer: broken promise: %s\n  in:%s\n", what,
                 gCommand.c_str());
    std::abort();
  }
}

// Frames libsndfile delivers from the file, or -1 if it cannot open it.
int64_t readableFrames(const fs::path& path, int* channels, int* format) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return -1;
  std::vector<float> buffer(4096 * static_cast<size_t>(info.channels));
  int64_t frames = 0;
  for (sf_count_t n; (n = sf_readf_float(file, buffer.data(), 4096)) > 0;) frames += n;
  sf_close(file);
  if (channels) *channels = info.channels;
  if (format) *format = info.format;
  return frames;
}

// A value for a numeric option: a number of any size or kind, or any text.
std::string numberText(FuzzedDataProvider& data) {
  switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return std::to_string(data.ConsumeFloatingPointInRange(-0.5, 1.5));
    case 1: {
      char text[64];
      std::snprintf(text, sizeof text, "%.17g", data.ConsumeFloatingPoint<double>());
      return text;
    }
    case 2:
      return std::to_string(data.ConsumeIntegral<int64_t>());
    default:
      return data.ConsumeRandomLengthString(24);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In the build tree: libFuzzer ends without running exit handlers, so
  // the (empty) folder stays.
  gFolder = fs::path(TW_FUZZ_SCRATCH) / ("cli-run-" + std::to_string(::getpid()));
  fs::remove_all(gFolder);
  fs::create_directories(gFolder);
  // Keep the plug-in loaded between runs, so each run's dlopen is cheap.
  if (!::dlopen(TW_FUZZ_PLUGIN, RTLD_NOW | RTLD_LOCAL)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  static const char* const kExtensions[] = {".wav", ".flac", ".au",  ".aiff", ".w64", ".caf",
                                            ".raw", ".ogg",  ".mp3", ".xyz",  "",     ".WAV"};
  static const char* const kFormats[] = {
      "wav",   "flac",  "au",     "aiff", "w64",       "caf",      "raw", "pcm8", "pcm16",
      "pcm24", "float", "double", "ulaw", "wav:pcm32", "au:float", "mp3", "ogg",  "vorbis"};
  std::vector<std::string> args = {"tarnwhistle", "render", "-q", "--plugin", TW_FUZZ_PLUGIN};
  if (data.ConsumeBool()) args.insert(args.end(), {"--sens", numberText(data)});
  if (data.ConsumeBool()) args.insert(args.end(), {"--outvol", numberText(data)});
  if (data.ConsumeBool()) args.push_back("--outvol-db=" + numberText(data));
  if (data.ConsumeBool()) {
    args.insert(args.end(), {"--block", std::to_string(data.ConsumeIntegralInRange(-2, 5000))});
  }
  std::string format;
  if (data.ConsumeBool()) {
    format =
        data.ConsumeBool() ? data.PickValueInArray(kFormats) : data.ConsumeRandomLengthString(12);
    args.insert(args.end(), {"--format", format});
  }
  const std::string extension = data.PickValueInArray(kExtensions);
  for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool mayBeRaw = format.find("raw") != std::string::npos || extension == ".raw";
  const fs::path input = gFolder / "in";
  const fs::path output = gFolder / ("out" + extension);
  {
    const std::vector<uint8_t> file = data.ConsumeRemainingBytes<uint8_t>();
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
  }
  args.insert(args.begin() + 2, {input.string(), "-o", output.string()});

  gCommand.clear();
  for (const std::string& a : args) gCommand += " '" + a + "'";
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = tarnwhistleMain(static_cast<int>(args.size()), argv.data());

  require(status == 0 || status == 1 || status == 2, "exit status 0, 1 or 2");
  const std::vector<std::string> names = listing();
  if (status != 0) {
    require(names.size() == 1 && names[0] == "in", "a failed run leaves only its input");
  } else {
    require(names.size() == 2, "a finished run leaves its input and one output");
    int channels = 0, format = 0;
    const int64_t written = readableFrames(output, &channels, &format);
    // Headerless output cannot be read back without being told its format
    // (libsndfile may even guess one from the name).
    if (!mayBeRaw) {
      require(written >= 0, "the output can be read back");
      require(channels == 2, "the output is stereo");
      const int container = format & SF_FORMAT_TYPEMASK;
      int inputFormat = 0;
      const int64_t frames = readableFrames(input, nullptr, &inputFormat);
      // libsndfile pads AIFF float audio to at least 32 bytes (4 frames of
      // 32-bit stereo, 2 of 64-bit): silence after the last frame, not loss.
      const int encoding = format & SF_FORMAT_SUBMASK;
      const bool aiffPadding =
          container == SF_FORMAT_AIFF &&
          (encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE) && frames < 4 &&
          written == (encoding == SF_FORMAT_FLOAT ? 4 : std::max<int64_t>(frames, 2));
      // libsndfile reads block-coded input (ADPCM, GSM) in whole blocks;
      // the program renders the frames its fact chunk counts, fewer by
      // less than a block (whose frame count is a 16-bit field).
      const int inputEncoding = inputFormat & SF_FORMAT_SUBMASK;
      const bool blockCoded = inputEncoding == SF_FORMAT_IMA_ADPCM ||
                              inputEncoding == SF_FORMAT_MS_ADPCM ||
                              inputEncoding == SF_FORMAT_GSM610;
      if (blockCoded) {
        require(written <= frames && frames - written < 65536,
                "the output has every frame the input holds");
      } else if (container != SF_FORMAT_OGG && container != SF_FORMAT_MPEG && !aiffPadding) {
        require(written == frames, "the output has every frame of the input");
      }
    }
  }
  fs::remove(output);
  fs::remove(input);
  return 0;
}
