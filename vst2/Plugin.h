// The VST 2.x effect instance: the interface layer's AudioEffectX over one
// EffectCore, which holds all audio state and does all audio work. What is
// VST 2.x only lives here: the program name, the descriptor's facts, the
// host's texts.
//
// The object is large (the core's tables are inline), so it is always
// created on the heap by the entry point.
#pragma once

#include <atomic>
#include <cstdint>

#include "TarnwhistleVersion.h"
#include "core/EffectCore.h"
#include "core/EffectInfo.h"
#include "vst2/Abi.h"
#include "vst2/AudioEffectX.h"

namespace tw::vst2 {

// What the VST 2.x build tells a host beyond what every format says
// (core/EffectInfo.h).
inline constexpr char kInitialProgramName[] = "Tarnwhistle";
inline constexpr int32_t kUniqueId = fourCC('T', 'R', 'N', 'W');
inline constexpr int32_t kVendorVersion = TW_VENDOR_VERSION;  // from the project version
inline constexpr int32_t kNumPrograms = 1;

// Creation of one instance for a host, as the entry points do it: asks the
// host for its interface version (a 0 answer means an unusable host), then
// creates one LevelConvolver. Returns its descriptor, or null when the host
// is unusable or any allocation fails. Never throws.
AEffect* createEffect(HostCallback host) noexcept;

class LevelConvolver : public AudioEffectX {
 public:
  // [setup] Builds the tables and sets the defaults. Check isValid()
  // afterwards: an instance whose history buffers could not be allocated
  // must not reach a host.
  explicit LevelConvolver(HostCallback host);
  ~LevelConvolver() override;

  LevelConvolver(const LevelConvolver&) = delete;
  LevelConvolver& operator=(const LevelConvolver&) = delete;

  bool isValid() const { return core.isValid(); }

  // [any] Stores or returns the value bit for bit; other indices are ignored.
  void setParameter(int32_t index, float value) override;
  float getParameter(int32_t index) override;

  // [any] The core keeps the sample rate, the one its audio reads (44100
  // until the host sets one; rates that are not finite and positive are
  // ignored).
  void setSampleRate(float rate) override;
  float getSampleRate() const { return core.sampleRate(); }

  // [audio] Accumulating and replacing forms of the core's one audio call.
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
  // [any] The frames an input sample still sounds after its own.
  int32_t getGetTailSize() override;

  // The effect itself, for tests and tools in the same process.
  EffectCore& effectCore() { return core; }
  const EffectCore& effectCore() const { return core; }

  static constexpr int32_t kProgramNameSize = 32;  // 31 characters + NUL

 private:
  EffectCore core;
  // Byte by byte atomic: a host may rename the program on one thread while
  // another reads the name. A reader then sees a mix of the two names, but
  // always a terminated text of at most 31 characters.
  std::atomic<char> programName[kProgramNameSize];

  void storeProgramName(const char* name);  // cut to 31 characters
};

}  // namespace tw::vst2
