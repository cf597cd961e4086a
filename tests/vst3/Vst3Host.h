// Our own VST 3 host for the tests: it loads the module inside the built
// bundle with the platform's loader (dlopen, or LoadLibrary under wine),
// enters it (ModuleEntry or InitDll), takes the factory from
// GetPluginFactory and from then on calls only what the factory and the
// instance hand out, in the order hosts do: create, initialize, the
// controller, buses, setup, activate, processing, blocks, and back.
// The host's side of the calls (streams, parameter queues) is in
// tests/support/Vst3HostObjects.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/contract/FormatUnderTest.h"
#include "tests/support/LoadedModule.h"
#include "tests/support/Vst3HostObjects.h"
#include "vst3/Abi.h"

namespace twtest::vst3 {

// The module inside the bundle, entered once for the test program and left
// (factory released, exit called) when it ends.
class Vst3Module {
 public:
  explicit Vst3Module(const std::string& path);
  ~Vst3Module();
  Vst3Module(const Vst3Module&) = delete;
  Vst3Module& operator=(const Vst3Module&) = delete;

  v3::PluginFactory* factory() const { return factoryPtr; }
  v3::PluginFactory3* factory3() const { return factory3Ptr; }
  const std::string& error() const { return lastError; }
  const LoadedModule& loaded() const { return module; }

  // The module inside the built bundle, or TW_TEST_VST3_MODULE when set.
  static std::string defaultPath();

 private:
  LoadedModule module;
  v3::PluginFactory* factoryPtr = nullptr;
  v3::PluginFactory3* factory3Ptr = nullptr;
  bool entered = false;
  std::string lastError;
};

Vst3Module& sharedModule();

// The 16 stored bytes of the effect's class id, from the factory.
std::string classId();

// An instance from the shared module's factory, set up as a host does:
// created as IComponent, initialized, asked for its processor and
// controller. Released (after deactivating and terminating, if need be) at
// the end of its scope.
class Vst3Instance {
 public:
  Vst3Instance();
  ~Vst3Instance();
  Vst3Instance(const Vst3Instance&) = delete;
  Vst3Instance& operator=(const Vst3Instance&) = delete;

  explicit operator bool() const { return component && processor && controller; }

  v3::Component* component = nullptr;
  v3::AudioProcessor* processor = nullptr;
  v3::EditController* controller = nullptr;

  // setupProcessing (32-bit, realtime), main buses on, setActive(true),
  // setProcessing(true); false if any call fails.
  bool start(double rate, int32_t maxBlock = 8192);
  // setProcessing(false), setActive(false).
  void stop();

  // One block of frames samples: inputs and outputs hold two channels each
  // (they may be the same buffers), the input's silence flags inputSilence.
  // Returns process's result; silence is the output bus's silence flags
  // afterwards. The plug-in's output changes go to outChanges, if given.
  v3::tresult process(float* const* inputs, float* const* outputs, int32_t frames,
                      v3::ParameterChanges* changes, uint64_t* silence = nullptr,
                      uint64_t inputSilence = 0, v3::ParameterChanges* outChanges = nullptr);

  std::vector<uint8_t> save();                   // the component's state; empty when refused
  bool load(const std::vector<uint8_t>& bytes);  // component, then controller
  double shown(v3::ParamID id) { return controller->getParamNormalized(id); }

 private:
  bool active = false;
  bool processing = false;
};

// The VST 3 build as the format contract drives it
// (tests/contract/FormatUnderTest.h): values as points of the block's
// queues, with a queue for a parameter the effect lacks in every block;
// loads go to the component and then to the controller, and both must
// answer alike; the value read back is what the controller shows.
class Vst3Format {
 public:
  using Changes = ParamChanges;
  static constexpr bool kRateAtActivation = true;
  static ParamChanges changes(const std::vector<contract::BlockChange>& list);

  bool valid() const { return static_cast<bool>(fx); }
  bool start(double rate) { return fx.start(rate); }
  void stop() { fx.stop(); }
  bool process(float* const* inputs, float* const* outputs, uint32_t frames,
               const ParamChanges& changes) {
    return fx.process(inputs, outputs, static_cast<int32_t>(frames), queues(changes)) ==
           v3::kResultOk;
  }
  bool processWithoutInputs(float* const* outputs, uint32_t frames, const ParamChanges& changes);
  bool flush(const ParamChanges& changes);
  void otherAudioThreadCalls() {  // processing off and on
    fx.processor->setProcessing(0);
    fx.processor->setProcessing(1);
  }
  std::vector<uint8_t> save() { return fx.save(); }
  bool load(const std::vector<uint8_t>& bytes, size_t chunk, long failAt);
  double value(uint32_t param) { return fx.shown(param); }

  Vst3Instance fx;

 private:
  // The plug-in only reads the queues; the interface has no const form.
  static ParamChanges* queues(const ParamChanges& changes) {
    return const_cast<ParamChanges*>(&changes);
  }
};
static_assert(contract::FormatWithState<Vst3Format>);

}  // namespace twtest::vst3
