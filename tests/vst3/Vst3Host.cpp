/*
 * Loads a VST 3 module, opens instances of its first class and drives them through setup,
 * processing and state calls as a host would. The module is entered before its factory is asked
 * for, and left after the factory is released. An instance holds separate references to its
 * component, processor and controller, and runs from start to stop. The Vst3Format methods send
 * the less usual calls: blocks without inputs, blocks without audio, and state streams that move
 * few bytes at a time or fail.
 */
#include "tests/vst3/Vst3Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace twtest::vst3 {

std::string Vst3Module::defaultPath() {
  // An installed module instead (the installer's test sets it).
  if (const char* installed = std::getenv("TW_TEST_VST3_MODULE")) return installed;
#if defined(_WIN32)
  // wine maps the build folder's Unix path under drive Z:.
  return std::string("Z:") + TW_VST3_PATH;
#else
  return TW_VST3_PATH;
#endif
}

Vst3Module::Vst3Module(const std::string& path) : module(path) {
  if (!module.loaded()) {
    lastError = module.error();
    return;
  }
  auto getFactory = reinterpret_cast<v3::GetFactoryProc>(module.symbol("GetPluginFactory"));
#if defined(_WIN32)
  auto enter = reinterpret_cast<v3::InitDllProc>(module.symbol("InitDll"));
  // The exit function is looked up here as well because the destructor calls it without a test of
  // its own.
  if (!getFactory || !enter || !module.symbol("ExitDll")) {
    lastError = "GetPluginFactory, InitDll or ExitDll missing in " + path;
    return;
  }
  entered = enter();
#else
  auto enter = reinterpret_cast<v3::ModuleEntryProc>(module.symbol("ModuleEntry"));
  // As on Windows, a missing exit function is found now, before the module is entered, and not in
  // the destructor.
  if (!getFactory || !enter || !module.symbol("ModuleExit")) {
    lastError = "GetPluginFactory, ModuleEntry or ModuleExit missing in " + path;
    return;
  }
  entered = enter(nullptr);
#endif
  // With entered false the destructor skips the exit call, so a module that refused its entry is
  // not told to leave.
  if (!entered) {
    lastError = "the module refused its entry";
    return;
  }
  factoryPtr = getFactory();
  if (!factoryPtr) {
    lastError = "no factory";
    return;
  }
  void* f3 = nullptr;
  // This interface is optional: when the query fails, factory3Ptr is left unset and no error is
  // recorded. A successful query adds a reference, which the destructor gives back separately from
  // the factory's own.
  if (factoryPtr->queryInterface(v3::kIdPluginFactory3.bytes, &f3) == v3::kResultOk) {
    factory3Ptr = static_cast<v3::PluginFactory3*>(f3);
  }
}

// The factory is released and the module left before it is unloaded (the
// member goes after this body).
Vst3Module::~Vst3Module() {
  if (factory3Ptr) factory3Ptr->release();
  if (factoryPtr) factoryPtr->release();
  if (entered) {
#if defined(_WIN32)
    reinterpret_cast<v3::ExitDllProc>(module.symbol("ExitDll"))();
#else
    reinterpret_cast<v3::ModuleExitProc>(module.symbol("ModuleExit"))();
#endif
  }
}

Vst3Module& sharedModule() {
  // Loaded on first use and kept until the program ends, so all instances share one factory.
  static Vst3Module module(Vst3Module::defaultPath());
  return module;
}

std::string classId() {
  v3::PClassInfo info{};
  v3::PluginFactory* f = sharedModule().factory();
  if (!f || f->getClassInfo(0, &info) != v3::kResultOk) return {};
  // The ID is 16 raw bytes that may include zeros, so the length is given explicitly; reading it
  // as a C string could cut it short.
  return std::string(info.cid, 16);
}

// ---- Instance -------------------------------------------------------------------

Vst3Instance::Vst3Instance() {
  Vst3Module& module = sharedModule();
  if (!module.factory()) {
    // ADD_FAILURE marks the test as failed but does not end it, so the constructor returns with
    // its pointers unset.
    ADD_FAILURE() << "the VST 3 module is not usable: " << module.error();
    return;
  }
  const std::string cid = classId();
  void* obj = nullptr;
  if (module.factory()->createInstance(cid.data(), v3::kIdComponent.bytes, &obj) != v3::kResultOk ||
      !obj) {
    ADD_FAILURE() << "createInstance failed";
    return;
  }
  component = static_cast<v3::Component*>(obj);
  if (component->initialize(nullptr) != v3::kResultOk) {
    ADD_FAILURE() << "initialize failed";
    return;
  }
  void* p = nullptr;
  void* c = nullptr;
  // Processor and controller are both asked of the component object itself, so one object has to
  // implement all three interfaces. Each successful query adds a reference, hence the three
  // releases in the destructor.
  if (component->queryInterface(v3::kIdAudioProcessor.bytes, &p) == v3::kResultOk) {
    processor = static_cast<v3::AudioProcessor*>(p);
  }
  if (component->queryInterface(v3::kIdEditController.bytes, &c) == v3::kResultOk) {
    controller = static_cast<v3::EditController*>(c);
  }
  if (!processor || !controller) ADD_FAILURE() << "no processor or controller";
}

Vst3Instance::~Vst3Instance() {
  if (component) {
    // Processing and activation end before terminate, and the references go last. stop checks its
    // flags, so this also works for an instance that was never started.
    stop();
    component->terminate();
  }
  if (controller) controller->release();
  if (processor) processor->release();
  if (component) component->release();
}

// The order matters: the setup and the buses are settled while the component is inactive, then it
// is activated, then processing begins. Each flag is set right after its step succeeds, so if
// setProcessing fails, active is already true and stop still deactivates the component.
bool Vst3Instance::start(double rate, int32_t maxBlock) {
  v3::ProcessSetup setup{v3::kRealtime, v3::kSample32, maxBlock, rate};
  if (processor->setupProcessing(&setup) != v3::kResultOk) return false;
  for (int32_t dir : {v3::kInput, v3::kOutput}) {
    if (component->activateBus(v3::kAudio, dir, 0, 1) != v3::kResultTrue) return false;
  }
  if (component->setActive(1) != v3::kResultOk) return false;
  active = true;
  if (processor->setProcessing(1) != v3::kResultOk) return false;
  processing = true;
  return true;
}

// Undoes start in reverse order. Clearing the flags makes a second call do nothing.
void Vst3Instance::stop() {
  if (processing) processor->setProcessing(0);
  if (active) component->setActive(0);
  processing = active = false;
}

// Runs one block with one stereo bus each way. Silence flags hold one bit per channel, so an
// inputSilence of 3 marks both input channels as silent.
v3::tresult Vst3Instance::process(float* const* inputs, float* const* outputs, int32_t frames,
                                  v3::ParameterChanges* changes, uint64_t* silence,
                                  uint64_t inputSilence, v3::ParameterChanges* outChanges) {
  v3::AudioBusBuffers in{};
  in.numChannels = 2;
  in.channelBuffers32 = const_cast<float**>(inputs);
  in.silenceFlags = inputSilence;
  v3::AudioBusBuffers out{};
  out.numChannels = 2;
  out.channelBuffers32 = const_cast<float**>(outputs);
  out.silenceFlags = ~uint64_t{0};  // the plug-in must set them
  v3::ProcessData data{};
  data.processMode = v3::kRealtime;
  data.symbolicSampleSize = v3::kSample32;
  data.numSamples = frames;
  data.numInputs = 1;
  data.numOutputs = 1;
  data.inputs = &in;
  data.outputs = &out;
  data.inputParameterChanges = changes;
  data.outputParameterChanges = outChanges;
  const v3::tresult result = processor->process(&data);
  // Handed out whatever the result was; flags the plug-in left alone show up with all 64 bits set.
  if (silence) *silence = out.silenceFlags;
  return result;
}

// An empty result can mean a failed call as well as an empty state.
std::vector<uint8_t> Vst3Instance::save() {
  MemoryStream stream;
  if (component->getState(&stream) != v3::kResultOk) return {};
  return stream.bytes;
}

bool Vst3Instance::load(const std::vector<uint8_t>& bytes) {
  MemoryStream stream(bytes);
  if (component->setState(&stream) != v3::kResultOk) return false;
  // The component's read has moved the position, and the controller must see the same bytes from
  // the start.
  stream.pos = 0;
  return controller->setComponentState(&stream) == v3::kResultOk;
}

ParamChanges Vst3Format::changes(const std::vector<contract::BlockChange>& list) {
  ParamChanges queues;
  // It goes in ahead of the real changes, so the plug-in has to pass over an unknown ID and still
  // apply what follows.
  queues.add(1234, 0, 0.25);  // no such parameter
  for (const contract::BlockChange& c : list) {
    queues.add(c.param, static_cast<int32_t>(c.frame), c.value);
  }
  return queues;
}

bool Vst3Format::processWithoutInputs(float* const* outputs, uint32_t frames,
                                      const ParamChanges& changes) {
  v3::AudioBusBuffers out{};
  out.numChannels = 2;
  out.channelBuffers32 = const_cast<float**>(outputs);
  // The zeroed struct leaves the input count at 0 and the input pointer null, which is how the
  // missing bus is expressed.
  v3::ProcessData data{};
  data.processMode = v3::kRealtime;
  data.symbolicSampleSize = v3::kSample32;
  data.numSamples = static_cast<int32_t>(frames);
  data.numOutputs = 1;
  data.outputs = &out;
  data.inputParameterChanges = queues(changes);
  return fx.processor->process(&data) == v3::kResultOk;
}

// Delivers parameter changes without audio: zero samples and no buses in either direction, so the
// plug-in must not touch any buffer.
bool Vst3Format::flush(const ParamChanges& changes) {
  v3::ProcessData data{};
  data.processMode = v3::kRealtime;
  data.symbolicSampleSize = v3::kSample32;
  data.inputParameterChanges = queues(changes);
  return fx.processor->process(&data) == v3::kResultOk;
}

bool Vst3Format::load(const std::vector<uint8_t>& bytes, size_t chunk, long failAt) {
  MemoryStream forComponent(bytes);
  forComponent.chunk = chunk;
  forComponent.failAfter = failAt;
  // Copied before the component reads anything, so both streams start at position 0 with the same
  // chunk size and failure point.
  MemoryStream forController = forComponent;
  const bool component = fx.component->setState(&forComponent) == v3::kResultOk;
  // Called even when the component refused the state, so that the two answers can be compared:
  // both have to take a given stream or both refuse it.
  const bool controller = fx.controller->setComponentState(&forController) == v3::kResultOk;
  if (component != controller) {
    ADD_FAILURE() << "the component " << (component ? "took" : "refused")
                  << " a state the controller " << (controller ? "took" : "refused");
  }
  return component && controller;
}

}  // namespace twtest::vst3
