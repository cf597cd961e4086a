// The signal path written once more, straight from its rules and without
// the plug-in's shortcuts or its code: both follower factors evaluated at
// every frame by a power of two of its own, the kernel table morphed by a
// loop of its own from the built-in responses, a plain ring history of the
// last 100 samples per channel, the four lane sums formed tap by tap in
// scalar float arithmetic. Tests, benchmarks and the soak run compare the
// plug-in's output with this model to the bit, so a fault in the plug-in's
// power of two or morph shows as a difference.
#pragma once

#include <cstdint>
#include <vector>

namespace twtest {

class ReferenceModel {
 public:
  static constexpr int32_t kTaps = 100;
  static constexpr int32_t kSteps = 128;
  static constexpr int32_t kTableSize = kSteps * kTaps;

  // Starts like a fresh instance: 44100 Hz, "Sens" 0.5, "OutVol" 0.9,
  // envelope 0, silent history. The default model morphs its own kernel
  // table from the built-in responses; the other copies a table of
  // kTableSize floats, tap k of step s at kTaps * s + k.
  ReferenceModel();
  explicit ReferenceModel(const float* kernels);

  // A rate that is not a finite positive number is ignored, as the host
  // layer ignores it.
  void setSampleRate(float sr);
  void setSens(float v) { sens = v; }
  void setOutVol(float v) { outVol = v; }

  // accumulate=false: replacing; true: adds to what outL/outR hold. Frame
  // counts of 0 or less do nothing. Inputs may be the output buffers.
  void process(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
               bool accumulate);

  int32_t kernelIndex() const { return step; }
  float envelope() const { return env; }
  const std::vector<float>& kernels() const { return table; }

  // The model's own rules, on their own: 2^y rounded once to the nearest
  // double, and the morphed table of the built-in responses.
  static double powerOfTwo(double y);
  static std::vector<float> morphedKernels();

 private:
  void follow(float left, float right);
  // powerOfTwo(y), remembered for the last y of each factor (the series in
  // Quad is slow, and the exponents change only with the rate).
  double power(int32_t factor, double y);
  float fir(const float* history, double previous, bool accumulate) const;

  std::vector<float> table;
  float rate = 44100.0f;
  float sens = 0.5f;
  float outVol = 0.9f;
  float env = 0.0f;
  int32_t step = 0;
  float historyL[kTaps] = {};
  float historyR[kTaps] = {};
  int32_t newest = 0;  // ring slot of the current frame's sample
  double lastExponent[2] = {0.0, 0.0};
  double lastPower[2] = {1.0, 1.0};
};

}  // namespace twtest
