// Our own LV2 host for the in-process tests: it loads the built library
// with the platform's loader, takes the plug-in's descriptor from
// lv2_descriptor and drives an instance as LV2 hosts do: instantiate at a
// rate, connect the ports, activate, run blocks, deactivate, clean up.
#pragma once

#include <lv2/core/lv2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tests/contract/FormatUnderTest.h"
#include "tests/lv2/Lv2TestSupport.h"
#include "tests/support/LoadedModule.h"

namespace twtest::lv2 {

// The library and what its one export hands out for indices 0 and 1,
// loaded once for the test program.
struct Library {
  Library();
  twtest::LoadedModule module;
  const LV2_Descriptor* first = nullptr;
  const LV2_Descriptor* second = nullptr;
};
const Library& sharedLibrary();

// In every output buffer before a run.
inline constexpr float kSentinel = 1234.5f;

// One plug-in instance, with the host's buffers; deactivated and cleaned
// up at the end of its scope.
class Lv2Instance {
 public:
  explicit Lv2Instance(double rate);
  ~Lv2Instance();
  Lv2Instance(const Lv2Instance&) = delete;
  Lv2Instance& operator=(const Lv2Instance&) = delete;

  explicit operator bool() const { return handle != nullptr; }
  void connect(uint32_t port, void* data) { d->connect_port(handle, port, data); }
  void activate();
  void deactivate();
  void run(uint32_t frames) { d->run(handle, frames); }

  // Runs input through separate output buffers in the given blocks, with
  // the controls set before each block as renderVst sets them.
  Stereo render(const Stereo& input, const std::vector<uint32_t>& blocks,
                const std::vector<Controls>& controls);
  // The same with the host's own buffers, which may be shared.
  void renderInto(size_t length, std::array<float*, 2> in, std::array<float*, 2> out,
                  const std::vector<uint32_t>& blocks, const std::vector<Controls>& controls);

 private:
  const LV2_Descriptor* d = nullptr;
  LV2_Handle handle = nullptr;
  bool active = false;
};

// The LV2 build as the format contract drives it
// (tests/contract/FormatUnderTest.h). LV2 has no values inside a block: a
// host delivers a value by writing the control port before the run, so a
// block with changes runs as consecutive runs cut at their frames. The
// rate is the instance's from its creation on; the instance is made at the
// first start. A control port is connected from the first value the host
// sends for it (until then the effect keeps its own default).
class Lv2Format {
 public:
  using Changes = std::vector<contract::BlockChange>;
  static constexpr bool kRateAtActivation = false;
  static Changes changes(const std::vector<contract::BlockChange>& list) { return list; }

  bool valid() const { return sharedLibrary().first != nullptr; }
  bool start(double rate);
  void stop();
  bool process(float* const* inputs, float* const* outputs, uint32_t frames,
               const Changes& changes);
  bool processWithoutInputs(float* const* outputs, uint32_t frames, const Changes& changes);
  bool flush(const Changes& changes);
  void otherAudioThreadCalls();  // the ports connected again, as hosts may at any time

 private:
  std::unique_ptr<Lv2Instance> instance;
  double instanceRate = 0.0;
  float controls[2] = {};
  bool connected[2] = {};
  const float* inputs[2] = {};
  float* outputs[2] = {};

  void apply(const contract::BlockChange& change);
  void connectAudio(const float* const* in, float* const* out, size_t offset);
};
static_assert(contract::FormatUnderTest<Lv2Format>);

}  // namespace twtest::lv2
