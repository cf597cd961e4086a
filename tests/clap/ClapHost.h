// Our own CLAP host for the tests: it loads the built Tarnwhistle.clap with
// the platform's loader (dlopen, or LoadLibrary under wine), finds the
// exported clap_entry and from then on calls only what the entry, the
// factory, the instance and its extensions hand out, in the order a host
// does: entry init, factory, create, init, activate, start processing,
// blocks, stop processing, deactivate, destroy, entry deinit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clap/Abi.h"
#include "tests/contract/FormatUnderTest.h"
#include "tests/support/LoadedModule.h"

namespace twtest::clap {

namespace abi = tw::clap;

// The module and its entry, initialised once for the test program and
// de-initialised when it ends.
class ClapModule {
 public:
  explicit ClapModule(const std::string& path);
  ~ClapModule();
  ClapModule(const ClapModule&) = delete;
  ClapModule& operator=(const ClapModule&) = delete;

  const abi::PluginEntry* entry() const { return entryPtr; }
  const abi::PluginFactory* factory() const { return factoryPtr; }
  const std::string& error() const { return lastError; }

  // The module built beside the tests, or TW_TEST_CLAP_MODULE when set.
  static std::string defaultPath();

 private:
  LoadedModule module;
  const abi::PluginEntry* entryPtr = nullptr;
  const abi::PluginFactory* factoryPtr = nullptr;
  bool initialised = false;
  std::string lastError;
};

ClapModule& sharedModule();

// A host that offers no extensions of its own.
const abi::Host* testHost();

// A list of events for one block, owned by the list (copies and moves
// included: the host's list always points at the list it belongs to).
class EventList {
 public:
  void addParamValue(uint32_t time, abi::Id paramId, double value);
  void addOther(uint32_t time, uint16_t type, uint16_t space = abi::kCoreEventSpace);
  const abi::InputEvents* input() const {
    in.ctx = const_cast<EventList*>(this);
    return &in;
  }
  bool empty() const { return events.empty(); }

 private:
  static uint32_t sizeOf(const abi::InputEvents* list);
  static const abi::EventHeader* at(const abi::InputEvents* list, uint32_t index);
  std::vector<abi::EventParamValue> events;  // other kinds only use the header
  mutable abi::InputEvents in{nullptr, &EventList::sizeOf, &EventList::at};
};

// An instance from the shared module's factory; destroyed (after stopping
// and deactivating, if need be) at the end of its scope.
class ClapInstance {
 public:
  ClapInstance();
  ~ClapInstance();
  ClapInstance(const ClapInstance&) = delete;
  ClapInstance& operator=(const ClapInstance&) = delete;

  explicit operator bool() const { return plugin != nullptr; }
  const abi::Plugin* get() const { return plugin; }

  bool activate(double rate, uint32_t maxFrames = 4096);
  void deactivate();
  bool startProcessing();
  void stopProcessing();

  // One block; inputs and outputs hold two channels of frames samples each
  // (they may be the same buffers).
  int32_t process(float* const* inputs, float* const* outputs, uint32_t frames,
                  const EventList& events);

  template <typename T>
  const T* extension(const char* id) const {
    return static_cast<const T*>(plugin->getExtension(plugin, id));
  }
  const abi::PluginParams* params() const { return extension<abi::PluginParams>(abi::kExtParams); }
  const abi::PluginState* state() const { return extension<abi::PluginState>(abi::kExtState); }

  double value(abi::Id id) const;            // get_value; NaN when refused
  void setValues(float sens, float outVol);  // through flush, as a host outside processing

  std::vector<uint8_t> save() const;  // empty when save fails
  // load from a stream over bytes, handing out at most chunk bytes per read;
  // failAfter >= 0 makes the read after that many bytes report an error.
  bool load(const std::vector<uint8_t>& bytes, size_t chunk = SIZE_MAX, long failAfter = -1);

 private:
  const abi::Plugin* plugin = nullptr;
  bool active = false;
  bool processing = false;
};

// The CLAP build as the format contract drives it
// (tests/contract/FormatUnderTest.h): values as parameter events at their
// frames, and with every block events the plug-in must ignore (a note, a
// value for a parameter it lacks, a value in another event space).
class ClapFormat {
 public:
  using Changes = EventList;
  static constexpr bool kRateAtActivation = true;
  static EventList changes(const std::vector<contract::BlockChange>& list);

  bool valid() const { return static_cast<bool>(fx); }
  bool start(double rate) { return fx.activate(rate) && fx.startProcessing(); }
  void stop() {
    fx.stopProcessing();
    fx.deactivate();
  }
  bool process(float* const* inputs, float* const* outputs, uint32_t frames,
               const EventList& events) {
    return fx.process(inputs, outputs, frames, events) == abi::kProcessContinue;
  }
  bool processWithoutInputs(float* const* outputs, uint32_t frames, const EventList& events);
  bool flush(const EventList& events) {
    fx.params()->flush(fx.get(), events.input(), nullptr);
    return true;
  }
  void otherAudioThreadCalls() { fx.get()->reset(fx.get()); }  // the host's reset
  std::vector<uint8_t> save() const { return fx.save(); }
  bool load(const std::vector<uint8_t>& bytes, size_t chunk, long failAt) {
    return fx.load(bytes, chunk, failAt);
  }
  double value(uint32_t param) const { return fx.value(param); }

  ClapInstance fx;
};
static_assert(contract::FormatWithState<ClapFormat>);

}  // namespace twtest::clap
