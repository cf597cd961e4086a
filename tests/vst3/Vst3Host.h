// Our own VST 3 host for the tests: it loads the module inside the built
// bundle with the platform's loader (dlopen, or LoadLibrary under wine),
// enters it (ModuleEntry or InitDll), takes the factory from
// GetPluginFactory and from then on calls only what the factory and the
// instance hand out, in the order hosts do: create, initialize, the
// controller, buses, setup, activate, processing, blocks, and back.
// It also provides the host's side of the calls: a memory stream for the
// state and parameter queues for a block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/LoadedModule.h"
#include "vst3/Abi.h"

namespace twtest::vst3 {

namespace v3 = tw::vst3;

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

// A stream over bytes in memory, as hosts hand to the state calls. chunk
// limits the bytes one read or write moves; failAfter >= 0 makes every
// call from that position on fail.
class MemoryStream final : public v3::BStream {
 public:
  explicit MemoryStream(std::vector<uint8_t> initial = {}) : bytes(std::move(initial)) {}

  std::vector<uint8_t> bytes;
  size_t pos = 0;
  size_t chunk = SIZE_MAX;
  long failAfter = -1;

  v3::tresult TW_VST3_API queryInterface(const char* iid, void** obj) override;
  uint32_t TW_VST3_API addRef() override { return 1; }
  uint32_t TW_VST3_API release() override { return 1; }
  v3::tresult TW_VST3_API read(void* buffer, int32_t numBytes, int32_t* numBytesRead) override;
  v3::tresult TW_VST3_API write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) override;
  v3::tresult TW_VST3_API seek(int64_t position, int32_t mode, int64_t* result) override;
  v3::tresult TW_VST3_API tell(int64_t* position) override;
};

// One parameter's points in a block.
class ParamQueue final : public v3::ParamValueQueue {
 public:
  explicit ParamQueue(v3::ParamID id) : paramId(id) {}
  struct Point {
    int32_t offset;
    double value;
  };
  std::vector<Point> points;
  v3::ParamID paramId;

  v3::tresult TW_VST3_API queryInterface(const char* iid, void** obj) override;
  uint32_t TW_VST3_API addRef() override { return 1; }
  uint32_t TW_VST3_API release() override { return 1; }
  v3::ParamID TW_VST3_API getParameterId() override { return paramId; }
  int32_t TW_VST3_API getPointCount() override { return static_cast<int32_t>(points.size()); }
  v3::tresult TW_VST3_API getPoint(int32_t index, int32_t* offset, double* value) override;
  v3::tresult TW_VST3_API addPoint(int32_t offset, double value, int32_t* index) override;
};

// The parameter changes of one block: a queue per parameter, in the order
// they were first added. Queues are made before processing starts (the
// host's side of the block may allocate; the plug-in's may not).
class ParamChanges final : public v3::ParameterChanges {
 public:
  ParamChanges() { queues.reserve(8); }
  void add(v3::ParamID id, int32_t offset, double value);
  void clear() { queues.clear(); }
  bool empty() const { return queues.empty(); }

  v3::tresult TW_VST3_API queryInterface(const char* iid, void** obj) override;
  uint32_t TW_VST3_API addRef() override { return 1; }
  uint32_t TW_VST3_API release() override { return 1; }
  int32_t TW_VST3_API getParameterCount() override { return static_cast<int32_t>(queues.size()); }
  v3::ParamValueQueue* TW_VST3_API getParameterData(int32_t index) override;
  v3::ParamValueQueue* TW_VST3_API addParameterData(const v3::ParamID* id, int32_t* index) override;

 private:
  std::vector<ParamQueue> queues;
};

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
  // (they may be the same buffers). Returns process's result; silence is
  // the output bus's silence flags afterwards.
  v3::tresult process(float* const* inputs, float* const* outputs, int32_t frames,
                      v3::ParameterChanges* changes, uint64_t* silence = nullptr);

  std::vector<uint8_t> save();                   // the component's state; empty when refused
  bool load(const std::vector<uint8_t>& bytes);  // component, then controller
  double shown(v3::ParamID id) { return controller->getParamNormalized(id); }

 private:
  bool active = false;
  bool processing = false;
};

// The controller's texts as UTF-8 (ASCII here).
std::string narrow(const char16_t* text);
std::vector<char16_t> wide(const std::string& text);

}  // namespace twtest::vst3
