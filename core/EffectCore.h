// The effect itself, with no plug-in format's types: a level-dependent
// stereo convolution. Every output sample is a 100-tap FIR of its own
// channel's input history; the kernel is picked every frame from the morph
// table by a level follower on both inputs plus the "Sens" offset, and the
// result is scaled by "OutVol". One object holds all per-instance audio
// state; each format's adapter holds one and forwards to it.
//
// Threads:
//   [audio]  the host's audio thread (never two audio calls at once);
//   [any]    any thread, also while audio runs on another;
//   [setup]  while no audio call runs (construction, reactivation).
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/LiveValues.h"
#include "core/StateFormat.h"
#include "dsp/LevelFollower.h"
#include "kernels/KernelBank.h"

namespace tw {

class FirHistory;  // dsp/StereoFir.h

enum class OutputMode { Replace, Accumulate };

class EffectCore {
 public:
  // [setup] Builds the tables and sets the defaults. Check isValid()
  // afterwards: an instance whose history buffers could not be allocated
  // must never reach a host.
  EffectCore();
  ~EffectCore();
  EffectCore(const EffectCore&) = delete;
  EffectCore& operator=(const EffectCore&) = delete;

  bool isValid() const { return history != nullptr; }

  // [any] Rates that are not finite and positive are ignored: one bad value
  // would otherwise poison the follower for good. 44100 until set.
  void setSampleRate(float rate);
  // [any] Whether the core runs at rate: finite and positive.
  static bool isSampleRate(float rate) { return std::isfinite(rate) && rate > 0.0f; }
  float sampleRate() const { return rate.load(std::memory_order_relaxed); }

  // [any] Stores or returns the value bit for bit; other indices are
  // ignored (and read as 0).
  void setParameter(int32_t index, float value);
  float getParameter(int32_t index) const;

  // [any] For the formats that declare the range kParamMinValue..
  // kParamMaxValue (CLAP, LV2, VST 3): a value outside it is stored as the
  // nearer end, and a NaN leaves the value as it was. The VST 2.x build
  // stores what the host sends, through setParameter.
  void setParameterInRange(int32_t index, double value);
  // [any] The value setParameterInRange stores for value: clamped to the
  // range, or nothing for a NaN.
  static std::optional<float> valueInRange(double value);

  // [audio] frames frames of inputs[0..1] into outputs[0..1], replacing
  // what the outputs hold or adding to it. Each frame's inputs are read
  // before its outputs are written, so the buffers may be the same.
  // frames <= 0 does nothing. Runs in the default IEEE floating-point state
  // whatever the caller's, and gives the caller's back. Allocates nothing,
  // locks nothing.
  void process(const float* const* inputs, float* const* outputs, int32_t frames, OutputMode mode);

  // [audio] Bypassed frames: the follower and the histories run exactly as
  // in process, so that a later process call continues as if the frames
  // had been processed, but the outputs receive the inputs bit for bit
  // (replacing; the buffers may be the same). frames <= 0 does nothing.
  void processBypassed(const float* const* inputs, float* const* outputs, int32_t frames);

  // [any] What the latest audio call did. Each call of process or
  // processBypassed with frames publishes once at its end, unless live
  // values are held.
  LiveSnapshot live() const { return liveValues.read(); }
  // [audio] For an adapter that cuts one host call into several calls of
  // process (at parameter changes): from holdLive() on, the calls add up
  // to one, published at releaseLive() (nothing when no frames ran).
  void holdLive() { liveHeld = true; }
  void releaseLive();
  // [audio] The same for any number of frames, as the formats that count
  // frames unsigned deliver them: the frames run through process in turn, in
  // pieces it can count, with the same result as one call.
  void processFrames(const float* const* inputs, float* const* outputs, size_t frames,
                     OutputMode mode);
  // [audio] Frames [from, to) of the buffers: the part of a host's block
  // between two parameter changes. Nothing for to <= from.
  void processRange(const float* const* inputs, float* const* outputs, size_t from, size_t to,
                    OutputMode mode);

  // [main] The parameter values as the saved state (core/StateFormat.h),
  // written to the host's stream: true when every byte went.
  bool saveState(StateWriter write) const;
  // [main] Reads a saved state from the host's stream and takes its values:
  // the values, or nothing (and no change at all) when the stream fails or
  // holds no valid state.
  std::optional<StateValues> loadState(StateReader read);

  // [setup] A fresh history: both histories and the envelope as after
  // construction. Parameters and sample rate are kept.
  void reset();

  // [setup, tests] Replaces the kernel table (kKernelTableSize floats, in
  // the layout of kernels/KernelBank.h).
  void loadKernelTable(const float* table);

  // Read-only views for tests and tools in the same process.
  float currentEnvelope() const { return envelope; }
  int32_t currentKernelIndex() const { return kernelIndex; }
  const float* kernelTable() const { return kernels; }

 private:
  std::atomic<float> sens;          // parameter 0 "Sens"
  std::atomic<float> outVol;        // parameter 1 "OutVol", linear gain
  float kernels[kKernelTableSize];  // tap k of step s at kFirLength * s + k
  float envelope;                   // level follower state, 0..1
  // The input histories of both channels, kept in the layout the dot
  // products read (a sliding window per channel and their paired entries),
  // so that a call copies no past.
  FirHistory* history;
  int32_t kernelIndex;              // kernel step of the latest frame, 0..127
  std::atomic<float> rate;          // the sample rate, read at every frame
  FollowerFactorCache rateFactors;  // follower factors of the current sample rate

  LiveValues liveValues;                         // what the latest call did, for other threads
  LiveCall heldLive;                             // [audio] the calls since holdLive()
  bool liveHeld = false;                         // [audio]
  static constexpr int32_t kBypassFrames = 128;  // frames of the bypass's scratch output
  float bypassOut[2][kBypassFrames];             // [audio] both channels' unheard output

  std::atomic<float>* parameterSlot(int32_t index);
  const std::atomic<float>* parameterSlot(int32_t index) const;
  template <bool kAccumulate>
  void runFrames(const float* const* inputs, float* const* outputs, int32_t frames, LiveCall& call);
  void finishCall(const LiveCall& call);
};

}  // namespace tw
