// Random host traffic against two VST 3 instances of the effect, one session
// per fuzzer input: component state loads of any bytes (valid blocks with a
// few bytes changed, garbage, streams that hand out a few bytes at a time or
// fail part-way), controller state loads, saves, blocks of any size with
// parameter queues of any ids, offsets and values (points out of order,
// past the block, NaN and infinities), flush calls without buffers,
// setParamNormalized with any value, setup at any rate, activation and
// processing on and off, and the parameter texts both ways. The ids sent
// include the bypass, the read-only meters and an unknown one.
//
// Both instances get the same calls, except that a state load goes to the
// first only and, when it succeeds, to the second too. So a refused load
// that changed anything shows as a difference between the two. After every
// step:
//   - a load succeeds exactly when the bytes are a valid state block, and a
//     refused one leaves the saved state and the controller's values as
//     they were;
//   - after a block's queues, each parameter holds its last point's value
//     clamped to 0..1 (a NaN point changes nothing); the controller shows
//     it when the block had such a point for it, and otherwise still shows
//     what it showed before the block (the host may have told it a value
//     through setParamNormalized, which the audio does not play); the
//     bypass is on from one half up and saved as the state's trailer
//     exactly while on;
//   - both instances write the same samples, bit for bit; inputs are never
//     written; the silence flags are set exactly for all-zero channels; a
//     block that runs bypassed throughout outputs its input;
//   - a block with audio reports the level and the step once each, at its
//     last frame, in 0..1 (the step a whole one of 127), as the controller
//     shows them; a block without audio reports nothing;
//   - a value read from a text lies in 0..1.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "core/StateFormat.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/Vst3HostObjects.h"
#include "vst3/Abi.h"
#include "vst3/Plugin.h"

namespace {

namespace v3 = tw::vst3;
using twtest::vst3::MemoryStream;
using twtest::vst3::ParamChanges;

// The ids a host may send: the effect's two parameters, the bypass, the
// two meters and one the effect lacks.
constexpr uint32_t kLastId = 5;
constexpr v3::ParamID kBypass = 2;
constexpr uint8_t kTrailer[8] = {'T', 'W', 'b', 'y', 1, 0, 0, 0};

struct SavedState {
  tw::StateValues values;
  bool bypass;
};

// The values of a component state: the state block, and the bypass trailer
// after it while the bypass is on.
std::optional<SavedState> decodeSaved(const std::vector<uint8_t>& bytes) {
  const bool trailer = bytes.size() == tw::kStateSize + sizeof kTrailer &&
                       std::memcmp(bytes.data() + tw::kStateSize, kTrailer, sizeof kTrailer) == 0;
  const auto values = tw::decodeState(bytes.data(), trailer ? tw::kStateSize : bytes.size());
  if (!values) return std::nullopt;
  return SavedState{*values, trailer};
}

struct Instance {
  v3::Component* component = nullptr;
  v3::AudioProcessor* processor = nullptr;
  v3::EditController* controller = nullptr;
  bool active = false;

  Instance() {
    void* obj = nullptr;
    TW_CHECK(v3::createInstance(v3::kIdComponent.bytes, &obj) == v3::kResultOk, "create", 0);
    component = static_cast<v3::Component*>(obj);
    TW_CHECK(component->initialize(nullptr) == v3::kResultOk, "initialize", 0);
    void* p = nullptr;
    void* c = nullptr;
    TW_CHECK(component->queryInterface(v3::kIdAudioProcessor.bytes, &p) == v3::kResultOk,
             "processor", 0);
    TW_CHECK(component->queryInterface(v3::kIdEditController.bytes, &c) == v3::kResultOk,
             "controller", 0);
    processor = static_cast<v3::AudioProcessor*>(p);
    controller = static_cast<v3::EditController*>(c);
  }
  ~Instance() {
    processor->setProcessing(0);
    component->setActive(0);
    component->terminate();
    controller->release();
    processor->release();
    TW_CHECK(component->release() == 0, "the last release frees the instance", 0);
  }
  std::vector<uint8_t> save() {
    MemoryStream out;
    TW_CHECK(component->getState(&out) == v3::kResultOk, "save", 0);
    return out.bytes;
  }
  double shown(v3::ParamID id) { return controller->getParamNormalized(id); }
};

// After a state load, the saved state holds the values the controller
// shows (setParamNormalized alone changes what is shown, not what plays).
void checkSavedValues(Instance& fx) {
  const std::vector<uint8_t> saved = fx.save();
  const auto v = decodeSaved(saved);
  TW_CHECK(v, "save writes a valid block", saved.size());
  TW_CHECK(std::bit_cast<uint64_t>(double{v->values.sens}) == std::bit_cast<uint64_t>(fx.shown(0)),
           "saved Sens is shown", 0);
  TW_CHECK(
      std::bit_cast<uint64_t>(double{v->values.outVol}) == std::bit_cast<uint64_t>(fx.shown(1)),
      "saved OutVol is shown", 0);
  TW_CHECK(fx.shown(kBypass) == (v->bypass ? 1.0 : 0.0), "saved bypass is shown", 0);
}

// Random queues for a block of frames; expected gets the value each
// parameter (and the bypass, index 2) must hold after them, touched whether
// a point set it.
ParamChanges randomChanges(FuzzedDataProvider& in, int32_t frames, std::optional<float>* expected,
                           bool* touched) {
  ParamChanges changes;
  const int n = in.ConsumeIntegralInRange(0, 10);
  int32_t offset = 0;
  for (int k = 0; k < n; ++k) {
    const v3::ParamID id = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, kLastId)
                                            : in.ConsumeIntegral<uint32_t>();
    offset = in.ConsumeBool() && offset < frames
                 ? std::max(offset, 0) + in.ConsumeIntegralInRange<int32_t>(0, frames + 2)
                 : in.ConsumeIntegral<int32_t>();
    const double value = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 1.0)
                                          : std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
    changes.add(id, offset, value);
  }
  // The points of a queue apply in the queue's order: its last point that
  // is not NaN is the value that holds after the block.
  for (int32_t q = 0; q < changes.getParameterCount(); ++q) {
    v3::ParamValueQueue* queue = changes.getParameterData(q);
    const v3::ParamID id = queue->getParameterId();
    if (id > kBypass) continue;
    for (int32_t i = 0; i < queue->getPointCount(); ++i) {
      int32_t at = 0;
      double v = 0.0;
      queue->getPoint(i, &at, &v);
      if (std::isnan(v)) continue;
      expected[id] = static_cast<float>(std::clamp(v, 0.0, 1.0));
      touched[id] = true;
    }
  }
  return changes;
}

// One block through an instance; checks the inputs stay as they were and
// the silence flags. Returns the output.
std::vector<float> runBlock(Instance& fx, const std::vector<float>& input, int32_t frames,
                            ParamChanges* changes, bool withBuffers, ParamChanges* output) {
  std::vector<float> in = input;
  std::vector<float> out(2 * static_cast<size_t>(frames), 1.0f);
  float* inPtrs[2] = {in.data(), in.data() + frames};
  float* outPtrs[2] = {out.data(), out.data() + frames};
  v3::AudioBusBuffers inBus{2, 0, {inPtrs}};
  v3::AudioBusBuffers outBus{2, ~uint64_t{0}, {outPtrs}};
  v3::ProcessData data{v3::kRealtime,
                       v3::kSample32,
                       frames,
                       withBuffers ? 1 : 0,
                       withBuffers ? 1 : 0,
                       withBuffers ? &inBus : nullptr,
                       withBuffers ? &outBus : nullptr,
                       changes,
                       output,
                       nullptr,
                       nullptr,
                       nullptr};
  TW_CHECK(fx.processor->process(&data) == v3::kResultOk, "process", frames);
  TW_CHECK(in.empty() || std::memcmp(in.data(), input.data(), in.size() * sizeof(float)) == 0,
           "inputs untouched", frames);
  if (withBuffers && frames > 0) {
    for (int c = 0; c < 2; ++c) {
      const bool zero = std::all_of(outPtrs[c], outPtrs[c] + frames,
                                    [](float x) { return std::bit_cast<uint32_t>(x) == 0; });
      TW_CHECK(((outBus.silenceFlags >> c) & 1) == (zero ? 1u : 0u), "silence flags", c);
    }
  }
  if (output) {
    const bool audio = withBuffers && frames > 0;
    TW_CHECK(output->getParameterCount() == (audio ? 2 : 0), "meters reported once per block",
             output->getParameterCount());
    for (int32_t q = 0; q < output->getParameterCount(); ++q) {
      v3::ParamValueQueue* queue = output->getParameterData(q);
      const v3::ParamID id = queue->getParameterId();
      TW_CHECK((id == 3 || id == 4) && queue->getPointCount() == 1, "one point per meter", id);
      int32_t at = -1;
      double value = -1.0;
      queue->getPoint(0, &at, &value);
      TW_CHECK(at == frames - 1, "a meter's point at the last frame", at);
      TW_CHECK(value >= 0.0 && value <= 1.0, "a meter's value in 0..1", id);
      if (id == 4) TW_CHECK(value * 127.0 == std::round(value * 127.0), "a whole step", 0);
      TW_CHECK(std::bit_cast<uint64_t>(fx.shown(id)) == std::bit_cast<uint64_t>(value),
               "the controller shows the meter", id);
    }
  }
  return out;
}

std::vector<uint8_t> stateFrom(FuzzedDataProvider& in) {
  const tw::StateBlock valid = tw::encodeState(
      {in.ConsumeFloatingPointInRange(0.0f, 1.0f), in.ConsumeFloatingPointInRange(0.0f, 1.0f)});
  std::vector<uint8_t> bytes(valid.begin(), valid.end());
  if (in.ConsumeBool()) bytes.insert(bytes.end(), std::begin(kTrailer), std::end(kTrailer));
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      break;
    case 1:  // a few bytes changed
      for (int k = in.ConsumeIntegralInRange(1, 3); k > 0; --k) {
        bytes[in.ConsumeIntegralInRange<size_t>(0, bytes.size() - 1)] =
            in.ConsumeIntegral<uint8_t>();
      }
      break;
    case 2:  // cut short or made longer
      bytes.resize(in.ConsumeIntegralInRange<size_t>(0, 40), 0);
      break;
    default:
      bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 40));
      break;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Instance fx;
  Instance twin;
  std::optional<float> expected[3];  // Sens, OutVol, the bypass

  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0: {  // a state load: both when it is valid, else the first only
        const std::vector<uint8_t> bytes = stateFrom(in);
        const bool valid = decodeSaved(bytes).has_value();
        const std::vector<uint8_t> before = fx.save();
        const double shown[3] = {fx.shown(0), fx.shown(1), fx.shown(kBypass)};
        MemoryStream stream(bytes);
        stream.chunk = in.ConsumeIntegralInRange<size_t>(1, 20);
        const bool fails = in.ConsumeBool();
        if (fails) stream.failAfter = in.ConsumeIntegralInRange<long>(0, 16);
        const bool component = in.ConsumeBool();
        const v3::tresult result =
            component ? fx.component->setState(&stream) : fx.controller->setComponentState(&stream);
        const bool streamFailed = fails && stream.failAfter < static_cast<long>(bytes.size() + 1);
        if (!valid || streamFailed) {
          TW_CHECK(result != v3::kResultOk, "an invalid state is refused", bytes.size());
        } else {
          TW_CHECK(result == v3::kResultOk, "a valid state is taken", bytes.size());
        }
        if (result == v3::kResultOk) {
          MemoryStream again(bytes);
          TW_CHECK((component ? twin.component->setState(&again)
                              : twin.controller->setComponentState(&again)) == v3::kResultOk,
                   "the twin takes it too", 0);
          if (component) expected[0] = expected[1] = expected[2] = std::nullopt;
        } else {
          TW_CHECK(fx.save() == before, "a refused load leaves the state", 0);
          TW_CHECK(std::bit_cast<uint64_t>(fx.shown(0)) == std::bit_cast<uint64_t>(shown[0]) &&
                       std::bit_cast<uint64_t>(fx.shown(1)) == std::bit_cast<uint64_t>(shown[1]) &&
                       fx.shown(kBypass) == shown[2],
                   "a refused load leaves the controller", 0);
        }
        if (component && result == v3::kResultOk) checkSavedValues(fx);
        break;
      }
      case 1:
      case 2: {  // a block, with or without buffers
        const int32_t frames = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 64)
                                                : in.ConsumeIntegralInRange<int32_t>(0, 2048);
        std::optional<float> after[3] = {expected[0], expected[1], expected[2]};
        bool touched[3] = {false, false, false};
        ParamChanges changes = randomChanges(in, frames, after, touched);
        const double shownBefore[3] = {fx.shown(0), fx.shown(1), fx.shown(kBypass)};
        std::vector<float> input(2 * static_cast<size_t>(frames));
        for (float& x : input) x = in.ConsumeFloatingPointInRange(-1.5f, 1.5f);
        const bool withBuffers = in.ConsumeIntegralInRange(0, 5) != 0;
        const bool queues = in.ConsumeBool();
        // Bypassed throughout: on before the block, and no bypass point in it.
        const bool bypassedBefore = decodeSaved(fx.save())->bypass;
        bool bypassPoints = false;
        for (int32_t q = 0; q < changes.getParameterCount(); ++q) {
          bypassPoints = bypassPoints || changes.getParameterData(q)->getParameterId() == kBypass;
        }
        ParamChanges outputs[2];
        const bool report = in.ConsumeBool();
        const std::vector<float> out = runBlock(fx, input, frames, queues ? &changes : nullptr,
                                                withBuffers, report ? &outputs[0] : nullptr);
        TW_CHECK(out == runBlock(twin, input, frames, queues ? &changes : nullptr, withBuffers,
                                 report ? &outputs[1] : nullptr),
                 "both instances sound the same", frames);
        if (withBuffers && frames > 0 && bypassedBefore && (!queues || !bypassPoints)) {
          TW_CHECK(std::memcmp(out.data(), input.data(), input.size() * sizeof(float)) == 0,
                   "a bypassed block outputs its input", frames);
        }
        if (!queues) break;
        expected[0] = after[0];
        expected[1] = after[1];
        expected[2] = after[2];
        const std::vector<uint8_t> saved = fx.save();
        const auto played = decodeSaved(saved);
        TW_CHECK(played, "save writes a valid block", saved.size());
        if (expected[2]) {
          const bool on = *expected[2] >= 0.5f;
          TW_CHECK(played->bypass == on, "the bypass holds its last point's value", 0);
          TW_CHECK(fx.shown(kBypass) == (touched[2] ? (on ? 1.0 : 0.0) : shownBefore[2]),
                   "the controller shows the bypass", 0);
        }
        const float values[2] = {played->values.sens, played->values.outVol};
        for (v3::ParamID id = 0; id < 2; ++id) {
          if (!expected[id]) continue;
          TW_CHECK(std::bit_cast<uint32_t>(values[id]) == std::bit_cast<uint32_t>(*expected[id]),
                   "a parameter holds its last point's value", id);
          const double shown = touched[id] ? double{*expected[id]} : shownBefore[id];
          TW_CHECK(std::bit_cast<uint64_t>(fx.shown(id)) == std::bit_cast<uint64_t>(shown),
                   touched[id] ? "the controller shows the block's value"
                               : "the controller still shows what it showed",
                   id);
        }
        break;
      }
      case 3: {  // the host telling the controllers a value
        const v3::ParamID id = in.ConsumeIntegralInRange<uint32_t>(0, kLastId);
        const double value = std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
        const double before = fx.shown(id);
        fx.controller->setParamNormalized(id, value);
        twin.controller->setParamNormalized(id, value);
        const double now = fx.shown(id);
        if (id < kLastId) {
          TW_CHECK(now >= 0.0 && now <= 1.0, "a shown value lies in 0..1", id);
          if (std::isnan(value)) TW_CHECK(now == before, "NaN changes nothing", id);
        }
        if (id == kBypass) TW_CHECK(now == 0.0 || now == 1.0, "the bypass is off or on", 0);
        if (id > kBypass) TW_CHECK(now == before, "a host cannot move a meter", id);
        break;
      }
      case 4: {  // setup and activation
        const double rate = in.ConsumeBool()
                                ? in.ConsumeFloatingPointInRange(1000.0, 400000.0)
                                : std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
        v3::ProcessSetup setup{v3::kRealtime, v3::kSample32, 4096, rate};
        const bool active = in.ConsumeBool();
        for (Instance* i : {&fx, &twin}) {
          i->processor->setProcessing(0);
          i->component->setActive(0);
          i->processor->setupProcessing(&setup);
          if (active) i->component->setActive(1);
          i->processor->setProcessing(1);
        }
        break;
      }
      case 5: {  // texts of any value, read back
        const v3::ParamID id = in.ConsumeIntegralInRange<uint32_t>(0, kLastId);
        const double value = std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
        v3::String128 text{};
        if (fx.controller->getParamStringByValue(id, value, text) == v3::kResultOk) {
          double back = -1.0;
          if (fx.controller->getParamValueByString(id, text, &back) == v3::kResultOk) {
            TW_CHECK(back >= 0.0 && back <= 1.0, "a text reads back into 0..1", id);
          }
        }
        break;
      }
      case 6: {  // any typed text
        std::vector<char16_t> typed;
        for (int k = in.ConsumeIntegralInRange(0, 140); k > 0; --k) {
          typed.push_back(in.ConsumeBool()
                              ? static_cast<char16_t>(in.ConsumeIntegralInRange(32, 126))
                              : in.ConsumeIntegral<char16_t>());
        }
        typed.push_back(0);
        double back = -1.0;
        if (fx.controller->getParamValueByString(in.ConsumeIntegralInRange<uint32_t>(0, kLastId),
                                                 typed.data(), &back) == v3::kResultOk) {
          TW_CHECK(back >= 0.0 && back <= 1.0, "a typed text reads into 0..1", 0);
        }
        break;
      }
      default: {  // the controller's own state, which is empty
        MemoryStream stream(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 20)));
        fx.controller->setControllerState(&stream);
        twin.controller->setControllerState(&stream);
        break;
      }
    }
  }
  return 0;
}
