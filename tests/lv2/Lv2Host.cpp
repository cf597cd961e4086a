/*
 * Drives the built LV2 plug-in through its C interface, on two levels. Lv2Instance owns one
 * plug-in handle and renders whole signals in a cycle of block sizes, while Lv2Format wraps such
 * an instance for the format contract and turns timed parameter changes into port writes between
 * runs. Ports hold addresses, not values: a control is changed by writing to the float its port is
 * connected to, and the audio ports are connected anew for each stretch of frames. In Lv2Format,
 * start must have succeeded before a call that processes audio or applies a change.
 */
#include "tests/lv2/Lv2Host.h"

#include <algorithm>

#include "lv2/Ports.h"

namespace twtest::lv2 {

Library::Library() : module(TW_LV2_LIBRARY) {
  using Entry = const LV2_Descriptor* (*)(uint32_t);
  // Without the export both descriptors stay null, and an Lv2Instance made from them has no handle
  // and tests false.
  if (auto entry = reinterpret_cast<Entry>(module.symbol("lv2_descriptor"))) {
    first = entry(0);
    second = entry(1);
  }
}

const Library& sharedLibrary() {
  static const Library library;
  return library;
}

Lv2Instance::Lv2Instance(double rate) {
  static const LV2_Feature* const kNoFeatures[] = {nullptr};
  d = sharedLibrary().first;
  if (d) handle = d->instantiate(d, rate, TW_LV2_BUNDLE, kNoFeatures);
}

Lv2Instance::~Lv2Instance() {
  if (!handle) return;
  // LV2 wants deactivate before cleanup, and only on an instance that was activated.
  if (active) d->deactivate(handle);
  d->cleanup(handle);
}

void Lv2Instance::activate() {
  d->activate(handle);
  active = true;
}

void Lv2Instance::deactivate() {
  d->deactivate(handle);
  active = false;
}

Stereo Lv2Instance::render(const Stereo& input, const std::vector<uint32_t>& blocks,
                           const std::vector<Controls>& controls) {
  Stereo in = input;
  Stereo out{std::vector<float>(in.frames(), kSentinel),
             std::vector<float>(in.frames(), kSentinel)};
  renderInto(in.frames(), {in.left.data(), in.right.data()}, {out.left.data(), out.right.data()},
             blocks, controls);
  return out;
}

void Lv2Instance::renderInto(size_t length, std::array<float*, 2> in, std::array<float*, 2> out,
                             const std::vector<uint32_t>& blocks,
                             const std::vector<Controls>& controls) {
  float sens = 0.0f;
  float outVol = 0.0f;
  if (!controls.empty()) {
    connect(tw::lv2::kPortSens, &sens);
    connect(tw::lv2::kPortOutVol, &outVol);
  }
  size_t done = 0;
  // Blocks and controls are both cycled by k: 10 frames with blocks {4} run as 4, 4 and 2. The
  // list needs at least one entry above zero, or done would not advance.
  for (size_t k = 0; done < length; ++k) {
    if (!controls.empty()) {
      sens = controls[k % controls.size()].sens;
      outVol = controls[k % controls.size()].outVol;
    }
    const size_t frames = std::min<size_t>(blocks[k % blocks.size()], length - done);
    connect(tw::lv2::kPortInL, in[0] + done);
    connect(tw::lv2::kPortInR, in[1] + done);
    connect(tw::lv2::kPortOutL, out[0] + done);
    connect(tw::lv2::kPortOutR, out[1] + done);
    run(static_cast<uint32_t>(frames));
    done += frames;
  }
}

bool Lv2Format::start(double rate) {
  if (!instance) {
    instance = std::make_unique<Lv2Instance>(rate);
    if (!*instance) {
      // Dropped so that a later start tries again instead of activating an instance without a
      // handle.
      instance.reset();
      return false;
    }
    instanceRate = rate;
  } else if (rate != instanceRate) {
    return false;  // the contract asks no new rate of this format
  }
  instance->activate();
  return true;
}

void Lv2Format::stop() {
  if (instance) instance->deactivate();
}

void Lv2Format::apply(const contract::BlockChange& change) {
  if (change.param > 1) return;
  controls[change.param] = static_cast<float>(change.value);
  // The value is stored first, so the port is connected to a float that already holds it; later
  // changes just overwrite that float.
  if (!connected[change.param]) {
    instance->connect(tw::lv2::kFirstControlPort + change.param, &controls[change.param]);
    connected[change.param] = true;
  }
}

void Lv2Format::connectAudio(const float* const* in, float* const* out, size_t offset) {
  for (uint32_t c = 0; c < 2; ++c) {
    inputs[c] = in ? in[c] + offset : nullptr;
    outputs[c] = out[c] + offset;
    instance->connect(tw::lv2::kPortInL + c, const_cast<float*>(inputs[c]));
    instance->connect(tw::lv2::kPortOutL + c, outputs[c]);
  }
}

bool Lv2Format::process(float* const* in, float* const* out, uint32_t frames,
                        const Changes& changes) {
  size_t next = 0;
  uint32_t done = 0;
  // With 64 frames and changes at 0, 16 and 80, the first is applied, 16 frames run, the second is
  // applied, 48 frames run, and the third follows after the loop. The body runs at least once, so
  // a block of 0 frames still applies its changes and calls run(0).
  do {
    while (next < changes.size() && std::min(changes[next].frame, frames) <= done) {
      apply(changes[next++]);
    }
    const uint32_t end = next < changes.size() ? std::min(changes[next].frame, frames) : frames;
    connectAudio(in, out, done);
    instance->run(end - done);
    done = end;
  } while (done < frames);
  while (next < changes.size()) apply(changes[next++]);  // past the block: at its end
  return true;
}

bool Lv2Format::processWithoutInputs(float* const* out, uint32_t frames, const Changes& changes) {
  for (const contract::BlockChange& c : changes) apply(c);
  connectAudio(nullptr, out, 0);
  instance->run(frames);
  return true;
}

bool Lv2Format::flush(const Changes& changes) {
  for (const contract::BlockChange& c : changes) apply(c);
  instance->run(0);
  return true;
}

void Lv2Format::otherAudioThreadCalls() {
  for (uint32_t c = 0; c < 2; ++c) {
    instance->connect(tw::lv2::kPortInL + c, const_cast<float*>(inputs[c]));
    instance->connect(tw::lv2::kPortOutL + c, outputs[c]);
    if (connected[c]) instance->connect(tw::lv2::kFirstControlPort + c, &controls[c]);
  }
}

}  // namespace twtest::lv2
