// The VST 3 adapter: each instance holds one tw::EffectCore and maps the
// VST 3 calls onto it. Nothing of the effect is reimplemented here: samples,
// parameter values, display texts, the state's bytes and the facts the
// effect states about itself all come from the core.
//
// One object is processor and controller at once (IComponent,
// IAudioProcessor, IEditController): the controller then reads the values
// the processor holds without messages between two objects, and a host
// cannot run one without the other. What the controller shows is kept
// apart from what the audio uses: a host tells the controller of automation
// through setParamNormalized on its own thread, and the value must reach the
// audio only at its frame, through the block's parameter queues.
//
// Threads: the UI thread creates, sets up, activates and saves; process
// runs on the audio thread (setProcessing may too) and allocates nothing,
// locks nothing and makes no system call. Parameter values are the core's
// atomics and the controller's, so either thread may read them while the
// other writes.
#include "vst3/Plugin.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "core/EffectCore.h"
#include "core/EffectInfo.h"
#include "core/Meters.h"
#include "core/ParameterText.h"
#include "core/Parameters.h"
#include "core/StateFormat.h"
#include "vst3/Editor.h"

namespace tw::vst3 {
namespace {

// The state's bytes are the ones the CLAP build saves, and the bypass
// trailer after them while the bypass is on.

static_assert(kParamIdSens == static_cast<ParamID>(kParamSens));
static_assert(kParamIdOutVol == static_cast<ParamID>(kParamOutVol));

// The effect's own parameters, which the core holds.
bool isParamId(ParamID id) { return id < static_cast<ParamID>(kNumParams); }
bool isKnownId(ParamID id) { return id < static_cast<ParamID>(kNumVst3Params); }
// What a host may set: the effect's parameters and the bypass.
bool isSettableId(ParamID id) { return isParamId(id) || id == kParamIdBypass; }

// The meter a read-only parameter shows, or -1.
int32_t meterOf(ParamID id) {
  if (id == kParamIdLevel) return kMeterLevel;
  if (id == kParamIdStep) return kMeterStep;
  return -1;
}

// The bypass's normalised value: on from one half up.
bool bypassOn(double value) { return value >= 0.5; }

constexpr uint8_t kBypassTrailer[kBypassTrailerSize] = {'T', 'W', 'b', 'y', 1, 0, 0, 0};

// The values of a whole component state, and whether it bypasses.
struct ComponentState {
  StateValues values;
  bool bypass;
};

std::optional<ComponentState> decodeComponentState(const uint8_t* data, size_t size) {
  bool bypass = false;
  if (size == kStateSize + kBypassTrailerSize) {
    if (std::memcmp(data + kStateSize, kBypassTrailer, kBypassTrailerSize) != 0) {
      return std::nullopt;
    }
    bypass = true;
    size = kStateSize;
  }
  const std::optional<StateValues> values = decodeState(data, size);
  if (!values) return std::nullopt;
  return ComponentState{*values, bypass};
}

// A meter's value in its unit for a normalised one.
double meterPlain(int32_t meter, double normalized) {
  const tw::ParameterInfo& info = meterParameter(meter);
  return info.minValue + normalized * (static_cast<double>(info.maxValue) - info.minValue);
}

// A meter's text: its value in its unit, a step as a whole number.
void formatMeter(int32_t meter, double normalized, char* text) {
  const double plain = meterPlain(meter, normalized);
  if (meterParameter(meter).flags & kParamInteger) {
    const long step = std::lround(plain);
    std::snprintf(text, kMaxParamTextLength + 1, "%ld", step);
  } else {
    formatFloat8(static_cast<float>(plain), text);
  }
}

// The main bus's two channels, or false.
bool stereoChannels(const AudioBusBuffers* buses, int32_t count, float** channels) {
  if (!buses || count < 1 || buses[0].numChannels < kNumChannels || !buses[0].channelBuffers32) {
    return false;
  }
  for (int32_t c = 0; c < kNumChannels; ++c) {
    channels[c] = buses[0].channelBuffers32[c];
    if (!channels[c]) return false;
  }
  return true;
}

// The silence flags of two channels: a bit only for a channel whose samples
// are all +0, so a host that skips a flagged channel loses nothing.
uint64_t silenceOf(float* const* channels, int32_t frames) {
  uint64_t flags = 0;
  for (int32_t c = 0; c < kNumChannels; ++c) {
    bool silent = true;
    for (int32_t i = 0; i < frames && silent; ++i) {
      uint32_t bits = 0;
      std::memcpy(&bits, &channels[c][i], sizeof bits);
      silent = bits == 0;
    }
    if (silent) flags |= uint64_t{1} << c;
  }
  return flags;
}

// The host's stream as the state reader reads it; the sizes asked for are a
// few bytes, so they fit the stream's count.
auto stateReader(BStream* stream) {
  return [stream](uint8_t* data, size_t size) -> int64_t {
    int32_t got = 0;
    if (stream->read(data, static_cast<int32_t>(size), &got) != kResultOk) return -1;
    return got;
  };
}

// The points of one parameter's queue in a block, taken in order.
struct QueueCursor {
  ParamValueQueue* queue;
  ParamID param;
  int32_t count;
  int32_t next;
  int32_t offset;  // of point next
  ParamValue value;

  bool load() {
    while (next < count) {
      if (queue->getPoint(next, &offset, &value) == kResultOk) return true;
      ++next;  // a point the host cannot give is skipped
    }
    return false;
  }
};

// At most this many queues of the block are for our parameters (hosts send
// one per parameter); further ones are ignored.
constexpr int32_t kMaxQueues = 8;

class Plugin final : public Component,
                     public AudioProcessor,
                     public EditController,
                     public ProcessContextRequirements,
                     editor::StateSource,
                     editor::EditHandler {
 public:
  Plugin() {
    for (int32_t p = 0; p < kNumParams; ++p) shown[p].store(kParameters[p].defaultValue);
  }
  ~Plugin() override {
    if (componentHandler) componentHandler->release();
  }
  bool valid() const { return core.isValid(); }

  // ---- FUnknown -----------------------------------------------------------------

  tresult TW_VST3_API queryInterface(const char* iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    void* found = nullptr;
    if (sameUid(iid, kIdFUnknown) || sameUid(iid, kIdPluginBase) || sameUid(iid, kIdComponent)) {
      found = static_cast<Component*>(this);
    } else if (sameUid(iid, kIdAudioProcessor)) {
      found = static_cast<AudioProcessor*>(this);
    } else if (sameUid(iid, kIdEditController)) {
      found = static_cast<EditController*>(this);
    } else if (sameUid(iid, kIdProcessContextRequirements)) {
      found = static_cast<ProcessContextRequirements*>(this);
    }
    *obj = found;
    if (!found) return kNoInterface;
    addRef();
    return kResultOk;
  }
  uint32_t TW_VST3_API addRef() override { return refs.fetch_add(1) + 1; }
  uint32_t TW_VST3_API release() override {
    const uint32_t left = refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  // ---- IPluginBase (processor and controller alike) -------------------------------

  // Nothing is taken at initialize or dropped at terminate (the component
  // handler is held from setComponentHandler until it is replaced or the
  // object goes); a host that initializes the one object as processor and
  // as controller is served.
  tresult TW_VST3_API initialize(FUnknown*) override { return kResultOk; }
  tresult TW_VST3_API terminate() override { return kResultOk; }

  // ---- IComponent -------------------------------------------------------------------

  // There is no separate controller class: the controller is this object.
  tresult TW_VST3_API getControllerClassId(char*) override { return kResultFalse; }
  tresult TW_VST3_API setIoMode(int32_t) override { return kNotImplemented; }

  int32_t TW_VST3_API getBusCount(int32_t type, int32_t dir) override {
    return type == kAudio && (dir == kInput || dir == kOutput) ? 1 : 0;
  }

  // One stereo main bus each way; any other bus is refused and the
  // structure left as it was.
  tresult TW_VST3_API getBusInfo(int32_t type, int32_t dir, int32_t index, BusInfo* bus) override {
    if (!bus || !isAudioBus(type, dir, index)) return kInvalidArgument;
    std::memset(bus, 0, sizeof *bus);
    bus->mediaType = kAudio;
    bus->direction = dir;
    bus->channelCount = kNumChannels;
    putText(bus->name, dir == kInput ? "Input" : "Output", 128);
    bus->busType = kMain;
    bus->flags = kBusDefaultActive;
    return kResultTrue;
  }

  tresult TW_VST3_API getRoutingInfo(RoutingInfo*, RoutingInfo*) override {
    return kNotImplemented;
  }

  tresult TW_VST3_API activateBus(int32_t type, int32_t dir, int32_t index, TBool) override {
    return isAudioBus(type, dir, index) ? kResultTrue : kInvalidArgument;
  }

  // An activation takes the sample rate of the last setup and starts from a
  // fresh history, as the other formats' builds do.
  tresult TW_VST3_API setActive(TBool state) override {
    if (state && !active) {
      core.setSampleRate(setupRate);
      core.reset();
    }
    active = state != 0;
    return kResultOk;
  }

  tresult TW_VST3_API setState(BStream* stream) override {
    const std::optional<ComponentState> state = readState(stream);
    if (!state) return kResultFalse;
    core.setParameter(kParamSens, state->values.sens);
    core.setParameter(kParamOutVol, state->values.outVol);
    bypassed.store(state->bypass, std::memory_order_relaxed);
    show(*state);
    return kResultOk;
  }

  tresult TW_VST3_API getState(BStream* stream) override {
    if (!stream) return kInvalidArgument;
    // The effect's block, then the bypass trailer while the bypass is on.
    auto write = [stream](const uint8_t* data, size_t size) -> int64_t {
      int32_t written = 0;
      if (stream->write(const_cast<uint8_t*>(data), static_cast<int32_t>(size), &written) !=
          kResultOk) {
        return -1;
      }
      return written;
    };
    if (!core.saveState(write)) return kResultFalse;
    if (!bypassed.load(std::memory_order_relaxed)) return kResultOk;
    size_t done = 0;
    while (done < kBypassTrailerSize) {
      const int64_t n = write(kBypassTrailer + done, kBypassTrailerSize - done);
      if (n <= 0 || static_cast<uint64_t>(n) > kBypassTrailerSize - done) return kResultFalse;
      done += static_cast<size_t>(n);
    }
    return kResultOk;
  }

  // ---- IAudioProcessor -------------------------------------------------------------------

  // Stereo in and stereo out only; anything else is refused and stereo stays.
  tresult TW_VST3_API setBusArrangements(SpeakerArrangement* inputs, int32_t numIns,
                                         SpeakerArrangement* outputs, int32_t numOuts) override {
    const bool stereo = numIns == 1 && numOuts == 1 && inputs && outputs &&
                        inputs[0] == kArrStereo && outputs[0] == kArrStereo;
    return stereo ? kResultTrue : kResultFalse;
  }

  tresult TW_VST3_API getBusArrangement(int32_t dir, int32_t index,
                                        SpeakerArrangement* arr) override {
    if (!arr || !isAudioBus(kAudio, dir, index)) return kInvalidArgument;
    *arr = kArrStereo;
    return kResultTrue;
  }

  // 32-bit samples only: the output is defined bit for bit on floats.
  tresult TW_VST3_API canProcessSampleSize(int32_t size) override {
    return size == kSample32 ? kResultTrue : kResultFalse;
  }

  uint32_t TW_VST3_API getLatencySamples() override {
    return static_cast<uint32_t>(kLatencyFrames);
  }

  // The rate takes effect at the next activation. A rate the core would
  // ignore, or 64-bit samples, are refused.
  tresult TW_VST3_API setupProcessing(ProcessSetup* setup) override {
    if (!setup || setup->symbolicSampleSize != kSample32) return kResultFalse;
    const float rate = static_cast<float>(setup->sampleRate);
    if (!EffectCore::isSampleRate(rate)) return kResultFalse;
    setupRate = rate;
    return kResultOk;
  }

  // The effect needs no notice of processing starting or stopping: every
  // block is processed as it comes, and the history was cleared at
  // activation.
  tresult TW_VST3_API setProcessing(TBool) override { return kResultOk; }

  tresult TW_VST3_API process(ProcessData* data) override;

  uint32_t TW_VST3_API getTailSamples() override { return static_cast<uint32_t>(kTailFrames); }

  // ---- IProcessContextRequirements ----------------------------------------------------

  uint32_t TW_VST3_API getProcessContextRequirements() override { return 0; }

  // ---- IEditController ----------------------------------------------------------------

  // The processor's state, from which the controller shows the values.
  // Hosts that keep their own copy of every value (read once, when they
  // build their parameter list) take the new ones only when told: a
  // parameter-values-changed restart, sent once the values are in place.
  tresult TW_VST3_API setComponentState(BStream* stream) override {
    const std::optional<ComponentState> state = readState(stream);
    if (!state) return kResultFalse;
    show(*state);
    if (componentHandler) componentHandler->restartComponent(kParamValuesChanged);
    return kResultOk;
  }

  // The controller has no state of its own beyond the processor's.
  tresult TW_VST3_API setControllerState(BStream*) override { return kResultOk; }
  tresult TW_VST3_API getControllerState(BStream*) override { return kResultOk; }

  int32_t TW_VST3_API getParameterCount() override { return kNumVst3Params; }

  // Listed in id order. The meters start at their range's bottom, as
  // before the first block.
  tresult TW_VST3_API getParameterInfo(int32_t index, ParameterInfo* info) override {
    if (!info || index < 0 || index >= kNumVst3Params) return kInvalidArgument;
    const auto id = static_cast<ParamID>(index);
    std::memset(info, 0, sizeof *info);
    const tw::ParameterInfo& row = kParameters[index];
    const bool integer = (row.flags & kParamInteger) != 0;
    info->id = row.vst3Id;
    putText(info->title, row.name, 128);
    putText(info->shortTitle, row.name, 128);
    putText(info->units, row.label, 128);
    info->stepCount = (row.flags & kParamToggle) ? 1
                      : integer                  ? static_cast<int32_t>(row.maxValue - row.minValue)
                                                 : 0;
    info->unitId = kRootUnitId;
    if (row.direction == ParamDirection::Input) {
      info->defaultNormalizedValue = row.defaultValue;
      info->flags = kParamCanAutomate | (id == kParamIdBypass ? kParamIsBypass : 0);
    } else {
      info->defaultNormalizedValue = meterFraction(meterOf(id), row.defaultValue);
      info->flags = kParamIsReadOnly;
    }
    return kResultOk;
  }

  // Sens and OutVol: the VST 2.x build's display text of the value (its
  // label is the unit); the bypass "On" or "Off"; a meter its value.
  tresult TW_VST3_API getParamStringByValue(ParamID id, ParamValue value, char16* string) override {
    if (!string || !isKnownId(id)) return kInvalidArgument;
    char display[kMaxParamTextLength + 1] = {};
    if (isParamId(id)) {
      formatParameterDisplay(static_cast<int32_t>(id), static_cast<float>(value), display);
    } else if (id == kParamIdBypass) {
      std::strcpy(display, bypassOn(value) ? "On" : "Off");
    } else {
      formatMeter(meterOf(id), value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value), display);
    }
    putText(string, display, 128);
    return kResultOk;
  }

  tresult TW_VST3_API getParamValueByString(ParamID id, char16* string,
                                            ParamValue* value) override {
    if (!string || !value || !isSettableId(id)) return kInvalidArgument;
    char text[64] = {};
    for (size_t n = 0;; ++n) {
      if (n + 1 == sizeof text || string[n] > 0x7F) return kResultFalse;
      text[n] = static_cast<char>(string[n]);
      if (string[n] == 0) break;
    }
    if (id == kParamIdBypass) {
      const bool on = std::strcmp(text, "On") == 0;
      if (!on && std::strcmp(text, "Off") != 0) return kResultFalse;
      *value = on ? 1.0 : 0.0;
      return kResultOk;
    }
    float parsed = 0.0f;
    if (!parseParameterText(static_cast<int32_t>(id), text, &parsed)) return kResultFalse;
    *value = parsed;
    return kResultOk;
  }

  // The plain values are the normalised ones, as in the VST 2.x build; a
  // meter's are in its unit (dBFS, a step).
  ParamValue TW_VST3_API normalizedParamToPlain(ParamID id, ParamValue value) override {
    const int32_t meter = meterOf(id);
    return meter < 0 ? value : meterPlain(meter, value);
  }
  ParamValue TW_VST3_API plainParamToNormalized(ParamID id, ParamValue plain) override {
    const int32_t meter = meterOf(id);
    return meter < 0 ? plain : meterFraction(meter, static_cast<float>(plain));
  }

  // A meter reads what the latest block did.
  ParamValue TW_VST3_API getParamNormalized(ParamID id) override {
    if (isParamId(id)) return shown[id].load(std::memory_order_relaxed);
    if (id == kParamIdBypass) return shownBypass.load(std::memory_order_relaxed) ? 1.0 : 0.0;
    const int32_t meter = meterOf(id);
    return meter < 0 ? 0.0 : meterFraction(meter, meterValue(core.live(), meter));
  }

  // The host telling the controller a value: shown, not played (the audio
  // gets it through the block's queues, at its frame). A meter's value,
  // which hosts hand back from the block's output changes, is taken
  // without effect: the meter shows the core's.
  tresult TW_VST3_API setParamNormalized(ParamID id, ParamValue value) override {
    if (!isKnownId(id)) return kInvalidArgument;
    const std::optional<float> stored = EffectCore::valueInRange(value);
    if (!stored) return kResultFalse;
    if (isParamId(id)) {
      shown[id].store(*stored, std::memory_order_relaxed);
    } else if (id == kParamIdBypass) {
      shownBypass.store(bypassOn(*stored), std::memory_order_relaxed);
    }
    return kResultOk;
  }

  // The handler the editor's edits go through, and through which the host
  // is told to read the values again after a new state; the editor works
  // without one.
  tresult TW_VST3_API setComponentHandler(ComponentHandler* handler) override {
    if (handler) handler->addRef();
    if (componentHandler) componentHandler->release();
    componentHandler = handler;
    return kResultOk;
  }

  void* TW_VST3_API createView(const char* name) override {
    if (!name || std::strcmp(name, kViewTypeEditor) != 0) return nullptr;
    return createEditorView(static_cast<EditController*>(this), *this, *this);
  }

  // ---- The editor's side [UI thread] ----------------------------------------------

  // What the controller shows, and what the audio thread last published.
  editor::EditorState editorState() override {
    return {shown[kParamSens].load(std::memory_order_relaxed),
            shown[kParamOutVol].load(std::memory_order_relaxed), core.sampleRate(), core.live()};
  }

  // A gesture of the editor: shown at once, and through the handler to the
  // host, which records it and sends it to the audio in the block's queues.
  // Hosts that record nothing answer with errors, which change nothing here.
  void beginEdit(int32_t param) override {
    if (componentHandler && isParamIndex(param)) {
      componentHandler->beginEdit(static_cast<ParamID>(param));
    }
  }
  void performEdit(int32_t param, float value) override {
    if (!isParamIndex(param)) return;
    const std::optional<float> stored = EffectCore::valueInRange(value);
    if (!stored) return;
    shown[param].store(*stored, std::memory_order_relaxed);
    if (componentHandler) componentHandler->performEdit(static_cast<ParamID>(param), *stored);
  }
  void endEdit(int32_t param) override {
    if (componentHandler && isParamIndex(param)) {
      componentHandler->endEdit(static_cast<ParamID>(param));
    }
  }

 private:
  EffectCore core;
  std::atomic<uint32_t> refs{1};
  std::atomic<float> shown[kNumParams];          // what the controller shows
  std::atomic<bool> shownBypass{false};          // the bypass the controller shows
  std::atomic<bool> bypassed{false};             // the bypass the audio uses
  float setupRate = 44100.0f;                    // [UI] for the next activation
  ComponentHandler* componentHandler = nullptr;  // [UI] the host's, referenced
  bool active = false;                           // [UI]

  static bool isAudioBus(int32_t type, int32_t dir, int32_t index) {
    return type == kAudio && (dir == kInput || dir == kOutput) && index == 0;
  }

  void show(const ComponentState& state) {
    shown[kParamSens].store(state.values.sens, std::memory_order_relaxed);
    shown[kParamOutVol].store(state.values.outVol, std::memory_order_relaxed);
    shownBypass.store(state.bypass, std::memory_order_relaxed);
  }

  // [audio or UI] The value the effect and the controller take from now on.
  void apply(ParamID param, ParamValue value) {
    const std::optional<float> stored = EffectCore::valueInRange(value);
    if (!stored) return;
    if (param == kParamIdBypass) {
      bypassed.store(bypassOn(*stored), std::memory_order_relaxed);
      shownBypass.store(bypassOn(*stored), std::memory_order_relaxed);
      return;
    }
    core.setParameter(static_cast<int32_t>(param), *stored);
    shown[param].store(*stored, std::memory_order_relaxed);
  }

  // Reads the whole stream, up to one byte more than the longest state: the
  // values only of a valid state, so a refused load changes nothing.
  static std::optional<ComponentState> readState(BStream* stream) {
    if (!stream) return std::nullopt;
    const auto read = stateReader(stream);
    uint8_t buffer[kStateSize + kBypassTrailerSize + 1];
    size_t size = 0;
    while (size < sizeof buffer) {
      const int64_t n = read(buffer + size, sizeof buffer - size);
      if (n == 0) break;
      if (n < 0 || static_cast<uint64_t>(n) > sizeof buffer - size) return std::nullopt;
      size += static_cast<size_t>(n);
    }
    return decodeComponentState(buffer, size);
  }

  void render(float* const* inputs, float* const* outputs, int32_t from, int32_t to) {
    if (to <= from) return;
    const float* in[kNumChannels];
    float* out[kNumChannels];
    for (int32_t c = 0; c < kNumChannels; ++c) {
      in[c] = inputs[c] + from;
      out[c] = outputs[c] + from;
    }
    if (bypassed.load(std::memory_order_relaxed)) {
      core.processBypassed(in, out, to - from);
    } else {
      core.process(in, out, to - from, OutputMode::Replace);
    }
  }

  // [audio] The meters at the block's last frame, for a host that collects
  // output values (a full list of the host's is skipped).
  void reportMeters(ParameterChanges* changes, int32_t frames) {
    if (!changes) return;
    const LiveSnapshot live = core.live();
    for (const ParamID id : {kParamIdLevel, kParamIdStep}) {
      int32_t queueIndex = 0;
      ParamValueQueue* queue = changes->addParameterData(&id, &queueIndex);
      if (!queue) continue;
      const int32_t meter = meterOf(id);
      int32_t pointIndex = 0;
      queue->addPoint(frames - 1, meterFraction(meter, meterValue(live, meter)), &pointIndex);
    }
  }
};

// [audio thread] The block is cut at every parameter point's frame: the
// frames before it run with the old value, the frames from it on with the
// point's value, which holds to the end of the block and after it, exactly
// as a VST 2.x host that calls setParameter between two audio calls at that
// frame. The bypass switches at its point's frame too: bypassed frames pass
// the input on unchanged while the effect keeps following it. Without audio
// (no samples, or no buffers) only the values change; with audio the
// meters' values at the block's end go to the output changes.
tresult Plugin::process(ProcessData* data) {
  if (!data) return kInvalidArgument;
  if (data->symbolicSampleSize != kSample32) return kInvalidArgument;
  const int32_t frames = data->numSamples > 0 ? data->numSamples : 0;

  QueueCursor cursors[kMaxQueues];
  int32_t queues = 0;
  if (ParameterChanges* changes = data->inputParameterChanges) {
    const int32_t count = changes->getParameterCount();
    for (int32_t k = 0; k < count && queues < kMaxQueues; ++k) {
      ParamValueQueue* queue = changes->getParameterData(k);
      if (!queue) continue;
      const ParamID param = queue->getParameterId();
      if (!isSettableId(param)) continue;
      QueueCursor cursor{queue, param, queue->getPointCount(), 0, 0, 0.0};
      if (cursor.load()) cursors[queues++] = cursor;
    }
  }

  float* inputs[kNumChannels] = {};
  float* outputs[kNumChannels] = {};
  const bool haveOutputs = frames > 0 && stereoChannels(data->outputs, data->numOutputs, outputs);
  const bool haveInputs = haveOutputs && stereoChannels(data->inputs, data->numInputs, inputs);

  // A point stamped before the frames already rendered applies at once, one
  // past the block at its end.
  auto frameOf = [frames](const QueueCursor& c, int32_t done) {
    return c.offset < done ? done : (c.offset > frames ? frames : c.offset);
  };
  // The pieces of the block count as one call for the meters.
  core.holdLive();
  int32_t done = 0;
  for (;;) {
    int32_t at = -1;  // the frame of the earliest point left
    for (int32_t q = 0; q < queues; ++q) {
      if (cursors[q].next >= cursors[q].count) continue;
      const int32_t frame = frameOf(cursors[q], done);
      if (at < 0 || frame < at) at = frame;
    }
    if (at < 0) break;
    if (haveInputs) render(inputs, outputs, done, at);
    done = at;
    for (int32_t q = 0; q < queues; ++q) {
      QueueCursor& c = cursors[q];
      while (c.next < c.count && frameOf(c, done) == done) {
        apply(c.param, c.value);
        ++c.next;
        if (!c.load()) break;
      }
    }
  }
  if (haveInputs) render(inputs, outputs, done, frames);
  core.releaseLive();
  if (haveInputs) reportMeters(data->outputParameterChanges, frames);

  if (haveOutputs) {
    if (!haveInputs) {
      // No input to run: silence out, and the history stays as it was.
      for (float* out : outputs) std::memset(out, 0, sizeof(float) * static_cast<size_t>(frames));
    }
    data->outputs[0].silenceFlags = silenceOf(outputs, frames);
  }
  return kResultOk;
}

}  // namespace

void putText(char16* out, const char* text, size_t capacity) {
  size_t n = 0;
  for (; text[n] != '\0' && n + 1 < capacity; ++n) out[n] = static_cast<char16>(text[n]);
  out[n] = 0;
}

tresult createInstance(const char* iid, void** obj) {
  if (!obj) return kInvalidArgument;
  *obj = nullptr;
  auto* plugin = new (std::nothrow) Plugin;
  if (!plugin) return kOutOfMemory;
  if (!plugin->valid()) {
    plugin->release();
    return kOutOfMemory;
  }
  const tresult result = plugin->queryInterface(iid, obj);
  plugin->release();  // the reference the caller asked for is the one left
  return result;
}

}  // namespace tw::vst3
