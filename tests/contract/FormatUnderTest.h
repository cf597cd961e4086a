// What the format contract (FormatContract.h) needs of a format's test
// host: a few calls in the host's own terms, implemented once per format
// beside its host (tests/clap/ClapHost.h, tests/vst3/Vst3Host.h,
// tests/lv2/Lv2TestSupport.h). The contract then holds every format's
// build to the same rules, and a new format gets them by implementing this
// and instantiating the suites.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace twtest::contract {

// A value a host sends for a parameter at a frame of one block.
struct BlockChange {
  uint32_t frame;
  uint32_t param;
  double value;
};

// One instance of a format's build, held through the format's own calls.
//   F::Changes           the host's data for one block's changes, in the
//                        format's form; made by F::changes before the audio
//                        runs (the host's side may allocate, the plug-in's
//                        may not), so one block's changes come sorted by
//                        frame and may go past the block (they then apply
//                        at its end).
//   F::kRateAtActivation whether every activation may bring a new sample
//                        rate (false: the rate is the instance's from its
//                        creation on).
//   valid()              the instance was made (no rate given yet).
//   start(rate)          [setup] activates at rate and starts processing;
//                        false when the rate is refused.
//   stop()               [setup] stops processing and deactivates.
//   process(in, out, n, changes)
//                        [audio] one block of n frames of two channels, in
//                        and out possibly the same buffers; false when the
//                        build reports an error.
//   processWithoutInputs(out, n, changes)
//                        [audio] a block whose input the host does not give.
//   flush(changes)       [audio] the changes without audio, the way the
//                        format delivers values between blocks.
//   otherAudioThreadCalls()
//                        [audio] what else the format's hosts may call on
//                        the audio thread between blocks (a reset,
//                        processing off and on); nothing where there is no
//                        such call.
template <typename F>
concept FormatUnderTest = requires(F fx, const typename F::Changes& changes, float* const* buffers,
                                   uint32_t frames, const std::vector<BlockChange>& list,
                                   double rate) {
  { F::changes(list) } -> std::same_as<typename F::Changes>;
  { F::kRateAtActivation } -> std::convertible_to<bool>;
  { fx.valid() } -> std::same_as<bool>;
  { fx.start(rate) } -> std::same_as<bool>;
  fx.stop();
  { fx.process(buffers, buffers, frames, changes) } -> std::same_as<bool>;
  { fx.processWithoutInputs(buffers, frames, changes) } -> std::same_as<bool>;
  { fx.flush(changes) } -> std::same_as<bool>;
  fx.otherAudioThreadCalls();
};

// A format whose instances keep a state of their own and report the
// values they hold.
//   save()               [main] the saved state; empty when refused.
//   load(bytes, chunk, failAt)
//                        [main] loads bytes from a stream that hands out at
//                        most chunk bytes per read and fails every read from
//                        position failAt on (failAt < 0: never); true when
//                        the whole instance took it, false when it refused.
//   value(param)         [main] the value the host reads back.
template <typename F>
concept FormatWithState = FormatUnderTest<F> &&
    requires(F fx, const std::vector<uint8_t>& bytes, size_t chunk, long failAt, uint32_t param) {
  { fx.save() } -> std::same_as<std::vector<uint8_t>>;
  { fx.load(bytes, chunk, failAt) } -> std::same_as<bool>;
  { fx.value(param) } -> std::same_as<double>;
};

}  // namespace twtest::contract
