/*
 * Stands in for a CLAP host: loads the built module, creates instances through its factory and
 * drives them with blocks, parameter events and state streams. One ClapModule serves the whole
 * test program, and each ClapInstance takes its plug-in from it. The stream and event callbacks
 * recover their object from the ctx pointer, so that object must outlive the call it is passed to.
 * A failed set-up throws nothing here: the module keeps an error text, an instance reports a test
 * failure and stays null, so callers check before use.
 */
#include "tests/clap/ClapHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace twtest::clap {

std::string ClapModule::defaultPath() {
  // An installed plug-in instead (the installer's test sets it).
  if (const char* installed = std::getenv("TW_TEST_CLAP_MODULE")) return installed;
#if defined(_WIN32)
  return besideTestProgram(TW_CLAP_FILE);
#else
  return TW_CLAP_PATH;
#endif
}

// Stops at the first failure and keeps its text. Wherever it stops, factoryPtr is still null, so
// checking factory() covers every case; entryPtr may already be set by then.
ClapModule::ClapModule(const std::string& path) : module(path) {
  if (!module.loaded()) {
    lastError = module.error();
    return;
  }
  entryPtr = static_cast<const abi::PluginEntry*>(module.symbol(abi::kEntrySymbol));
  if (!entryPtr) {
    lastError = "no clap_entry in " + path;
    return;
  }
  if (entryPtr->clapVersion.major < 1 || !entryPtr->init || !entryPtr->init(path.c_str())) {
    lastError = "clap_entry refused to initialise";
    return;
  }
  // Set before the factory is asked for, so that an entry without a factory still gets its deinit.
  initialised = true;
  factoryPtr = static_cast<const abi::PluginFactory*>(entryPtr->getFactory(abi::kPluginFactoryId));
  if (!factoryPtr) lastError = "no plug-in factory";
}

// The entry is de-initialised before the module is unloaded (the member
// goes after this body).
ClapModule::~ClapModule() {
  if (initialised) entryPtr->deinit();
}

ClapModule& sharedModule() {
  static ClapModule module(ClapModule::defaultPath());
  return module;
}

namespace {

const void* hostExtension(const abi::Host*, const char*) { return nullptr; }
void hostRequest(const abi::Host*) {}

const abi::Host kHost{abi::kInterfaceVersion,
                      nullptr,
                      "tarnwhistle test host",
                      "Tarnwhistle",
                      "",
                      "1.0.0",
                      hostExtension,
                      hostRequest,
                      hostRequest,
                      hostRequest};

struct ByteReader {
  const std::vector<uint8_t>* bytes;
  size_t pos;
  size_t chunk;
  long failAfter;
};

// Gives the smallest of the requested size, the chunk limit and what is left; 0 marks the end.
// With 10 bytes, chunk 4 and large requests, the reads return 4, 4, 2 and 0. The failure is
// checked only before a read, so failAfter 6 lets 4 and 4 through and then returns -1.
int64_t readBytes(const abi::InputStream* stream, void* buffer, uint64_t size) {
  auto* r = static_cast<ByteReader*>(stream->ctx);
  if (r->failAfter >= 0 && r->pos >= static_cast<size_t>(r->failAfter)) return -1;
  const size_t n =
      std::min<size_t>({static_cast<size_t>(size), r->chunk, r->bytes->size() - r->pos});
  if (n > 0) std::memcpy(buffer, r->bytes->data() + r->pos, n);
  r->pos += n;
  return static_cast<int64_t>(n);
}

int64_t writeBytes(const abi::OutputStream* stream, const void* buffer, uint64_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(stream->ctx);
  const auto* p = static_cast<const uint8_t*>(buffer);
  out->insert(out->end(), p, p + size);
  return static_cast<int64_t>(size);
}

}  // namespace

const abi::Host* testHost() { return &kHost; }

// The list keeps the order of the calls, and CLAP expects events sorted by time, so add them by
// ascending frame. The -1 fields name no particular note, port, channel or key.
void EventList::addParamValue(uint32_t time, abi::Id paramId, double value) {
  abi::EventParamValue e{};
  e.header = {sizeof e, time, abi::kCoreEventSpace, abi::kEventParamValue, 0};
  e.paramId = paramId;
  e.noteId = -1;
  e.portIndex = -1;
  e.channel = -1;
  e.key = -1;
  e.value = value;
  events.push_back(e);
}

void EventList::addOther(uint32_t time, uint16_t type, uint16_t space) {
  // A parameter value in every field but the kind or the space: the
  // plug-in must look at the header.
  addParamValue(time, 0, 0.123);
  events.back().header.type = type;
  events.back().header.spaceId = space;
}

uint32_t EventList::sizeOf(const abi::InputEvents* list) {
  return static_cast<uint32_t>(static_cast<const EventList*>(list->ctx)->events.size());
}

const abi::EventHeader* EventList::at(const abi::InputEvents* list, uint32_t index) {
  const auto* self = static_cast<const EventList*>(list->ctx);
  return index < self->events.size() ? &self->events[index].header : nullptr;
}

ClapInstance::ClapInstance() {
  ClapModule& module = sharedModule();
  if (!module.factory()) {
    ADD_FAILURE() << "the CLAP module is not usable: " << module.error();
    return;
  }
  const abi::PluginDescriptor* desc = module.factory()->getPluginDescriptor(module.factory(), 0);
  if (!desc) {
    ADD_FAILURE() << "no descriptor";
    return;
  }
  plugin = module.factory()->createPlugin(module.factory(), testHost(), desc->id);
  if (!plugin) {
    ADD_FAILURE() << "the factory gave no instance";
    return;
  }
  // After a refused init only destroy may follow; the null pointer then keeps the destructor away
  // from the instance.
  if (!plugin->init(plugin)) {
    ADD_FAILURE() << "init failed";
    plugin->destroy(plugin);
    plugin = nullptr;
  }
}

ClapInstance::~ClapInstance() {
  if (!plugin) return;
  stopProcessing();
  deactivate();
  plugin->destroy(plugin);
}

bool ClapInstance::activate(double rate, uint32_t maxFrames) {
  // The flag takes the plug-in's answer, so a refused activation is not paired with a deactivate.
  active = plugin->activate(plugin, rate, 1, maxFrames);
  return active;
}

void ClapInstance::deactivate() {
  if (active) plugin->deactivate(plugin);
  active = false;
}

bool ClapInstance::startProcessing() {
  processing = plugin->startProcessing(plugin);
  return processing;
}

void ClapInstance::stopProcessing() {
  if (processing) plugin->stopProcessing(plugin);
  processing = false;
}

int32_t ClapInstance::process(float* const* inputs, float* const* outputs, uint32_t frames,
                              const EventList& events) {
  abi::AudioBuffer in{const_cast<float**>(inputs), nullptr, 2, 0, 0};
  abi::AudioBuffer out{const_cast<float**>(outputs), nullptr, 2, 0, 0};
  // The -1 says that no steady sample time is available; the last null leaves the plug-in no list
  // for events of its own.
  abi::Process block{-1, frames, nullptr, &in, &out, 1, 1, events.input(), nullptr};
  return plugin->process(plugin, &block);
}

double ClapInstance::value(abi::Id id) const {
  double v = 0.0;
  // NaN equals nothing, itself included, so an equality check on a refused id fails instead of
  // passing by chance.
  return params()->getValue(plugin, id, &v) ? v : std::numeric_limits<double>::quiet_NaN();
}

void ClapInstance::setValues(float sens, float outVol) {
  EventList events;
  events.addParamValue(0, 0, sens);
  events.addParamValue(0, 1, outVol);
  params()->flush(plugin, events.input(), nullptr);
}

std::vector<uint8_t> ClapInstance::save() const {
  std::vector<uint8_t> bytes;
  abi::OutputStream stream{&bytes, writeBytes};
  // Drops whatever was written before the failure, so that a partial state cannot pass for a whole
  // one.
  if (!state()->save(plugin, &stream)) bytes.clear();
  return bytes;
}

bool ClapInstance::load(const std::vector<uint8_t>& bytes, size_t chunk, long failAfter) {
  ByteReader reader{&bytes, 0, chunk, failAfter};
  abi::InputStream stream{&reader, readBytes};
  return state()->load(plugin, &stream);
}

// The note and the foreign-space events carry 0.123 for parameter 0, so a plug-in that skipped the
// header check would show it in that value. Each foreign event follows the real change of its
// frame and would overwrite a change of parameter 0.
EventList ClapFormat::changes(const std::vector<contract::BlockChange>& list) {
  EventList events;
  events.addOther(0, abi::kEventNoteOn);
  for (const contract::BlockChange& c : list) {
    events.addParamValue(c.frame, c.param, c.value);
    events.addParamValue(c.frame, 7, 0.25);              // no such parameter
    events.addOther(c.frame, abi::kEventParamValue, 1);  // another event space
  }
  return events;
}

bool ClapFormat::processWithoutInputs(float* const* outputs, uint32_t frames,
                                      const EventList& events) {
  abi::AudioBuffer out{const_cast<float**>(outputs), nullptr, 2, 0, 0};
  abi::Process block{-1, frames, nullptr, nullptr, &out, 0, 1, events.input(), nullptr};
  return fx.get()->process(fx.get(), &block) == abi::kProcessContinue;
}

}  // namespace twtest::clap
