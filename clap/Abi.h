// Our own declarations of the part of the CLAP plug-in interface this effect
// uses, written from the format's public documentation. Only the binary
// layout matters to a host: every structure is a plain C structure of
// fixed-size integers, doubles, pointers and function pointers, laid out in
// declaration order with natural alignment, and the static_asserts below pin
// its size and field offsets for x86-64 Linux, 64-bit Windows and 64-bit ARM
// Linux (all three have 8-byte pointers and doubles aligned to 8, 4-byte
// int32_t and a 1-byte bool; long, whose size differs, is never used).
//
// Every function pointer uses the platform's C calling convention. Strings
// are NUL-terminated UTF-8. Which thread may call what is written beside
// each table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Architecture.h"

namespace tw::clap {

// ---- Versions -------------------------------------------------------------

struct Version {
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
};

// The interface version this plug-in is written against. A host accepts any
// plug-in whose major version is 1 or more.
inline constexpr Version kInterfaceVersion{1, 2, 0};

// Parameter, port and note identifiers; all ones means "none".
using Id = uint32_t;
inline constexpr Id kInvalidId = UINT32_MAX;

// Capacity of the fixed name and path fields of the info structures.
inline constexpr size_t kNameCapacity = 256;
inline constexpr size_t kPathCapacity = 1024;

// ---- Host -----------------------------------------------------------------

// What the host tells the plug-in about itself. All calls are thread-safe
// except get_extension, which runs on the main thread.
struct Host {
  Version clapVersion;
  void* hostData;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  const void* (*getExtension)(const Host* host, const char* extensionId);
  void (*requestRestart)(const Host* host);   // deactivate and activate again
  void (*requestProcess)(const Host* host);   // activate and start processing
  void (*requestCallback)(const Host* host);  // call onMainThread soon
};

// ---- Events ---------------------------------------------------------------

// Every event starts with this header; size is the whole event's size.
struct EventHeader {
  uint32_t size;
  uint32_t time;  // frame inside the block, events come sorted by time
  uint16_t spaceId;
  uint16_t type;
  uint32_t flags;
};

inline constexpr uint16_t kCoreEventSpace = 0;

enum EventType : uint16_t {
  kEventNoteOn = 0,
  kEventNoteOff = 1,
  kEventNoteChoke = 2,
  kEventNoteEnd = 3,
  kEventNoteExpression = 4,
  kEventParamValue = 5,
  kEventParamMod = 6,
  kEventParamGestureBegin = 7,
  kEventParamGestureEnd = 8,
  kEventTransport = 9,
  kEventMidi = 10,
  kEventMidiSysex = 11,
  kEventMidi2 = 12,
};

// A new value for one parameter. noteId, portIndex, channel and key are -1
// for a value meant for the whole instance, which is all this effect has.
struct EventParamValue {
  EventHeader header;
  Id paramId;
  void* cookie;
  int32_t noteId;
  int16_t portIndex;
  int16_t channel;
  int16_t key;
  double value;
};

// The block's incoming events. [audio thread, or the main thread in flush]
struct InputEvents {
  void* ctx;
  uint32_t (*size)(const InputEvents* list);
  const EventHeader* (*get)(const InputEvents* list, uint32_t index);
};

// Where the plug-in may send events back to the host.
struct OutputEvents {
  void* ctx;
  bool (*tryPush)(const OutputEvents* list, const EventHeader* event);
};

// ---- Processing -----------------------------------------------------------

// One port's channels. Exactly one of data32 and data64 is used; this
// plug-in supports only 32-bit samples.
struct AudioBuffer {
  float** data32;
  double** data64;
  uint32_t channelCount;
  uint32_t latency;
  uint64_t constantMask;  // bit c set: channel c holds one value throughout
};

struct EventTransport;  // unused here: the effect follows no transport

struct Process {
  int64_t steadyTime;  // frames since some point, or -1
  uint32_t framesCount;
  const EventTransport* transport;
  const AudioBuffer* audioInputs;
  AudioBuffer* audioOutputs;
  uint32_t audioInputsCount;
  uint32_t audioOutputsCount;
  const InputEvents* inEvents;
  const OutputEvents* outEvents;
};

enum ProcessStatus : int32_t {
  kProcessError = 0,
  kProcessContinue = 1,
  kProcessContinueIfNotQuiet = 2,
  kProcessTail = 3,
  kProcessSleep = 4,
};

// ---- Plug-in --------------------------------------------------------------

struct PluginDescriptor {
  Version clapVersion;
  const char* id;  // stable: hosts store it in their sessions
  const char* name;
  const char* vendor;
  const char* url;
  const char* manualUrl;
  const char* supportUrl;
  const char* version;
  const char* description;
  const char* const* features;  // null-terminated list
};

// One instance. init, destroy, activate, deactivate, getExtension and
// onMainThread run on the main thread; startProcessing, stopProcessing,
// reset and process on the audio thread, only while active.
struct Plugin {
  const PluginDescriptor* desc;
  void* pluginData;
  bool (*init)(const Plugin* plugin);
  void (*destroy)(const Plugin* plugin);
  bool (*activate)(const Plugin* plugin, double sampleRate, uint32_t minFramesCount,
                   uint32_t maxFramesCount);
  void (*deactivate)(const Plugin* plugin);
  bool (*startProcessing)(const Plugin* plugin);
  void (*stopProcessing)(const Plugin* plugin);
  void (*reset)(const Plugin* plugin);
  int32_t (*process)(const Plugin* plugin, const Process* process);  // a ProcessStatus
  const void* (*getExtension)(const Plugin* plugin, const char* id);
  void (*onMainThread)(const Plugin* plugin);
};

// The factory the entry hands out under kPluginFactoryId. [thread-safe]
struct PluginFactory {
  uint32_t (*getPluginCount)(const PluginFactory* factory);
  const PluginDescriptor* (*getPluginDescriptor)(const PluginFactory* factory, uint32_t index);
  const Plugin* (*createPlugin)(const PluginFactory* factory, const Host* host,
                                const char* pluginId);
};
inline constexpr char kPluginFactoryId[] = "clap.plugin-factory";

// The one exported symbol, a data object named "clap_entry". init and deinit
// bracket everything else; getFactory is thread-safe.
struct PluginEntry {
  Version clapVersion;
  bool (*init)(const char* pluginPath);
  void (*deinit)();
  const void* (*getFactory)(const char* factoryId);
};
inline constexpr char kEntrySymbol[] = "clap_entry";

// ---- Extension: audio ports ("clap.audio-ports") [main thread] -------------

inline constexpr char kExtAudioPorts[] = "clap.audio-ports";
inline constexpr char kPortStereo[] = "stereo";

enum AudioPortFlags : uint32_t {
  kAudioPortIsMain = 1u << 0,
  kAudioPortSupports64Bits = 1u << 1,
  kAudioPortPrefers64Bits = 1u << 2,
  kAudioPortRequiresCommonSampleSize = 1u << 3,
};

struct AudioPortInfo {
  Id id;
  char name[kNameCapacity];
  uint32_t flags;
  uint32_t channelCount;
  const char* portType;
  Id inPlacePair;  // the port of the other direction that may share buffers
};

struct PluginAudioPorts {
  uint32_t (*count)(const Plugin* plugin, bool isInput);
  bool (*get)(const Plugin* plugin, uint32_t index, bool isInput, AudioPortInfo* info);
};

// ---- Extension: parameters ("clap.params") ---------------------------------

inline constexpr char kExtParams[] = "clap.params";

enum ParamInfoFlags : uint32_t {
  kParamIsStepped = 1u << 0,
  kParamIsPeriodic = 1u << 1,
  kParamIsHidden = 1u << 2,
  kParamIsReadonly = 1u << 3,
  kParamIsBypass = 1u << 4,
  kParamIsAutomatable = 1u << 5,
  kParamIsModulatable = 1u << 10,
  kParamRequiresProcess = 1u << 15,
};

struct ParamInfo {
  Id id;
  uint32_t flags;
  void* cookie;
  char name[kNameCapacity];
  char module[kPathCapacity];
  double minValue;
  double maxValue;
  double defaultValue;
};

// count, getInfo, getValue, valueToText, textToValue: main thread. flush:
// the main thread while not processing, the audio thread otherwise.
struct PluginParams {
  uint32_t (*count)(const Plugin* plugin);
  bool (*getInfo)(const Plugin* plugin, uint32_t paramIndex, ParamInfo* info);
  bool (*getValue)(const Plugin* plugin, Id paramId, double* value);
  bool (*valueToText)(const Plugin* plugin, Id paramId, double value, char* text,
                      uint32_t capacity);
  bool (*textToValue)(const Plugin* plugin, Id paramId, const char* text, double* value);
  void (*flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

// ---- Extension: state ("clap.state") [main thread] -------------------------

inline constexpr char kExtState[] = "clap.state";

// read returns the bytes read (fewer than asked is fine), 0 at the end, -1
// on an error; write returns the bytes written or -1.
struct InputStream {
  void* ctx;
  int64_t (*read)(const InputStream* stream, void* buffer, uint64_t size);
};
struct OutputStream {
  void* ctx;
  int64_t (*write)(const OutputStream* stream, const void* buffer, uint64_t size);
};

struct PluginState {
  bool (*save)(const Plugin* plugin, const OutputStream* stream);
  bool (*load)(const Plugin* plugin, const InputStream* stream);
};

// ---- Extensions: latency ("clap.latency"), tail ("clap.tail") ---------------

inline constexpr char kExtLatency[] = "clap.latency";
inline constexpr char kExtTail[] = "clap.tail";

// Latency in frames [main thread, while active]; tail in frames, INT32_MAX
// and above meaning endless [main and audio thread].
struct PluginLatency {
  uint32_t (*get)(const Plugin* plugin);
};
struct PluginTail {
  uint32_t (*get)(const Plugin* plugin);
};

// ---- Layout checks (x86-64 Linux, Win64, 64-bit ARM Linux) ------------------

#if TW_ARCH_X86_64 || TW_ARCH_AARCH64
static_assert(sizeof(bool) == 1);
static_assert(sizeof(Version) == 12);
static_assert(sizeof(Host) == 88 && offsetof(Host, hostData) == 16 &&
              offsetof(Host, getExtension) == 56 && offsetof(Host, requestCallback) == 80);
static_assert(sizeof(EventHeader) == 16 && offsetof(EventHeader, time) == 4 &&
              offsetof(EventHeader, spaceId) == 8 && offsetof(EventHeader, type) == 10 &&
              offsetof(EventHeader, flags) == 12);
static_assert(sizeof(EventParamValue) == 56 && offsetof(EventParamValue, paramId) == 16 &&
              offsetof(EventParamValue, cookie) == 24 && offsetof(EventParamValue, noteId) == 32 &&
              offsetof(EventParamValue, portIndex) == 36 &&
              offsetof(EventParamValue, channel) == 38 && offsetof(EventParamValue, key) == 40 &&
              offsetof(EventParamValue, value) == 48);
static_assert(sizeof(InputEvents) == 24 && offsetof(InputEvents, get) == 16);
static_assert(sizeof(OutputEvents) == 16 && offsetof(OutputEvents, tryPush) == 8);
static_assert(sizeof(AudioBuffer) == 32 && offsetof(AudioBuffer, data64) == 8 &&
              offsetof(AudioBuffer, channelCount) == 16 && offsetof(AudioBuffer, latency) == 20 &&
              offsetof(AudioBuffer, constantMask) == 24);
static_assert(sizeof(Process) == 64 && offsetof(Process, framesCount) == 8 &&
              offsetof(Process, transport) == 16 && offsetof(Process, audioInputs) == 24 &&
              offsetof(Process, audioOutputs) == 32 && offsetof(Process, audioInputsCount) == 40 &&
              offsetof(Process, audioOutputsCount) == 44 && offsetof(Process, inEvents) == 48 &&
              offsetof(Process, outEvents) == 56);
static_assert(sizeof(PluginDescriptor) == 88 && offsetof(PluginDescriptor, id) == 16 &&
              offsetof(PluginDescriptor, version) == 64 &&
              offsetof(PluginDescriptor, features) == 80);
static_assert(sizeof(Plugin) == 96 && offsetof(Plugin, init) == 16 &&
              offsetof(Plugin, activate) == 32 && offsetof(Plugin, process) == 72 &&
              offsetof(Plugin, getExtension) == 80 && offsetof(Plugin, onMainThread) == 88);
static_assert(sizeof(PluginFactory) == 24 && offsetof(PluginFactory, createPlugin) == 16);
static_assert(sizeof(PluginEntry) == 40 && offsetof(PluginEntry, init) == 16 &&
              offsetof(PluginEntry, deinit) == 24 && offsetof(PluginEntry, getFactory) == 32);
static_assert(sizeof(AudioPortInfo) == 288 && offsetof(AudioPortInfo, name) == 4 &&
              offsetof(AudioPortInfo, flags) == 260 &&
              offsetof(AudioPortInfo, channelCount) == 264 &&
              offsetof(AudioPortInfo, portType) == 272 &&
              offsetof(AudioPortInfo, inPlacePair) == 280);
static_assert(sizeof(PluginAudioPorts) == 16);
static_assert(sizeof(ParamInfo) == 1320 && offsetof(ParamInfo, flags) == 4 &&
              offsetof(ParamInfo, cookie) == 8 && offsetof(ParamInfo, name) == 16 &&
              offsetof(ParamInfo, module) == 272 && offsetof(ParamInfo, minValue) == 1296 &&
              offsetof(ParamInfo, maxValue) == 1304 && offsetof(ParamInfo, defaultValue) == 1312);
static_assert(sizeof(PluginParams) == 48 && offsetof(PluginParams, flush) == 40);
static_assert(sizeof(InputStream) == 16 && sizeof(OutputStream) == 16);
static_assert(sizeof(PluginState) == 16 && sizeof(PluginLatency) == 8 && sizeof(PluginTail) == 8);
#endif

}  // namespace tw::clap
