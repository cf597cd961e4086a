// The VST 2.x binary interface: the descriptor a host receives from the entry
// point, the function types it calls through, and the opcode and flag values
// that host and plug-in agree on. Written from the public facts of the
// interface; only what this project uses is named here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::vst2 {

struct AEffect;

// Every entry point, the dispatcher and the host callback use the C calling
// convention (cdecl on 32-bit Windows, the default of free functions there).
using HostCallback = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                  void* ptr, float opt);
using DispatcherProc = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                    void* ptr, float opt);
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs,
                             int32_t sampleFrames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                   int32_t sampleFrames);
using SetParameterProc = void (*)(AEffect* effect, int32_t index, float value);
using GetParameterProc = float (*)(AEffect* effect, int32_t index);

// Four characters packed big-endian, the first in the most significant byte.
constexpr int32_t fourCC(char a, char b, char c, char d) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
                              static_cast<uint32_t>(static_cast<unsigned char>(d)));
}

constexpr int32_t kEffectMagic = fourCC('V', 's', 't', 'P');

struct AEffect {
  int32_t magic;
  DispatcherProc dispatcher;
  ProcessProc process;  // accumulating audio routine
  SetParameterProc setParameter;
  GetParameterProc getParameter;
  int32_t numPrograms;
  int32_t numParams;
  int32_t numInputs;
  int32_t numOutputs;
  int32_t flags;
  intptr_t resvd1;  // hosts write here: the plug-in keeps nothing in it
  intptr_t resvd2;
  int32_t initialDelay;
  int32_t realQualities;
  int32_t offQualities;
  float ioRatio;
  void* object;  // the plug-in's own instance
  void* user;    // free for the host
  int32_t uniqueID;
  int32_t version;
  ProcessProc processReplacing;
  ProcessDoubleProc processDoubleReplacing;  // null: not supported
  char future[56];
};

static_assert(sizeof(void*) != 4 || sizeof(AEffect) == 144, "AEffect layout (32-bit)");
static_assert(sizeof(void*) != 8 || sizeof(AEffect) == 192, "AEffect layout (64-bit)");
static_assert(offsetof(AEffect, processReplacing) == (sizeof(void*) == 4 ? 80 : 120),
              "AEffect layout: processReplacing");

// Plug-in side dispatcher opcodes.
enum Opcode : int32_t {
  effOpen = 0,
  effClose = 1,
  effSetProgram = 2,
  effGetProgram = 3,
  effSetProgramName = 4,
  effGetProgramName = 5,
  effGetParamLabel = 6,
  effGetParamDisplay = 7,
  effGetParamName = 8,
  effSetSampleRate = 10,
  effSetBlockSize = 11,
  effMainsChanged = 12,
  effEditGetRect = 13,
  effEditOpen = 14,
  effEditClose = 15,
  effEditIdle = 19,
  effGetChunk = 23,
  effSetChunk = 24,
  effCanBeAutomated = 26,
  effString2Parameter = 27,
  effGetProgramNameIndexed = 29,
  effGetInputProperties = 33,
  effGetOutputProperties = 34,
  effGetPlugCategory = 35,
  effSetBypass = 44,
  effGetEffectName = 45,
  effGetVendorString = 47,
  effGetProductString = 48,
  effGetVendorVersion = 49,
  effCanDo = 51,
  effGetTailSize = 52,
  effGetParameterProperties = 56,
  effGetVstVersion = 58,
  effStartProcess = 71,
  effStopProcess = 72,
  effSetProcessPrecision = 77,
};

// Host callback opcodes the plug-in may send.
enum HostOpcode : int32_t {
  audioMasterAutomate = 0,
  audioMasterVersion = 1,
  audioMasterIdle = 3,
  audioMasterGetSampleRate = 16,
  audioMasterGetBlockSize = 17,
  audioMasterGetVendorString = 32,
  audioMasterGetProductString = 33,
  audioMasterCanDo = 37,
  audioMasterBeginEdit = 43,
  audioMasterEndEdit = 44,
};

enum Flags : int32_t {
  effFlagsHasEditor = 1,
  effFlagsCanMono = 8,
  effFlagsCanReplacing = 16,
  effFlagsProgramChunks = 32,
  effFlagsIsSynth = 256,
  effFlagsNoSoundInStop = 512,
  effFlagsCanDoubleReplacing = 4096,
};

enum PlugCategory : int32_t {
  kPlugCategUnknown = 0,
  kPlugCategEffect = 1,
};

// Text sizes hosts allocate for. The first two count characters, the NUL
// not included (the host's buffer holds one byte more); the last three are
// whole buffers, the NUL included.
constexpr size_t kMaxParamStrLen = 8;     // name, label, display: 8 chars + NUL
constexpr size_t kMaxProgNameLen = 24;    // customary host buffer: 24 chars + NUL
constexpr size_t kMaxEffectNameLen = 32;  // 31 chars + NUL
constexpr size_t kMaxVendorStrLen = 64;   // 63 chars + NUL
constexpr size_t kMaxProductStrLen = 64;  // 63 chars + NUL

// The answer of effGetVstVersion: the 2.4 generation of the interface.
constexpr intptr_t kVstVersion = 2400;

}  // namespace tw::vst2
