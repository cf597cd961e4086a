#include "tools/Demo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "dsp/LevelFollower.h"
#include "tools/Progress.h"
#include "tools/ToolError.h"

namespace twcli {

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSeconds = 10.0;
constexpr double kPeak = 0.89;  // about -1 dBFS

// A fixed-seed generator: the noise is the same on every run.
class Noise {
 public:
  double next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }

 private:
  uint32_t state = 0x2545f491u;
};

// A short fade at both ends of a segment, so cuts do not click.
double edgeFade(double t, double start, double end) {
  constexpr double kFade = 0.005;
  return std::clamp(std::min(t - start, end - t) / kFade, 0.0, 1.0);
}

double decay(double age, double time) { return age < 0.0 ? 0.0 : std::exp(-age / time); }

// One plucked note with a few harmonics.
double pluck(double age, double freq) {
  if (age < 0.0) return 0.0;
  const double p = 2.0 * kPi * freq * age;
  return (std::sin(p) + 0.5 * std::sin(2.0 * p) + 0.25 * std::sin(3.0 * p)) * decay(age, 0.15);
}

// A chord of band-limited saw-like tones; detune shifts the right channel.
double chord(double t, double detune) {
  static constexpr double kRoots[] = {110.0, 138.6, 164.8, 220.0};
  double sum = 0.0;
  for (double root : kRoots) {
    for (int h = 1; h <= 6; ++h) sum += std::sin(2.0 * kPi * root * detune * h * t) / h;
  }
  return sum / 8.0;
}

}  // namespace

std::vector<float> demoSignal() {
  const size_t frames = static_cast<size_t>(kSeconds * kDemoSampleRate);
  std::vector<double> left(frames), right(frames);
  Noise noise;
  static constexpr double kScale[] = {261.6, 293.7, 329.6, 392.0, 440.0, 392.0, 329.6, 293.7};
  double hatState = 0.0;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kDemoSampleRate;
    const double white = noise.next();
    double l = 0.0, r = 0.0;
    if (t < 2.0) {
      // Quiet plucked phrase, a note every quarter second (about -30 dBFS).
      const int note = static_cast<int>(t / 0.25);
      const double age = t - note * 0.25;
      l = r = 0.03 * pluck(age, kScale[note % 8]);
      r *= 0.8;
    } else if (t < 4.0) {
      // Loud drums: kick on the beat, snare between, hats on eighths.
      const double beat = std::fmod(t - 2.0, 0.5);
      const double kickPhase =
          2.0 * kPi * (55.0 * beat + 95.0 * 0.03 * (1.0 - std::exp(-beat / 0.03)));
      const double kick = 0.9 * std::sin(kickPhase) * decay(beat, 0.12);
      const double snare =
          0.6 * white * decay(std::fmod(t - 2.25, 0.5), 0.08) * (t >= 2.25 ? 1.0 : 0.0);
      const double hatNoise = white - hatState;  // a first difference: bright noise
      hatState = white;
      const double hat = 0.15 * hatNoise * decay(std::fmod(t - 2.0, 0.125), 0.02);
      l = kick + snare + 0.8 * hat;
      r = kick + 0.8 * snare + hat;
    } else if (t < 7.0) {
      // The level ramp: -48 dBFS to about -1 dBFS in three seconds.
      const double db = -48.0 + 47.0 * (t - 4.0) / 3.0;
      const double gain = std::pow(10.0, db / 20.0) * edgeFade(t, 4.0, 7.0);
      l = gain * chord(t, 1.0);
      r = gain * chord(t, 1.003);
    } else if (t < 8.2) {
      // Loud chord with a tremolo, cut off into silence.
      const double gain = (0.7 + 0.2 * std::sin(2.0 * kPi * 5.0 * t)) * edgeFade(t, 7.0, 8.2);
      l = gain * chord(t, 0.5);
      r = gain * chord(t, 0.502);
    } else if (t >= 8.6) {
      // Quiet ticks, and one last loud hit.
      const double tick = 0.02 * white * decay(std::fmod(t - 8.6, 0.2), 0.005);
      const double hit = 0.8 * white * decay(t - 9.3, 0.05) * (t >= 9.3 ? 1.0 : 0.0);
      l = tick + hit;
      r = 0.7 * tick + hit;
    }
    left[i] = l;
    right[i] = r;
  }
  double peak = 0.0;
  for (size_t i = 0; i < frames; ++i)
    peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  const double scale = peak > 0.0 ? kPeak / peak : 1.0;
  std::vector<float> interleaved(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    interleaved[2 * i] = static_cast<float>(left[i] * scale);
    interleaved[2 * i + 1] = static_cast<float>(right[i] * scale);
  }
  return interleaved;
}

namespace {

struct Levels {
  double peak = 0.0;
  double rms = 0.0;
};

Levels levelsOf(const std::vector<float>& samples) {
  Levels levels;
  double sum = 0.0;
  for (float x : samples) {
    levels.peak = std::max(levels.peak, static_cast<double>(std::fabs(x)));
    sum += static_cast<double>(x) * x;
  }
  if (!samples.empty()) levels.rms = std::sqrt(sum / static_cast<double>(samples.size()));
  return levels;
}

std::vector<float> readAll(const std::string& path) {
  SoundReader reader(path);
  std::vector<float> samples(static_cast<size_t>(reader.info().frames) *
                             static_cast<size_t>(reader.info().channels));
  const int64_t got = reader.read(samples.data(), reader.info().frames);
  samples.resize(static_cast<size_t>(got) * static_cast<size_t>(reader.info().channels));
  return samples;
}

std::string dbfs(double value) {
  char text[32];
  if (value <= 0.0) return "-inf dBFS";
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(value));
  return text;
}

}  // namespace

int runDemo(const std::string& folder, const RenderSettings& settings,
            const std::string& pluginPath) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) throw ToolError("cannot create output folder " + folder);
  const std::string dryPath = (fs::path(folder) / "demo-dry.wav").string();
  const std::string wetPath = (fs::path(folder) / "demo-processed.wav").string();
  const PluginModule module(resolvePlugin(pluginPath));
  {
    const Effect probe(module);
    requireStereoEffect(probe, module.path());
  }

  const std::vector<float> dry = demoSignal();
  const int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  {
    AtomicSoundWriter writer(dryPath, format, 2, kDemoSampleRate);
    writer.write(dry.data(), static_cast<int64_t>(dry.size() / 2));
    writer.commit();
  }

  RenderJob job;
  job.input = dryPath;
  job.output = wetPath;
  job.format.format = format;
  job.frames = static_cast<int64_t>(dry.size() / 2);
  RenderResult result;
  {
    Progress progress("rendering the demo", static_cast<uint64_t>(job.frames), !settings.quiet);
    result = renderFile(module, job, settings, &progress);
  }
  const std::vector<float> wet = readAll(wetPath);

  // The kernel step is the effect's own state, out of a host's sight; the
  // follower's rules give it from the dry signal and the "Sens" in force.
  const tw::FollowerFactors factors = tw::followerFactors(static_cast<float>(kDemoSampleRate));
  float envelope = 0.0f;
  int32_t lowest = tw::kHighestStep, highest = 0;
  const size_t seconds = static_cast<size_t>(std::ceil(kSeconds));
  std::vector<int32_t> secondLow(seconds, tw::kHighestStep), secondHigh(seconds, 0);
  for (size_t i = 0; i < dry.size() / 2; ++i) {
    envelope = tw::nextEnvelope(envelope, dry[2 * i], dry[2 * i + 1], factors);
    const int32_t step = tw::kernelStepFor(envelope, result.sens);
    lowest = std::min(lowest, step);
    highest = std::max(highest, step);
    const size_t second = std::min(seconds - 1, i / kDemoSampleRate);
    secondLow[second] = std::min(secondLow[second], step);
    secondHigh[second] = std::max(secondHigh[second], step);
  }

  const Levels in = levelsOf(dry), out = levelsOf(wet);
  std::printf("Demo: %.1f s of stereo at %d Hz, Sens %s, OutVol %s\n",
              static_cast<double>(result.frames) / kDemoSampleRate, kDemoSampleRate,
              result.sensText.c_str(), result.outVolText.c_str());
  std::printf("  dry        %-40s peak %-11s RMS %s\n", dryPath.c_str(), dbfs(in.peak).c_str(),
              dbfs(in.rms).c_str());
  std::printf("  processed  %-40s peak %-11s RMS %s\n", wetPath.c_str(), dbfs(out.peak).c_str(),
              dbfs(out.rms).c_str());
  std::printf("  kernel steps visited: %d..%d of 0..%d\n", lowest, highest, tw::kHighestStep);
  std::printf("  steps by second:");
  for (size_t s = 0; s < seconds; ++s) std::printf(" %d-%d", secondLow[s], secondHigh[s]);
  std::printf("\n");
  return 0;
}

}  // namespace twcli
