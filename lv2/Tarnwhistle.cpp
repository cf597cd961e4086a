// The LV2 layer: a second, thin host over the same LevelConvolver the VST 2.x
// build loads. Each LV2 instance owns one effect instance, created as the VST
// 2.x entry point creates it and driven only through its descriptor, so for
// the same input, control values and block boundaries both builds write the
// same samples.
//
// Threads, as LV2 partitions them: instantiate, activate, deactivate and
// cleanup run on the host's setup thread (they may allocate); connect_port
// and run run on its audio thread (they allocate nothing and lock nothing).
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "host/vst2.h"
#include "lv2/Ports.h"
#include "plugin/CreateEffect.h"
#include "plugin/PluginInfo.h"

namespace tw::lv2 {
namespace {

// The effect asks its host for the interface version while it is created;
// every other question is answered "no".
intptr_t hostCallback(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == vst2::audioMasterVersion ? vst2::kVstVersion : 0;
}

// [setup] A new effect instance running at rate, or null.
vst2::AEffect* openEffect(float rate) {
  vst2::AEffect* effect = createEffect(&hostCallback);
  if (!effect) return nullptr;
  effect->dispatcher(effect, vst2::effOpen, 0, 0, nullptr, 0.0f);
  effect->dispatcher(effect, vst2::effSetSampleRate, 0, 0, nullptr, rate);
  return effect;
}

void closeEffect(vst2::AEffect* effect) {
  if (effect) effect->dispatcher(effect, vst2::effClose, 0, 0, nullptr, 0.0f);
}

struct Plugin {
  vst2::AEffect* effect = nullptr;
  float sampleRate = 0.0f;
  // Set by run once audio went through the effect: its history is no
  // longer that of a fresh instance.
  bool hasRun = false;
  const float* inputs[kNumChannels] = {};
  float* outputs[kNumChannels] = {};
  const float* controls[kNumParams] = {};
};

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
  // A rate the effect would refuse would leave it running at its 44100
  // default without telling anyone.
  const float rateValue = static_cast<float>(rate);
  if (!std::isfinite(rateValue) || !(rateValue > 0.0f)) return nullptr;
  auto* plugin = new (std::nothrow) Plugin;
  if (!plugin) return nullptr;
  plugin->sampleRate = rateValue;
  plugin->effect = openEffect(rateValue);
  if (!plugin->effect) {
    delete plugin;
    return nullptr;
  }
  return plugin;
}

// [audio] Stores the location; indices beyond the port list are ignored.
void connectPort(LV2_Handle handle, uint32_t port, void* data) {
  auto* plugin = static_cast<Plugin*>(handle);
  switch (port) {
    case kPortInL:
    case kPortInR:
      plugin->inputs[port - kPortInL] = static_cast<const float*>(data);
      break;
    case kPortOutL:
    case kPortOutR:
      plugin->outputs[port - kPortOutL] = static_cast<float*>(data);
      break;
    case kPortSens:
    case kPortOutVol:
      plugin->controls[port - kFirstControlPort] = static_cast<const float*>(data);
      break;
    default:
      break;
  }
}

// [setup] Activation after a deactivation must start from a fresh history,
// so an instance that has already processed audio is replaced by a new one.
// Should that allocation fail, the old instance goes on with its history.
void activate(LV2_Handle handle) {
  auto* plugin = static_cast<Plugin*>(handle);
  if (plugin->hasRun) {
    if (vst2::AEffect* fresh = openEffect(plugin->sampleRate)) {
      closeEffect(plugin->effect);
      plugin->effect = fresh;
      plugin->hasRun = false;
    }
  }
  plugin->effect->dispatcher(plugin->effect, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
}

// [audio] The control values in force at the start of the block hold for
// the whole block; the effect reads each frame's inputs before it writes
// that frame's outputs, so inputs and outputs may share buffers.
void run(LV2_Handle handle, uint32_t sampleCount) {
  auto* plugin = static_cast<Plugin*>(handle);
  vst2::AEffect* effect = plugin->effect;
  for (int32_t index = 0; index < kNumParams; ++index) {
    if (const float* value = plugin->controls[index]) effect->setParameter(effect, index, *value);
  }
  if (sampleCount == 0) return;

  float* inputs[kNumChannels];
  float* outputs[kNumChannels];
  bool connected = true;
  for (int32_t c = 0; c < kNumChannels; ++c) {
    inputs[c] = const_cast<float*>(plugin->inputs[c]);  // the effect only reads them
    outputs[c] = plugin->outputs[c];
    connected = connected && inputs[c] && outputs[c];
  }
  if (!connected) {
    // A host that left an audio port unconnected gets silence on the
    // outputs it did connect; the effect's state stays as it was.
    for (float* out : outputs) {
      if (out) std::memset(out, 0, sizeof(float) * sampleCount);
    }
    return;
  }

  // The effect counts frames in a signed 32-bit number.
  constexpr uint32_t kMaxChunk = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  while (sampleCount > 0) {
    const uint32_t frames = sampleCount < kMaxChunk ? sampleCount : kMaxChunk;
    effect->processReplacing(effect, inputs, outputs, static_cast<int32_t>(frames));
    for (int32_t c = 0; c < kNumChannels; ++c) {
      inputs[c] += frames;
      outputs[c] += frames;
    }
    sampleCount -= frames;
  }
  plugin->hasRun = true;
}

void deactivate(LV2_Handle handle) {
  auto* plugin = static_cast<Plugin*>(handle);
  plugin->effect->dispatcher(plugin->effect, vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
}

void cleanup(LV2_Handle handle) {
  auto* plugin = static_cast<Plugin*>(handle);
  closeEffect(plugin->effect);
  delete plugin;
}

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptor = {
    TW_LV2_URI, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

}  // namespace
}  // namespace tw::lv2

// The library's only export: index 0 is the one plug-in of the bundle.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &tw::lv2::kDescriptor : nullptr;
}
