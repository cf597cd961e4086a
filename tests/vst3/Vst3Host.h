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

  static std::string defaultPath();  // the module inside the built bundle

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

}  // namespace twtest::vst3
