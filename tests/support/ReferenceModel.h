// The signal path written once more, straight from its rules and without
// the plug-in's shortcuts: both follower factors evaluated at every frame, a
// plain ring history instead of the doubled one, the four lane sums formed
// tap by tap in scalar float arithmetic. Tests, benchmarks and the soak run
// compare the plug-in's output with this model to the bit.
#pragma once

#include <cstdint>
#include <vector>

namespace twtest {

class ReferenceModel {
 public:
  // Copies the tap-major 200 x 128 kernel table (tap k of step s at
  // s + 128 * k). Starts like a fresh instance: 44100 Hz, "Sens" 0.5,
  // "OutVol" 0.9, envelope 0, silent history.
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

  static constexpr int32_t kTaps = 100;
  static constexpr int32_t kSteps = 128;
  static constexpr int32_t kTableSize = 200 * 128;

 private:
  void follow(float left, float right);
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
};

}  // namespace twtest
