// The LV2 layer: a thin adapter over the same EffectCore the VST 2.x build
// forwards to. Each LV2 instance holds one core, so for the same input,
// control values and block boundaries both builds write the same samples.
//
// Threads, as LV2 partitions them: instantiate, activate, deactivate and
// cleanup run on the host's setup thread (they may allocate); connect_port
// and run run on its audio thread (they allocate nothing and lock nothing).
#include "lv2/Plugin.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "core/EffectCore.h"
#include "core/EffectInfo.h"
#include "lv2/InlineDisplay.h"
#include "lv2/Ports.h"

namespace tw::lv2 {
namespace {

struct Plugin {
  EffectCore core;
  const float* inputs[kNumChannels] = {};
  float* outputs[kNumChannels] = {};
  const float* controls[kNumParams] = {};
  float* meters[kNumMeters] = {};
  InlineDisplay display;
};

}  // namespace

InlineDisplay& inlineDisplayOf(LV2_Handle handle) { return static_cast<Plugin*>(handle)->display; }
const EffectCore& effectOf(LV2_Handle handle) { return static_cast<Plugin*>(handle)->core; }

namespace {

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
  // A rate the effect would refuse would leave it running at its 44100
  // default without telling anyone.
  const float rateValue = static_cast<float>(rate);
  if (!EffectCore::isSampleRate(rateValue)) return nullptr;
  auto* plugin = new (std::nothrow) Plugin;
  if (!plugin) return nullptr;
  if (!plugin->core.isValid()) {
    delete plugin;  // a history buffer is missing
    return nullptr;
  }
  plugin->core.setSampleRate(rateValue);
  plugin->display.takeFeatures(features);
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
    case kPortLevel:
    case kPortStep:
    case kPortStepLow:
    case kPortStepHigh:
    case kPortInPeak:
    case kPortOutPeak:
      plugin->meters[port - kFirstMeterPort] = static_cast<float*>(data);
      break;
    default:
      break;
  }
}

// [setup] Every activation, also one after a deactivation, starts from a
// fresh history.
void activate(LV2_Handle handle) { static_cast<Plugin*>(handle)->core.reset(); }

// [audio] What the latest block did, on the meter ports the host connected.
// A run without frames leaves the values of the block before.
void writeMeters(const Plugin& plugin) {
  const LiveSnapshot live = plugin.core.live();
  for (int32_t m = 0; m < kNumMeters; ++m) {
    if (float* port = plugin.meters[m]) *port = meterValue(live, m);
  }
}

// [audio] The block's audio, with the control values read at its start.
void processBlock(Plugin* plugin, uint32_t sampleCount) {
  EffectCore& core = plugin->core;
  for (int32_t index = 0; index < kNumParams; ++index) {
    if (const float* value = plugin->controls[index]) core.setParameterInRange(index, *value);
  }
  if (sampleCount == 0) return;

  const float* inputs[kNumChannels];
  float* outputs[kNumChannels];
  bool connected = true;
  for (int32_t c = 0; c < kNumChannels; ++c) {
    inputs[c] = plugin->inputs[c];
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

  // A redraw of the inline display is only asked for here; the host draws
  // it later on its UI thread.
  plugin->display.ran(sampleCount, core.sampleRate());
  core.processFrames(inputs, outputs, sampleCount, OutputMode::Replace);
}

// [audio] The control values in force at the start of the block hold for
// the whole block (a value outside the ports' range 0..1 as the nearer end;
// a NaN leaves the value as it was); the effect reads each frame's inputs before it writes
// that frame's outputs, so inputs and outputs may share buffers. The meter
// ports hold what the block did until the next run.
void run(LV2_Handle handle, uint32_t sampleCount) {
  auto* plugin = static_cast<Plugin*>(handle);
  processBlock(plugin, sampleCount);
  writeMeters(*plugin);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { delete static_cast<Plugin*>(handle); }

const void* extensionData(const char* uri) {
  if (uri && std::strcmp(uri, kInlineDisplayInterface) == 0) return InlineDisplay::extension();
  return nullptr;
}

const LV2_Descriptor kDescriptor = {
    TW_LV2_URI, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

}  // namespace

const LV2_Descriptor& pluginDescriptor() { return kDescriptor; }

}  // namespace tw::lv2
