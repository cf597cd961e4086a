#include "tools/DemoSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace twcli {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRungSeconds = 1.4;
constexpr double kGapSeconds = 0.25;
constexpr double kLadderDbfs[] = {-40.0, -24.0, -16.0, -11.0, -7.0, -3.0};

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

// A short fade at both ends, so the rungs do not click.
double edgeFade(double t, double length) {
  constexpr double kFade = 0.01;
  return std::clamp(std::min(t, length - t) / kFade, 0.0, 1.0);
}

// A chord of band-limited saw-like tones; detune shifts the right channel.
double chord(double t, double detune) {
  static constexpr double kRoots[] = {110.0, 138.6, 164.8, 220.0};
  double sum = 0.0;
  for (double root : kRoots) {
    for (int h = 1; h <= 8; ++h) sum += std::sin(2.0 * kPi * root * detune * h * t) / h;
  }
  return sum / 8.0;
}

// One plucked note with a few harmonics.
double pluck(double age, double freq) {
  if (age < 0.0) return 0.0;
  const double p = 2.0 * kPi * freq * age;
  return (std::sin(p) + 0.5 * std::sin(2.0 * p) + 0.25 * std::sin(3.0 * p)) * std::exp(-age / 0.12);
}

// The material of one rung, peak 1: a chord over noise whose spectrum falls
// towards high frequencies (three one-pole low-passes of white noise
// summed), and a plucked note on every quarter of the rung.
void material(std::vector<double>& left, std::vector<double>& right) {
  const size_t frames = static_cast<size_t>(kRungSeconds * kDemoSampleRate);
  left.assign(frames, 0.0);
  right.assign(frames, 0.0);
  Noise noise;
  double b[2][3] = {};
  static constexpr double kPoles[] = {0.99, 0.9, 0.3};
  static constexpr double kGains[] = {1.0, 0.7, 0.5};
  static constexpr double kNotes[] = {440.0, 523.3, 659.3, 587.3};
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kDemoSampleRate;
    double pink[2];
    for (int c = 0; c < 2; ++c) {
      const double white = noise.next();
      pink[c] = 0.0;
      for (int k = 0; k < 3; ++k) {
        b[c][k] = kPoles[k] * b[c][k] + (1.0 - kPoles[k]) * white;
        // Each low-pass scaled to unit RMS: (1 - p) / (1 + p) is its power gain.
        pink[c] += kGains[k] * b[c][k] / std::sqrt((1.0 - kPoles[k]) / (1.0 + kPoles[k]));
      }
    }
    const int note = static_cast<int>(t / (kRungSeconds / 4.0));
    const double accent = 0.35 * pluck(t - note * (kRungSeconds / 4.0), kNotes[note % 4]);
    const double fade = edgeFade(t, kRungSeconds);
    left[i] = fade * (chord(t, 1.0) + 0.6 * pink[0] + accent);
    right[i] = fade * (chord(t, 1.003) + 0.6 * pink[1] + 0.8 * accent);
  }
  double peak = 0.0;
  for (size_t i = 0; i < frames; ++i)
    peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  for (size_t i = 0; i < frames; ++i) {
    left[i] /= peak;
    right[i] /= peak;
  }
}

}  // namespace

const std::vector<DemoRung>& demoRungs() {
  static const std::vector<DemoRung> rungs = [] {
    std::vector<DemoRung> list;
    double t = kGapSeconds;
    for (double db : kLadderDbfs) {
      list.push_back({t, t + kRungSeconds, db});
      t += kRungSeconds + kGapSeconds;
    }
    return list;
  }();
  return rungs;
}

double demoSeconds() { return demoRungs().back().end + kGapSeconds; }

std::vector<float> demoSignal() {
  const size_t frames = static_cast<size_t>(std::lround(demoSeconds() * kDemoSampleRate));
  std::vector<double> left, right;
  material(left, right);
  std::vector<float> interleaved(frames * 2, 0.0f);
  for (const DemoRung& rung : demoRungs()) {
    const double gain = std::pow(10.0, rung.peakDbfs / 20.0);
    const size_t first = static_cast<size_t>(std::lround(rung.start * kDemoSampleRate));
    for (size_t i = 0; i < left.size() && first + i < frames; ++i) {
      interleaved[2 * (first + i)] = static_cast<float>(gain * left[i]);
      interleaved[2 * (first + i) + 1] = static_cast<float>(gain * right[i]);
    }
  }
  return interleaved;
}

}  // namespace twcli
