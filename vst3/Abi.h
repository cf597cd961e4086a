// Our own declarations of the part of the VST 3 binary interface this effect
// uses and its test host drives: scalar types, result codes, interface ids,
// the structures with their measured sizes and offsets, and the interfaces
// as C++ classes of pure virtual methods in vtable slot order.
//
// Binary facts that hold on every target we build (Linux x86-64 and 64-bit
// ARM, 64-bit Windows; the 32-bit Windows sizes are asserted too, for the
// day it is built):
//   - an interface pointer points at a vtable pointer; slots 0..2 are
//     queryInterface, addRef, release, and each derived interface goes on
//     with its own methods in declaration order. None of the classes below
//     has a virtual destructor or a data member, so the compilers lay the
//     vtables out exactly so;
//   - methods are __stdcall on Windows (ignored on 64-bit, required on
//     32-bit), the platform's C convention elsewhere;
//   - result codes are COM HRESULTs on Windows and small integers elsewhere;
//   - an id written as four 32-bit words is stored as the bytes of a GUID on
//     Windows (first word and both halves of the second little-endian) and
//     as the words' big-endian bytes elsewhere.
// Names are ours where the method names would clash in one class: the
// controller's own state calls are setControllerState / getControllerState.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// With __stdcall on 32-bit Windows the called function removes its arguments from the stack. An
// override has to carry the macro as well, since both sides must agree on who does this.
#define TW_VST3_API __stdcall
#else
#define TW_VST3_API
#endif

namespace tw::vst3 {

// ---- Scalar types -------------------------------------------------------------

using tresult = int32_t;
using TBool = uint8_t;
using char16 = char16_t;
using ParamID = uint32_t;
using ParamValue = double;
using SampleRate = double;
using SpeakerArrangement = uint64_t;
using String128 = char16[128];

#if defined(_WIN32)
// The failure codes have the top bit set, so they are negative as int32_t: 0x80004002 becomes
// -2147467262. The cast is needed because the literal does not fit a signed 32-bit value.
inline constexpr tresult kNoInterface = static_cast<tresult>(0x80004002u);
inline constexpr tresult kResultOk = 0;
// True is 0 and false is 1, so a result must be compared with these names and not used as a
// condition: if (result) would take the wrong branch.
inline constexpr tresult kResultTrue = kResultOk;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057u);
inline constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001u);
inline constexpr tresult kInternalError = static_cast<tresult>(0x80004005u);
inline constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFu);
inline constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000Eu);
#else
// Here kNoInterface is the one negative code, and kInvalidArgument is plain 2. A test for a
// negative result, which finds the failures on Windows, would miss the others on these platforms.
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = kResultOk;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;
#endif

// ---- Ids ----------------------------------------------------------------------------

// The 16 stored bytes of an id given as four words, in this platform's order.
struct Uid {
  // Bytes instead of words keep the alignment at 1 and let an id be passed as the const char
  // pointer that queryInterface and createInstance take.
  char bytes[16];
};

// Being constexpr, it makes the ids compile-time constants that the assertions below can check.
// For example, the words 0xE831FF31 and 0xF2D54301 are stored as E8 31 FF 31 F2 D5 43 01 here, but
// as 31 FF 31 E8 D5 F2 01 43 on Windows.
constexpr Uid makeUid(uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4) {
  Uid id{};
  auto put = [&id](int at, uint32_t word, bool littleEndian) {
    for (int i = 0; i < 4; ++i) {
      // Picks which byte of the word goes to position i. For 0x01020304 and i = 0, little-endian
      // shifts by 0 and stores 04, while big-endian shifts by 24 and stores 01.
      const int shift = littleEndian ? 8 * i : 24 - 8 * i;
      id.bytes[at + i] = static_cast<char>((word >> shift) & 0xFFu);
    }
  };
#if defined(_WIN32)
  put(0, l1, true);
  // The second word is really two 16-bit halves: the high half comes first, and each half is
  // stored low byte first. So 0x05060708 becomes 06 05 08 07, which a plain little-endian put
  // would get wrong.
  id.bytes[4] = static_cast<char>((l2 >> 16) & 0xFFu);
  id.bytes[5] = static_cast<char>((l2 >> 24) & 0xFFu);
  id.bytes[6] = static_cast<char>(l2 & 0xFFu);
  id.bytes[7] = static_cast<char>((l2 >> 8) & 0xFFu);
#else
  put(0, l1, false);
  put(4, l2, false);
#endif
  // The last eight bytes are the same on all platforms; the two layouts differ in the first eight
  // alone.
  put(8, l3, false);
  put(12, l4, false);
  return id;
}

// Ids are compared as 16 raw bytes; a null id matches nothing.
inline bool sameUid(const char* a, const Uid& b) {
  if (!a) return false;
  // The caller must supply 16 readable bytes. String comparison would not do, because ids have no
  // terminator and may contain zeros: kIdFUnknown even starts with one.
  for (int i = 0; i < 16; ++i) {
    if (a[i] != b.bytes[i]) return false;
  }
  return true;
}

// The same id as COM's IUnknown. Its first two words are zero, so its stored bytes are equal on
// Windows and elsewhere.
inline constexpr Uid kIdFUnknown = makeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr Uid kIdPluginBase = makeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr Uid kIdPluginFactory = makeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Uid kIdPluginFactory2 = makeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
// Answering a query for one of these ids promises the full vtable of its class. An object returned
// for kIdPluginFactory3 must have slots up to 9, not just the ones of the first factory interface.
inline constexpr Uid kIdPluginFactory3 = makeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
inline constexpr Uid kIdBStream = makeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr Uid kIdComponent = makeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr Uid kIdAudioProcessor = makeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Uid kIdProcessContextRequirements =
    makeUid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
inline constexpr Uid kIdEditController = makeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Uid kIdConnectionPoint = makeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr Uid kIdParameterChanges = makeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr Uid kIdParamValueQueue = makeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr Uid kIdComponentHandler = makeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr Uid kIdHostApplication = makeUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
inline constexpr Uid kIdUnitInfo = makeUid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);

// The byte order, checked on the measured examples.
#if defined(_WIN32)
static_assert(makeUid(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10).bytes[0] == 0x04 &&
              makeUid(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10).bytes[4] == 0x06 &&
              makeUid(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10).bytes[6] == 0x08 &&
              makeUid(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10).bytes[8] == 0x09);
// The casts on values above 0x7F are needed where char is signed: the stored byte 0xE8 then reads
// as -24 and would never equal the integer 232.
static_assert(kIdComponent.bytes[0] == 0x31 && kIdComponent.bytes[3] == static_cast<char>(0xE8) &&
              kIdComponent.bytes[4] == static_cast<char>(0xD5) && kIdComponent.bytes[7] == 0x43);
#else
static_assert(makeUid(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10).bytes[0] == 0x01 &&
              makeUid(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10).bytes[4] == 0x05 &&
              makeUid(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10).bytes[7] == 0x08 &&
              makeUid(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10).bytes[15] == 0x10);
static_assert(kIdComponent.bytes[0] == static_cast<char>(0xE8) && kIdComponent.bytes[7] == 0x01);
#endif
// Stands outside the conditional because bytes 8 to 15 do not depend on the platform.
static_assert(kIdFUnknown.bytes[8] == static_cast<char>(0xC0) && kIdFUnknown.bytes[15] == 0x46);

// ---- Constants ------------------------------------------------------------------------

enum MediaType : int32_t { kAudio = 0, kEvent = 1 };
// The interface methods and structures carry these as plain int32_t, so a host can pass a number
// outside the list. The enums are unscoped, so their names share the namespace and must not clash
// with one another.
enum BusDirection : int32_t { kInput = 0, kOutput = 1 };
enum BusType : int32_t { kMain = 0, kAux = 1 };
inline constexpr uint32_t kBusDefaultActive = 1;
enum SampleSize : int32_t { kSample32 = 0, kSample64 = 1 };
enum ProcessMode : int32_t { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
inline constexpr SpeakerArrangement kSpeakerL = 1;
inline constexpr SpeakerArrangement kSpeakerR = 2;
inline constexpr SpeakerArrangement kArrEmpty = 0;
// Mono has a speaker bit of its own, bit 19. A one-channel arrangement must therefore be compared
// with kArrMono and not with kSpeakerL.
inline constexpr SpeakerArrangement kArrMono = 0x80000;
// There is one bit per speaker, so the number of set bits is the channel count: 1 | 2 = 3 has two
// bits and means two channels.
inline constexpr SpeakerArrangement kArrStereo = kSpeakerL | kSpeakerR;
// This and the next two are separate bits to be combined with | in ParameterInfo::flags.
inline constexpr int32_t kParamCanAutomate = 1;
inline constexpr int32_t kParamIsReadOnly = 2;
inline constexpr int32_t kParamIsBypass = 0x10000;
inline constexpr int32_t kRootUnitId = 0;
inline constexpr int32_t kParamValuesChanged = 4;  // a restartComponent flag
inline constexpr int32_t kManyInstances = 0x7FFFFFFF;
inline constexpr int32_t kFactoryUnicode = 16;
// In this format 0 plainly means no tail. The VST 2.x getGetTailSize differs: there hosts read 0
// as not known and 1 as none.
inline constexpr uint32_t kNoTail = 0;
enum SeekMode : int32_t { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

// Hosts compare the category text of a class with this string, so it must match to the letter.
// With its NUL it takes 19 of the 32 bytes in the category field.
inline constexpr char kAudioEffectClass[] = "Audio Module Class";
inline constexpr char kSdkVersionString[] = "VST 3.7.14";

// ---- Structures -----------------------------------------------------------------------

struct PFactoryInfo {
  char vendor[64];
  char url[256];
  char email[128];
  // The text arrays before it take 64 + 256 + 128 = 448 bytes, a multiple of 4, so no padding
  // comes in between.
  int32_t flags;
};

struct PClassInfo {
  // Raw id bytes in the order makeUid stores them, not text: there is no terminator, so it has to
  // be copied as 16 bytes.
  char cid[16];
  int32_t cardinality;
  char category[32];
  char name[64];
};

// The first 116 bytes repeat the layout of PClassInfo, and the added fields start right behind
// them with classFlags.
struct PClassInfo2 {
  char cid[16];
  int32_t cardinality;
  char category[32];
  char name[64];
  uint32_t classFlags;
  char subCategories[128];
  char vendor[64];
  char version[64];
  char sdkVersion[64];
};

// Name, vendor, version and SDK version are UTF-16 here, while category and subCategories stay
// 8-bit. The wider name takes 128 bytes instead of 64, which moves classFlags from offset 116 to
// 180.
struct PClassInfoW {
  char cid[16];
  int32_t cardinality;
  char category[32];
  char16 name[64];
  uint32_t classFlags;
  char subCategories[128];
  char16 vendor[64];
  char16 version[64];
  char16 sdkVersion[64];
};

struct BusInfo {
  int32_t mediaType;
  int32_t direction;
  int32_t channelCount;
  // Room for 127 UTF-16 units and the terminator, 256 bytes in all, which puts busType at 12 + 256
  // = 268.
  String128 name;
  int32_t busType;
  uint32_t flags;
};

struct RoutingInfo {
  int32_t mediaType;
  int32_t busIndex;
  int32_t channel;
};

// The id, three 256-byte texts and stepCount fill 4 + 768 + 4 = 776 bytes. That is a multiple of
// 8, so the double follows without padding; another 4-byte field before it would move what comes
// after.
struct ParameterInfo {
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  // Counts steps, not values: 0 means continuous, and n steps separate n + 1 values, so an on/off
  // switch has 1.
  int32_t stepCount;
  ParamValue defaultNormalizedValue;
  int32_t unitId;
  int32_t flags;
};

struct ProcessSetup {
  int32_t processMode;
  int32_t symbolicSampleSize;
  int32_t maxSamplesPerBlock;
  // The three integers end at 12, and the double's alignment adds 4 bytes of padding to bring it
  // to offset 16.
  SampleRate sampleRate;
};

// Describes one bus. It is 24 bytes for both pointer sizes: with 4-byte pointers the fields end at
// 20, and the 8-byte alignment of silenceFlags rounds the size up.
struct AudioBusBuffers {
  int32_t numChannels;
  // One bit per channel, with bit 0 for the first, so a stereo bus with both channels silent has
  // the value 3.
  uint64_t silenceFlags;
  // The two pointers share their storage, and nothing in this structure tells which one is meant.
  // That comes from symbolicSampleSize in ProcessData: kSample32 selects channelBuffers32,
  // kSample64 the other.
  union {
    float** channelBuffers32;
    double** channelBuffers64;
  };
};

// ProcessData needs no more than pointers to these types. EventList and ProcessContext stay
// incomplete in this header, so their pointers can be passed on or tested for null but not
// followed.
class ParameterChanges;
class EventList;
struct ProcessContext;

// Five integers take 20 bytes, then come seven pointers. With 8-byte pointers, 4 bytes of padding
// bring the first to 24 and the size to 24 + 56 = 80; with 4-byte pointers there is no gap and the
// size is 20 + 28 = 48.
struct ProcessData {
  int32_t processMode;
  int32_t symbolicSampleSize;
  int32_t numSamples;
  // Counts buses, not channels: inputs points at this many AudioBusBuffers, and each of those has
  // its own channel count. numOutputs relates to outputs in the same way.
  int32_t numInputs;
  int32_t numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  ParameterChanges* inputParameterChanges;
  ParameterChanges* outputParameterChanges;
  EventList* inputEvents;
  EventList* outputEvents;
  ProcessContext* processContext;
};

// The measured sizes, alignments and offsets, on every target.
inline constexpr size_t kPtr = sizeof(void*);
// The assertions on ProcessData choose between two layouts by testing for 8, so a third pointer
// size would otherwise be measured against the 32-bit numbers.
static_assert(kPtr == 8 || kPtr == 4);
// TBool is uint8_t because the language leaves the size of bool to the compiler, while the
// interface needs one byte.
static_assert(sizeof(char16) == 2 && sizeof(String128) == 256 && sizeof(TBool) == 1);
static_assert(sizeof(Uid) == 16 && alignof(Uid) == 1);

// The numbers here and below are the binary contract. If one fails after an edit, the structure
// has to change back, not the number. offsetof also expects standard-layout types, so these
// structures should get no virtual methods.
static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
static_assert(offsetof(PFactoryInfo, vendor) == 0 && offsetof(PFactoryInfo, url) == 64 &&
              offsetof(PFactoryInfo, email) == 320 && offsetof(PFactoryInfo, flags) == 448);

static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4);
static_assert(offsetof(PClassInfo, cid) == 0 && offsetof(PClassInfo, cardinality) == 16 &&
              offsetof(PClassInfo, category) == 20 && offsetof(PClassInfo, name) == 52);

static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4);
static_assert(offsetof(PClassInfo2, cid) == 0 && offsetof(PClassInfo2, cardinality) == 16 &&
              offsetof(PClassInfo2, category) == 20 && offsetof(PClassInfo2, name) == 52 &&
              offsetof(PClassInfo2, classFlags) == 116 &&
              offsetof(PClassInfo2, subCategories) == 120 && offsetof(PClassInfo2, vendor) == 248 &&
              offsetof(PClassInfo2, version) == 312 && offsetof(PClassInfo2, sdkVersion) == 376);

static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4);
static_assert(offsetof(PClassInfoW, cid) == 0 && offsetof(PClassInfoW, cardinality) == 16 &&
              offsetof(PClassInfoW, category) == 20 && offsetof(PClassInfoW, name) == 52 &&
              offsetof(PClassInfoW, classFlags) == 180 &&
              offsetof(PClassInfoW, subCategories) == 184 && offsetof(PClassInfoW, vendor) == 312 &&
              offsetof(PClassInfoW, version) == 440 && offsetof(PClassInfoW, sdkVersion) == 568);

static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4);
static_assert(offsetof(BusInfo, mediaType) == 0 && offsetof(BusInfo, direction) == 4 &&
              offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12 &&
              offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);

static_assert(sizeof(RoutingInfo) == 12 && alignof(RoutingInfo) == 4);
static_assert(offsetof(RoutingInfo, mediaType) == 0 && offsetof(RoutingInfo, busIndex) == 4 &&
              offsetof(RoutingInfo, channel) == 8);

static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8);
static_assert(offsetof(ParameterInfo, id) == 0 && offsetof(ParameterInfo, title) == 4 &&
              offsetof(ParameterInfo, shortTitle) == 260 && offsetof(ParameterInfo, units) == 516 &&
              offsetof(ParameterInfo, stepCount) == 772 &&
              offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
              offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788);

static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8);
static_assert(offsetof(ProcessSetup, processMode) == 0 &&
              offsetof(ProcessSetup, symbolicSampleSize) == 4 &&
              offsetof(ProcessSetup, maxSamplesPerBlock) == 8 &&
              offsetof(ProcessSetup, sampleRate) == 16);

static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8);
static_assert(offsetof(AudioBusBuffers, numChannels) == 0 &&
              offsetof(AudioBusBuffers, silenceFlags) == 8 &&
              offsetof(AudioBusBuffers, channelBuffers32) == 16 &&
              offsetof(AudioBusBuffers, channelBuffers64) == 16);

static_assert(sizeof(ProcessData) == (kPtr == 8 ? 80 : 48) && alignof(ProcessData) == kPtr);
static_assert(offsetof(ProcessData, processMode) == 0 &&
              offsetof(ProcessData, symbolicSampleSize) == 4 &&
              offsetof(ProcessData, numSamples) == 8 && offsetof(ProcessData, numInputs) == 12 &&
              offsetof(ProcessData, numOutputs) == 16);
// Pointer number k, counted from 0, sits at 24 + 8k or at 20 + 4k. For processContext k is 6,
// which gives 72 and 44.
static_assert(offsetof(ProcessData, inputs) == (kPtr == 8 ? 24 : 20) &&
              offsetof(ProcessData, outputs) == (kPtr == 8 ? 32 : 24) &&
              offsetof(ProcessData, inputParameterChanges) == (kPtr == 8 ? 40 : 28) &&
              offsetof(ProcessData, outputParameterChanges) == (kPtr == 8 ? 48 : 32) &&
              offsetof(ProcessData, inputEvents) == (kPtr == 8 ? 56 : 36) &&
              offsetof(ProcessData, outputEvents) == (kPtr == 8 ? 64 : 40) &&
              offsetof(ProcessData, processContext) == (kPtr == 8 ? 72 : 44));

// ---- Interfaces -------------------------------------------------------------------------
// Slot numbers in the comments; the method order is the vtable order.

class FUnknown {
 public:
  // Takes the id as 16 raw bytes. As in COM, a successful call hands the caller a reference that
  // it must release. A class with several interface bases has a vtable pointer for each, so it
  // must convert this to the requested base before storing it in obj; the bare object address may
  // lead to the wrong vtable.
  virtual tresult TW_VST3_API queryInterface(const char* iid, void** obj) = 0;  // 0
  virtual uint32_t TW_VST3_API addRef() = 0;                                    // 1
  virtual uint32_t TW_VST3_API release() = 0;                                   // 2
 protected:
  // Protected, so delete through an interface pointer does not compile and release stays the way
  // to give an object up. Making it virtual would add slots and shift the methods of the derived
  // interfaces.
  ~FUnknown() = default;
};

// Component and EditController both derive from this without virtual inheritance. A class
// implementing both holds two PluginBase and two FUnknown parts, so converting it to FUnknown
// needs a cast through one of the branches. One override of initialize serves both.
class PluginBase : public FUnknown {
 public:
  virtual tresult TW_VST3_API initialize(FUnknown* context) = 0;  // 3
  virtual tresult TW_VST3_API terminate() = 0;                    // 4
 protected:
  ~PluginBase() = default;
};

class PluginFactory : public FUnknown {
 public:
  virtual tresult TW_VST3_API getFactoryInfo(PFactoryInfo* info) = 0;             // 3
  virtual int32_t TW_VST3_API countClasses() = 0;                                 // 4
  // Valid indices run from 0 to countClasses() - 1, and the same numbering serves the later
  // getClassInfo2 and getClassInfoUnicode.
  virtual tresult TW_VST3_API getClassInfo(int32_t index, PClassInfo* info) = 0;  // 5
  // Two ids with different roles: cid names the class to create, as listed in the class info, and
  // iid the interface wanted on the new object.
  virtual tresult TW_VST3_API createInstance(const char* cid, const char* iid,    // 6
                                             void** obj) = 0;

 protected:
  ~PluginFactory() = default;
};

// Extends by derivation, so slots 0 to 6 stay where they are and a host that knows only the first
// factory interface can use the same pointer.
class PluginFactory2 : public PluginFactory {
 public:
  virtual tresult TW_VST3_API getClassInfo2(int32_t index, PClassInfo2* info) = 0;  // 7
 protected:
  ~PluginFactory2() = default;
};

class PluginFactory3 : public PluginFactory2 {
 public:
  virtual tresult TW_VST3_API getClassInfoUnicode(int32_t index, PClassInfoW* info) = 0;  // 8
  virtual tresult TW_VST3_API setHostContext(FUnknown* context) = 0;                      // 9
 protected:
  ~PluginFactory3() = default;
};

class BStream : public FUnknown {
 public:
  // A stream may deliver fewer bytes than requested, so a reader has to look at numBytesRead as
  // well as the result before using the buffer.
  virtual tresult TW_VST3_API read(void* buffer, int32_t numBytes, int32_t* numBytesRead) = 0;
  virtual tresult TW_VST3_API write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) = 0;
  // The mode is one of the SeekMode values. The position is signed so that kSeekCur and kSeekEnd
  // can go backwards.
  virtual tresult TW_VST3_API seek(int64_t pos, int32_t mode, int64_t* result) = 0;
  virtual tresult TW_VST3_API tell(int64_t* pos) = 0;

 protected:
  ~BStream() = default;
};

class Component : public PluginBase {
 public:
  // Writes 16 raw id bytes without a terminator, so the host's buffer must hold at least 16.
  virtual tresult TW_VST3_API getControllerClassId(char* classId) = 0;              // 5
  virtual tresult TW_VST3_API setIoMode(int32_t mode) = 0;                          // 6
  virtual int32_t TW_VST3_API getBusCount(int32_t type, int32_t dir) = 0;           // 7
  virtual tresult TW_VST3_API getBusInfo(int32_t type, int32_t dir, int32_t index,  // 8
                                         BusInfo* bus) = 0;
  virtual tresult TW_VST3_API getRoutingInfo(RoutingInfo* inInfo, RoutingInfo* outInfo) = 0;
  virtual tresult TW_VST3_API activateBus(int32_t type, int32_t dir, int32_t index,  // 10
                                          TBool state) = 0;
  virtual tresult TW_VST3_API setActive(TBool state) = 0;    // 11
  virtual tresult TW_VST3_API setState(BStream* state) = 0;  // 12
  virtual tresult TW_VST3_API getState(BStream* state) = 0;  // 13
 protected:
  ~Component() = default;
};

// Not derived from Component: it is a vtable of its own, and a host that holds the component gets
// here through queryInterface with kIdAudioProcessor.
class AudioProcessor : public FUnknown {
 public:
  // The arrays have one entry per bus, each a mask of speakers. A stereo effect with one bus each
  // way is offered numIns = 1 and a first entry of 3.
  virtual tresult TW_VST3_API setBusArrangements(SpeakerArrangement* inputs, int32_t numIns,  // 3
                                                 SpeakerArrangement* outputs, int32_t numOuts) = 0;
  virtual tresult TW_VST3_API getBusArrangement(int32_t dir, int32_t index,  // 4
                                                SpeakerArrangement* arr) = 0;
  virtual tresult TW_VST3_API canProcessSampleSize(int32_t symbolicSampleSize) = 0;  // 5
  virtual uint32_t TW_VST3_API getLatencySamples() = 0;                              // 6
  virtual tresult TW_VST3_API setupProcessing(ProcessSetup* setup) = 0;              // 7
  virtual tresult TW_VST3_API setProcessing(TBool state) = 0;                        // 8
  virtual tresult TW_VST3_API process(ProcessData* data) = 0;                        // 9
  virtual uint32_t TW_VST3_API getTailSamples() = 0;                                 // 10
 protected:
  ~AudioProcessor() = default;
};

class ProcessContextRequirements : public FUnknown {
 public:
  virtual uint32_t TW_VST3_API getProcessContextRequirements() = 0;  // 3
 protected:
  ~ProcessContextRequirements() = default;
};

// Declared early because setComponentHandler takes a pointer to it and the class itself follows
// further down.
class ComponentHandler;

class EditController : public PluginBase {
 public:
  // Receives the state written by Component::getState, so the controller must understand the
  // component's format. The next two methods carry a separate state that belongs to the controller
  // alone.
  virtual tresult TW_VST3_API setComponentState(BStream* state) = 0;   // 5
  virtual tresult TW_VST3_API setControllerState(BStream* state) = 0;  // 6
  virtual tresult TW_VST3_API getControllerState(BStream* state) = 0;  // 7
  virtual int32_t TW_VST3_API getParameterCount() = 0;                 // 8
  virtual tresult TW_VST3_API getParameterInfo(int32_t paramIndex, ParameterInfo* info) = 0;
  // The parameter is a bare pointer, so the compiler cannot check its size. The host supplies a
  // String128, which limits the text to 127 units plus the terminator.
  virtual tresult TW_VST3_API getParamStringByValue(ParamID id, ParamValue valueNormalized,  // 10
                                                    char16* string) = 0;
  virtual tresult TW_VST3_API getParamValueByString(ParamID id, char16* string,  // 11
                                                    ParamValue* valueNormalized) = 0;
  // Converts from the 0..1 range to the parameter's own unit. plainParamToNormalized is its
  // inverse, so the two have to be changed together.
  virtual ParamValue TW_VST3_API normalizedParamToPlain(ParamID id, ParamValue value) = 0;  // 12
  virtual ParamValue TW_VST3_API plainParamToNormalized(ParamID id, ParamValue plain) = 0;  // 13
  // Returns the value itself and no result code, so an unknown id cannot be reported as an error.
  virtual ParamValue TW_VST3_API getParamNormalized(ParamID id) = 0;                        // 14
  virtual tresult TW_VST3_API setParamNormalized(ParamID id, ParamValue value) = 0;         // 15
  virtual tresult TW_VST3_API setComponentHandler(ComponentHandler* handler) = 0;           // 16
  // Null tells the host that there is no editor view.
  virtual void* TW_VST3_API createView(const char* name) = 0;                               // 17
 protected:
  ~EditController() = default;
};

// Holds the changes of one parameter within one audio block. sampleOffset counts frames from the
// start of that block, and point indices run from 0 to getPointCount() - 1.
class ParamValueQueue : public FUnknown {
 public:
  virtual ParamID TW_VST3_API getParameterId() = 0;                           // 3
  virtual int32_t TW_VST3_API getPointCount() = 0;                            // 4
  virtual tresult TW_VST3_API getPoint(int32_t index, int32_t* sampleOffset,  // 5
                                       ParamValue* value) = 0;
  virtual tresult TW_VST3_API addPoint(int32_t sampleOffset, ParamValue value,  // 6
                                       int32_t* index) = 0;

 protected:
  ~ParamValueQueue() = default;
};

class ParameterChanges : public FUnknown {
 public:
  virtual int32_t TW_VST3_API getParameterCount() = 0;                       // 3
  // The index is a position in this block's list of changed parameters, not a parameter id. The id
  // comes from getParameterId on the returned queue.
  virtual ParamValueQueue* TW_VST3_API getParameterData(int32_t index) = 0;  // 4
  virtual ParamValueQueue* TW_VST3_API addParameterData(const ParamID* id,   // 5
                                                        int32_t* index) = 0;

 protected:
  ~ParameterChanges() = default;
};

// Implemented by the host and called by the controller. An edit by the user is a bracket:
// beginEdit, any number of performEdit calls, then endEdit with the same id.
class ComponentHandler : public FUnknown {
 public:
  virtual tresult TW_VST3_API beginEdit(ParamID id) = 0;                      // 3
  virtual tresult TW_VST3_API performEdit(ParamID id, ParamValue value) = 0;  // 4
  virtual tresult TW_VST3_API endEdit(ParamID id) = 0;                        // 5
  // Takes a mask of flags; kParamValuesChanged asks the host to read the parameter values again.
  virtual tresult TW_VST3_API restartComponent(int32_t flags) = 0;            // 6
 protected:
  ~ComponentHandler() = default;
};

class HostApplication : public FUnknown {
 public:
  virtual tresult TW_VST3_API getName(char16* name) = 0;                             // 3
  // Unlike the factory's createInstance, this takes its ids through non-const pointers, so a
  // constant Uid has to be copied or cast before the call.
  virtual tresult TW_VST3_API createInstance(char* cid, char* iid, void** obj) = 0;  // 4
 protected:
  ~HostApplication() = default;
};

// The module's exports.
using GetFactoryProc = PluginFactory*(TW_VST3_API*)();
#if defined(_WIN32)
using InitDllProc = bool (*)();
using ExitDllProc = bool (*)();
#else
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();
#endif

}  // namespace tw::vst3
