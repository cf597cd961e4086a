// The CLAP adapter: each instance holds one tw::EffectCore and maps the CLAP
// calls onto it. Nothing of the effect is reimplemented here: samples,
// parameter values, display texts and the facts the effect states about
// itself all come from the core.
//
// Threads, as CLAP partitions them: creation, init, destroy, activate,
// deactivate, the extensions' main-thread calls and state run on the main
// thread (they may allocate); startProcessing, stopProcessing, reset and
// process run on the audio thread and allocate nothing, lock nothing and
// make no system call. Parameter values are the core's atomics, so the main
// thread may read them while the audio thread writes.
#include "clap/Plugin.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "TarnwhistleVersion.h"
#include "clap/Gui.h"
#include "core/EffectCore.h"
#include "core/EffectInfo.h"
#include "core/ParameterText.h"
#include "core/Parameters.h"
#include "core/StateFormat.h"

namespace tw::clap {
namespace {

static_assert(kParamIdSens == static_cast<Id>(kParamSens));
static_assert(kParamIdOutVol == static_cast<Id>(kParamOutVol));

const char* const kFeatures[] = {"audio-effect", "filter", "stereo", nullptr};

const PluginDescriptor kDescriptor{
    kInterfaceVersion,
    kPluginId,
    kEffectName,
    kVendorString,
    "",  // url
    "",  // manual url
    "",  // support url
    TW_VERSION_STRING,
    kDescription,
    kFeatures,
};

struct Instance {
  Plugin plugin{};
  EffectCore core;
  Editor editor;  // after the core, which it reads
  bool active = false;
};

Instance& self(const Plugin* plugin) { return *static_cast<Instance*>(plugin->pluginData); }

}  // namespace

Editor& editorOf(const Plugin* plugin) { return self(plugin).editor; }

namespace {

bool isParamId(Id id) { return id < static_cast<Id>(kNumParams); }

// ---- Parameter events --------------------------------------------------------

// [audio or main thread] Applies one event if it is a parameter value for
// the whole instance; every other event is ignored. A value in the declared
// range is stored as the float the VST 2.x build would be sent; one outside
// it as the nearer end, and a NaN changes nothing.
void applyEvent(Instance& in, const EventHeader* event) {
  if (!event || event->spaceId != kCoreEventSpace || event->type != kEventParamValue ||
      event->size < sizeof(EventParamValue)) {
    return;
  }
  EventParamValue value;
  std::memcpy(&value, event, sizeof value);  // the host's list need not be aligned for us
  if (!isParamId(value.paramId)) return;
  in.core.setParameterInRange(static_cast<int32_t>(value.paramId), value.value);
}

uint32_t eventCount(const InputEvents* events) {
  return events && events->size && events->get ? events->size(events) : 0;
}

// ---- Plug-in -------------------------------------------------------------------

bool init(const Plugin*) { return true; }

void destroy(const Plugin* plugin) { delete &self(plugin); }

bool activate(const Plugin* plugin, double sampleRate, uint32_t, uint32_t) {
  Instance& in = self(plugin);
  const float rate = static_cast<float>(sampleRate);
  // A rate the core would ignore would leave it running at another rate
  // without anyone knowing.
  if (in.active || !EffectCore::isSampleRate(rate)) return false;
  in.core.setSampleRate(rate);
  in.core.reset();  // every activation starts from a fresh history
  in.active = true;
  return true;
}

void deactivate(const Plugin* plugin) { self(plugin).active = false; }

// Processing needs no notice of starting or stopping: every block is
// processed as it comes, and the history was cleared at activation.
bool startProcessing(const Plugin* plugin) { return self(plugin).active; }

void stopProcessing(const Plugin*) {}

// [audio thread] A clean start: the history of a fresh instance. The host
// never calls it during process, and the core's reset only clears memory.
void reset(const Plugin* plugin) { self(plugin).core.reset(); }

// The first port's two channels, or false.
bool stereoChannels(const AudioBuffer* ports, uint32_t count, float** channels) {
  if (!ports || count < 1 || ports[0].channelCount < static_cast<uint32_t>(kNumChannels) ||
      !ports[0].data32) {
    return false;
  }
  for (int32_t c = 0; c < kNumChannels; ++c) {
    channels[c] = ports[0].data32[c];
    if (!channels[c]) return false;
  }
  return true;
}

// [audio thread] The block is cut at every parameter event's frame: the
// frames before it run with the old value, the frames from it on with the
// new one, exactly as a VST 2.x host that calls setParameter between two
// audio calls at that frame.
int32_t process(const Plugin* plugin, const Process* block) {
  Instance& in = self(plugin);
  if (!block) return kProcessError;
  const uint32_t frames = block->framesCount;
  const uint32_t count = eventCount(block->inEvents);
  in.editor.sendEdits(block->outEvents);  // the editor's edits take effect at frame 0

  if (frames == 0) {
    // A block without audio only delivers events; its buffers may be null.
    for (uint32_t k = 0; k < count; ++k) applyEvent(in, block->inEvents->get(block->inEvents, k));
    return kProcessContinue;
  }

  float* inputs[kNumChannels] = {};
  float* outputs[kNumChannels] = {};
  const bool haveOutputs = stereoChannels(block->audioOutputs, block->audioOutputsCount, outputs);
  const bool haveInputs = stereoChannels(block->audioInputs, block->audioInputsCount, inputs);
  if (!haveOutputs || !haveInputs) {
    // Without audio the events still take effect; outputs the host did
    // give get silence, and the history stays as it was.
    for (uint32_t k = 0; k < count; ++k) applyEvent(in, block->inEvents->get(block->inEvents, k));
    if (haveOutputs) {
      for (float* out : outputs) std::memset(out, 0, sizeof(float) * frames);
    }
    return haveOutputs ? kProcessContinue : kProcessError;
  }

  // No channel is flagged constant: the adapter does not look whether one
  // is (a silent input gives a silent output once the tail has passed), and
  // a clear mask is never wrong.
  block->audioOutputs[0].constantMask = 0;
  uint32_t done = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const EventHeader* event = block->inEvents->get(block->inEvents, k);
    if (!event) continue;
    // Events come sorted; one stamped past the block applies at its end.
    const uint32_t at = event->time < frames ? event->time : frames;
    if (at > done) {
      in.core.processRange(inputs, outputs, done, at, OutputMode::Replace);
      done = at;
    }
    applyEvent(in, event);
  }
  in.core.processRange(inputs, outputs, done, frames, OutputMode::Replace);
  return kProcessContinue;
}

// ---- Audio ports ----------------------------------------------------------------

uint32_t audioPortCount(const Plugin*, bool) { return 1; }

bool audioPortGet(const Plugin*, uint32_t index, bool isInput, AudioPortInfo* info) {
  if (index != 0 || !info) return false;
  std::memset(info, 0, sizeof *info);
  info->id = 0;
  std::strncpy(info->name, isInput ? "Input" : "Output", sizeof info->name - 1);
  info->flags = kAudioPortIsMain;
  info->channelCount = kNumChannels;
  info->portType = kPortStereo;
  info->inPlacePair = 0;  // the input and output may be the same buffers
  return true;
}

const PluginAudioPorts kAudioPorts{audioPortCount, audioPortGet};

// ---- Parameters ------------------------------------------------------------------

uint32_t paramCount(const Plugin*) { return kNumParams; }

bool paramInfo(const Plugin*, uint32_t index, ParamInfo* info) {
  if (!info || index >= static_cast<uint32_t>(kNumParams)) return false;
  std::memset(info, 0, sizeof *info);
  const ParameterInfo& row = kParameters[index];
  info->id = row.clapId;
  info->flags = row.direction == ParamDirection::Input ? kParamIsAutomatable : kParamIsReadonly;
  if (row.flags & (kParamInteger | kParamToggle)) info->flags |= kParamIsStepped;
  std::strncpy(info->name, row.name, sizeof info->name - 1);
  info->minValue = row.minValue;
  info->maxValue = row.maxValue;
  info->defaultValue = row.defaultValue;
  return true;
}

bool paramValue(const Plugin* plugin, Id id, double* value) {
  if (!value || !isParamId(id)) return false;
  *value = self(plugin).core.getParameter(static_cast<int32_t>(id));
  return true;
}

// The VST 2.x build's display text of the float value, its label after a
// space: "0.500000 Mix", "-0.91515 dB", "-oo dB".
bool writeParamText(int32_t index, float value, char* text, uint32_t capacity) {
  char display[kMaxParamTextLength + 1] = {};
  formatParameterDisplay(index, value, display);
  const char* label = kParameters[index].label;
  const size_t need = std::strlen(display) + 1 + std::strlen(label) + 1;
  if (need > capacity) {
    if (capacity > 0) text[0] = '\0';
    return false;
  }
  std::memcpy(text, display, std::strlen(display));
  text[std::strlen(display)] = ' ';
  std::memcpy(text + std::strlen(display) + 1, label, std::strlen(label) + 1);
  return true;
}

bool paramValueToText(const Plugin*, Id id, double value, char* text, uint32_t capacity) {
  if (!text || !isParamId(id)) return false;
  return writeParamText(static_cast<int32_t>(id), static_cast<float>(value), text, capacity);
}

// Texts as value_to_text writes them, the label optional, and numbers as a
// user types them (parseParameterText). Values outside 0..1 are refused.
bool paramTextToValue(const Plugin*, Id id, const char* text, double* value) {
  if (!text || !value || !isParamId(id)) return false;
  float parsed = 0.0f;
  if (!parseParameterText(static_cast<int32_t>(id), text, &parsed)) return false;
  *value = parsed;
  return true;
}

// [main thread while not processing, else audio thread] Sends the editor's
// edits, then applies the events at once: there is no audio to place them
// in.
void paramFlush(const Plugin* plugin, const InputEvents* events, const OutputEvents* out) {
  Instance& in = self(plugin);
  in.editor.sendEdits(out);
  const uint32_t count = eventCount(events);
  for (uint32_t k = 0; k < count; ++k) applyEvent(in, events->get(events, k));
}

const PluginParams kParams{paramCount,       paramInfo,        paramValue,
                           paramValueToText, paramTextToValue, paramFlush};

// ---- State --------------------------------------------------------------------------

bool stateSave(const Plugin* plugin, const OutputStream* stream) {
  if (!stream || !stream->write) return false;
  return self(plugin).core.saveState(
      [stream](const uint8_t* data, size_t size) { return stream->write(stream, data, size); });
}

// Any refused load leaves the instance exactly as it was.
bool stateLoad(const Plugin* plugin, const InputStream* stream) {
  if (!stream || !stream->read) return false;
  return self(plugin)
      .core
      .loadState([stream](uint8_t* data, size_t size) { return stream->read(stream, data, size); })
      .has_value();
}

const PluginState kState{stateSave, stateLoad};

// ---- Latency and tail ----------------------------------------------------------------

uint32_t latencyGet(const Plugin*) { return static_cast<uint32_t>(kLatencyFrames); }
uint32_t tailGet(const Plugin*) { return static_cast<uint32_t>(kTailFrames); }

const PluginLatency kLatency{latencyGet};
const PluginTail kTail{tailGet};

const void* getExtension(const Plugin*, const char* id) {
  if (!id) return nullptr;
  if (std::strcmp(id, kExtAudioPorts) == 0) return &kAudioPorts;
  if (std::strcmp(id, kExtParams) == 0) return &kParams;
  if (std::strcmp(id, kExtState) == 0) return &kState;
  if (std::strcmp(id, kExtLatency) == 0) return &kLatency;
  if (std::strcmp(id, kExtTail) == 0) return &kTail;
  return Editor::extension(id);
}

void onMainThread(const Plugin*) {}

}  // namespace

const PluginDescriptor& pluginDescriptor() { return kDescriptor; }

const Plugin* createPlugin(const Host* host) {
  if (!host || host->clapVersion.major < 1) return nullptr;
  auto* in = new (std::nothrow) Instance;
  if (!in) return nullptr;
  if (!in->core.isValid()) {
    delete in;
    return nullptr;
  }
  in->editor.attach(host, &in->core);  // the editor calls the host
  in->plugin =
      Plugin{&kDescriptor,   in,    init,    destroy,      activate,    deactivate, startProcessing,
             stopProcessing, reset, process, getExtension, onMainThread};
  return &in->plugin;
}

}  // namespace tw::clap
