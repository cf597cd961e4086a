// The effect instance: a level-dependent stereo convolution. Every output
// sample is a 100-tap FIR of its own channel's input history; the kernel is
// picked every frame from the morph table by a level follower on both inputs
// plus the "Sens" offset, and the result is scaled by "OutVol".
//
// One object holds all state. It is large (the two tables are inline), so it
// is always created on the heap by the entry point.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/LevelFollower.h"
#include "dsp/StereoFir.h"
#include "host/AudioEffectX.h"
#include "kernels/KernelBank.h"

namespace tw {

class LevelConvolver : public vst2::AudioEffectX {
 public:
  // [setup] Builds the tables and sets the defaults. Check isValid()
  // afterwards: an instance whose history buffers could not be allocated
  // must not reach a host.
  explicit LevelConvolver(vst2::HostCallback host);
  ~LevelConvolver() override;

  LevelConvolver(const LevelConvolver&) = delete;
  LevelConvolver& operator=(const LevelConvolver&) = delete;

  bool isValid() const { return historyL != nullptr && historyR != nullptr; }

  // [any] Stores or returns the value bit for bit; other indices are ignored.
  void setParameter(int32_t index, float value) override;
  float getParameter(int32_t index) override;

  // [audio] Accumulating and replacing forms of the same frame loop.
  void process(float** inputs, float** outputs, int32_t sampleFrames) override;
  void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) override;

  // [any] The one program's name; names of 32 characters or more are cut
  // to 31.
  void setProgramName(char* name) override;
  void getProgramName(char* name) override;

  // [any] Parameter texts; a buffer for an unknown index is left untouched.
  void getParameterLabel(int32_t index, char* label) override;
  void getParameterDisplay(int32_t index, char* text) override;
  void getParameterName(int32_t index, char* text) override;

  // [any] Identity and capabilities for the host.
  bool getEffectName(char* name) override;
  bool getVendorString(char* text) override;
  bool getProductString(char* text) override;
  int32_t getVendorVersion() override;
  intptr_t canDo(const char* text) override;

  // [audio] The level follower's step for one frame: updates envelope and
  // kernelIndex from the frame's two input samples.
  void updateKernelIndex(float left, float right);

  // Read-only views for tests and tools in the same process.
  const float* responseTable() const { return responses; }
  const float* kernelTable() const { return kernels; }
  float* mutableKernelTable() {
    stepKernels.invalidate();  // rebuilt from the changed table by the next audio call
    return kernels;
  }
  float currentEnvelope() const { return envelope; }
  int32_t currentKernelIndex() const { return kernelIndex; }
  int32_t currentWritePos() const { return writePos; }

  static constexpr int32_t kProgramNameSize = 32;  // 31 characters + NUL

 private:
  std::atomic<float> sens;    // parameter 0 "Sens"
  std::atomic<float> outVol;  // parameter 1 "OutVol", linear gain
  // Byte by byte atomic: a host may rename the program on one thread while
  // another reads the name. A reader then sees a mix of the two names, but
  // always a terminated text of at most 31 characters.
  std::atomic<char> programName[kProgramNameSize];
  float responses[kResponsesSize];  // tap k of response r at r * kIrCapacity + k
  float kernels[kKernelTableSize];  // tap k of step s at s + kNumKernelSteps * k
  float envelope;                   // level follower state, 0..1
  float* historyL;                  // doubled circular history of channel 0
  float* historyR;                  // the same for channel 1
  int32_t kernelIndex;              // kernel step of the current frame, 0..127
  int32_t writePos;                 // slot of the newest sample, 0..99
  int32_t firLength;                // always kFirLength
  FollowerFactorCache rateFactors;  // follower factors of the current sample rate
  StepMajorKernels stepKernels;     // kernels as contiguous rows, for the dot products

  std::atomic<float>* parameterSlot(int32_t index);
  void storeProgramName(const char* name);  // cut to 31 characters
  // [audio] The one frame loop of both audio routines; they differ only
  // in how the output sample is stored.
  template <bool kAccumulate>
  void runFrames(float** inputs, float** outputs, int32_t sampleFrames);
};

}  // namespace tw
