// Random host traffic against two CLAP instances of the effect, one session
// per fuzzer input: state loads of any bytes (valid blocks with a few bytes
// changed, garbage, streams that hand out a few bytes at a time or fail
// part-way), saves, parameter events of any kind, size, time and value in
// process and flush, activation at any rate, reset, start and stop, and the
// parameter texts in buffers of any size.
//
// Both instances get the same calls, except that a state load goes to the
// first only and, when it succeeds, to the second too. So a refused load
// that changed anything (a value, the history, the sample rate) shows as a
// difference in saved state or output between the two. After every step:
//   - a refused load leaves the saved state bit for bit as it was, and a
//     load succeeds exactly when the bytes are a valid state block;
//   - a save writes a valid block holding the values get_value reports;
//   - after events, each parameter holds the float of its last value event
//     that is not a NaN, clamped to 0..1;
//   - both instances write the same samples, bit for bit;
//   - texts end inside the host's buffer and no byte past it changes; a
//     value read from a text lies in 0..1.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "clap/Abi.h"
#include "clap/Plugin.h"
#include "core/StateFormat.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

namespace abi = tw::clap;

const void* noExtension(const abi::Host*, const char*) { return nullptr; }
void noRequest(const abi::Host*) {}
const abi::Host kHost{abi::kInterfaceVersion,
                      nullptr,
                      "fuzz",
                      "",
                      "",
                      "1",
                      noExtension,
                      noRequest,
                      noRequest,
                      noRequest};

// ---- Streams -----------------------------------------------------------------

struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t pos;
  size_t chunk;      // at most this many bytes per read (at least 1)
  size_t failAfter;  // the read after this many bytes fails; SIZE_MAX: never
};

int64_t readSome(const abi::InputStream* s, void* buffer, uint64_t size) {
  auto* r = static_cast<Reader*>(s->ctx);
  if (r->pos >= r->failAfter) return -1;
  const size_t n =
      std::min<size_t>({static_cast<size_t>(size), r->chunk, r->bytes->size() - r->pos});
  if (n > 0) std::memcpy(buffer, r->bytes->data() + r->pos, n);
  r->pos += n;
  return static_cast<int64_t>(n);
}

int64_t writeAll(const abi::OutputStream* s, const void* buffer, uint64_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(s->ctx);
  const auto* p = static_cast<const uint8_t*>(buffer);
  out->insert(out->end(), p, p + size);
  return static_cast<int64_t>(size);
}

// ---- Events ------------------------------------------------------------------

// Events of exactly their declared size, each in its own allocation, so an
// adapter that reads past an event's size is caught by AddressSanitizer.
struct Events {
  std::vector<std::vector<uint8_t>> storage;
  abi::InputEvents list{this, count, at};
  static uint32_t count(const abi::InputEvents* l) {
    return static_cast<uint32_t>(static_cast<Events*>(l->ctx)->storage.size());
  }
  static const abi::EventHeader* at(const abi::InputEvents* l, uint32_t i) {
    auto* self = static_cast<Events*>(l->ctx);
    return i < self->storage.size()
               ? reinterpret_cast<const abi::EventHeader*>(self->storage[i].data())
               : nullptr;
  }
};

// Random events; lastValue gets the value each parameter must hold after
// they are applied.
Events randomEvents(FuzzedDataProvider& in, uint32_t frames, std::optional<float>* lastValue) {
  Events events;
  const int n = in.ConsumeIntegralInRange(0, 12);
  uint32_t time = 0;
  for (int k = 0; k < n; ++k) {
    abi::EventParamValue e{};
    const bool wellFormed = in.ConsumeBool();
    time = in.ConsumeBool() ? time + in.ConsumeIntegralInRange<uint32_t>(0, frames + 2)
                            : in.ConsumeIntegral<uint32_t>();
    e.header.time = time;
    e.header.spaceId = wellFormed ? abi::kCoreEventSpace : in.ConsumeIntegral<uint16_t>();
    e.header.type = wellFormed ? abi::kEventParamValue : in.ConsumeIntegralInRange<uint16_t>(0, 14);
    e.paramId =
        wellFormed ? in.ConsumeIntegralInRange<uint32_t>(0, 2) : in.ConsumeIntegral<uint32_t>();
    e.noteId = -1;
    e.portIndex = e.channel = e.key = -1;
    e.value = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 1.0)
                               : std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
    const uint32_t size =
        wellFormed ? sizeof e : in.ConsumeIntegralInRange<uint32_t>(sizeof(abi::EventHeader), 64);
    e.header.size = size;
    std::vector<uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), &e, std::min<size_t>(size, sizeof e));
    events.storage.push_back(std::move(bytes));
    if (size >= sizeof e && e.header.spaceId == abi::kCoreEventSpace &&
        e.header.type == abi::kEventParamValue && e.paramId < 2) {
      // The declared range is 0..1: a value outside it holds as the nearer
      // end, and a NaN changes nothing.
      if (!std::isnan(e.value)) {
        lastValue[e.paramId] = static_cast<float>(std::clamp(e.value, 0.0, 1.0));
      }
    }
  }
  return events;
}

// ---- Instances ---------------------------------------------------------------

struct Instance {
  const abi::Plugin* p = nullptr;
  const abi::PluginParams* params = nullptr;
  const abi::PluginState* state = nullptr;
  bool active = false;
  bool processing = false;

  Instance() {
    p = abi::createPlugin(&kHost);
    TW_CHECK(p && p->init(p), "create and init", 0);
    params = static_cast<const abi::PluginParams*>(p->getExtension(p, abi::kExtParams));
    state = static_cast<const abi::PluginState*>(p->getExtension(p, abi::kExtState));
    TW_CHECK(params && state, "extensions", 0);
  }
  ~Instance() {
    if (processing) p->stopProcessing(p);
    if (active) p->deactivate(p);
    p->destroy(p);
  }
  std::vector<uint8_t> save() const {
    std::vector<uint8_t> bytes;
    abi::OutputStream out{&bytes, writeAll};
    TW_CHECK(state->save(p, &out), "save", 0);
    return bytes;
  }
  double value(abi::Id id) const {
    double v = 0.0;
    TW_CHECK(params->getValue(p, id, &v), "get_value", id);
    return v;
  }
};

void checkSavedValues(const Instance& fx) {
  const std::vector<uint8_t> saved = fx.save();
  const std::optional<tw::StateValues> v = tw::decodeState(saved.data(), saved.size());
  TW_CHECK(v, "save writes a valid block", saved.size());
  TW_CHECK(std::bit_cast<uint64_t>(double{v->sens}) == std::bit_cast<uint64_t>(fx.value(0)),
           "saved Sens", 0);
  TW_CHECK(std::bit_cast<uint64_t>(double{v->outVol}) == std::bit_cast<uint64_t>(fx.value(1)),
           "saved OutVol", 0);
}

void checkLastValues(const Instance& fx, const std::optional<float>* lastValue) {
  for (abi::Id id = 0; id < 2; ++id) {
    if (lastValue[id]) {
      TW_CHECK(
          std::bit_cast<uint64_t>(fx.value(id)) == std::bit_cast<uint64_t>(double{*lastValue[id]}),
          "a parameter holds its last event's value", id);
    }
  }
}

// [while processing] A short fixed tone through both instances; checks
// that both write the same samples, so a history or rate that one of them
// lost shows.
void sameSoundBoth(Instance& fx, Instance& twin) {
  constexpr uint32_t kFrames = 128;
  std::vector<float> out[2];
  for (int k = 0; k < 2; ++k) {
    Instance& each = k == 0 ? fx : twin;
    std::vector<float> input(2 * kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
      input[i] = 0.5f * static_cast<float>(std::sin(0.05 * i));
      input[kFrames + i] = -input[i];
    }
    out[k].assign(input.size(), 0.0f);
    float* ins[2] = {input.data(), input.data() + kFrames};
    float* outs[2] = {out[k].data(), out[k].data() + kFrames};
    abi::AudioBuffer inBuf{ins, nullptr, 2, 0, 0};
    abi::AudioBuffer outBuf{outs, nullptr, 2, 0, 0};
    Events none;
    abi::Process block{-1, kFrames, nullptr, &inBuf, &outBuf, 1, 1, &none.list, nullptr};
    TW_CHECK(each.p->process(each.p, &block) == abi::kProcessContinue, "process status", 0);
  }
  TW_CHECK(std::memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(float)) == 0,
           "both instances sound the same after a load", 0);
}

void loadState(FuzzedDataProvider& in, Instance& fx, Instance& twin) {
  std::vector<uint8_t> bytes;
  if (in.ConsumeBool()) {
    const tw::StateBlock block =
        tw::encodeState({in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0f, 1.0f)
                                          : std::bit_cast<float>(in.ConsumeIntegral<uint32_t>()),
                         in.ConsumeFloatingPointInRange(0.0f, 1.0f)});
    bytes.assign(block.begin(), block.end());
    const int flips = in.ConsumeIntegralInRange(0, 3);
    for (int k = 0; k < flips; ++k) {
      bytes[in.ConsumeIntegralInRange<size_t>(0, bytes.size() - 1)] ^=
          in.ConsumeIntegral<uint8_t>();
    }
    if (in.ConsumeBool()) bytes.resize(in.ConsumeIntegralInRange<size_t>(0, 40), 0);
  } else {
    bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 40));
  }
  const size_t chunk = in.ConsumeIntegralInRange<size_t>(1, 20);
  const size_t failAfter = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(0, 20) : SIZE_MAX;

  const bool streamFails = failAfter <= bytes.size();  // the read at that point fails
  const bool valid = !streamFails && tw::decodeState(bytes.data(), bytes.size()).has_value();
  const std::vector<uint8_t> before = fx.save();
  Reader reader{&bytes, 0, chunk, failAfter};
  abi::InputStream stream{&reader, readSome};
  const bool loaded = fx.state->load(fx.p, &stream);
  TW_CHECK(loaded == valid, "a load succeeds exactly for a valid block", bytes.size());
  if (!loaded) {
    TW_CHECK(fx.save() == before, "a refused load changes nothing", bytes.size());
  } else {
    TW_CHECK(fx.save() == bytes, "a loaded state saves as loaded", 0);
    Reader again{&bytes, 0, bytes.size(), SIZE_MAX};
    abi::InputStream twinStream{&again, readSome};
    TW_CHECK(twin.state->load(twin.p, &twinStream), "the same block loads into the twin", 0);
  }
  if (fx.processing) sameSoundBoth(fx, twin);
}

void processBoth(FuzzedDataProvider& in, Instance& fx, Instance& twin) {
  const auto frames = in.ConsumeIntegralInRange<uint32_t>(0, 1024);
  std::optional<float> lastValue[2];
  Events events = randomEvents(in, frames, lastValue);
  std::vector<float> input(2 * static_cast<size_t>(frames));
  const bool loud = in.ConsumeBool();
  for (float& s : input) {
    s = loud ? std::bit_cast<float>(in.ConsumeIntegral<uint32_t>())
             : in.ConsumeFloatingPointInRange(-1.0f, 1.0f);
  }
  const bool inPlace = in.ConsumeBool();
  std::vector<float> out[2];
  for (int k = 0; k < 2; ++k) {
    Instance& each = k == 0 ? fx : twin;
    std::vector<float> work = input;
    out[k].assign(work.size(), 0.0f);
    float* ins[2] = {work.data(), work.data() + frames};
    float* outs[2] = {out[k].data(), out[k].data() + frames};
    if (inPlace) {
      outs[0] = ins[0];
      outs[1] = ins[1];
    }
    abi::AudioBuffer inBuf{ins, nullptr, 2, 0, 0};
    abi::AudioBuffer outBuf{outs, nullptr, 2, 0, 0};
    abi::Process block{-1, frames, nullptr, &inBuf, &outBuf, 1, 1, &events.list, nullptr};
    const int32_t status = each.p->process(each.p, &block);
    TW_CHECK(status == abi::kProcessContinue, "process status", status);
    if (inPlace) out[k] = work;
    checkLastValues(each, lastValue);
  }
  TW_CHECK(out[0].empty() ||
               std::memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(float)) == 0,
           "both instances write the same samples", frames);
}

void texts(FuzzedDataProvider& in, const Instance& fx) {
  const abi::Id id = in.ConsumeIntegralInRange<uint32_t>(0, 2);
  const double value = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 1.0)
                                        : std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
  const auto capacity = in.ConsumeIntegralInRange<uint32_t>(0, 40);
  constexpr size_t kGuard = 16;
  std::vector<char> buffer(capacity + kGuard, '\x5a');
  const bool ok = fx.params->valueToText(fx.p, id, value, buffer.data(), capacity);
  for (size_t i = capacity; i < buffer.size(); ++i) {
    TW_CHECK(buffer[i] == '\x5a', "value_to_text wrote past the buffer", i);
  }
  if (ok) {
    TW_CHECK(std::memchr(buffer.data(), '\0', capacity) != nullptr, "text not terminated",
             capacity);
    double back = -1.0;
    if (fx.params->textToValue(fx.p, id, buffer.data(), &back)) {
      TW_CHECK(back >= 0.0 && back <= 1.0, "a value read from a text is in range", 0);
    }
  }
  const std::string typed = in.ConsumeRandomLengthString(40);
  double v = -1.0;
  if (fx.params->textToValue(fx.p, id, typed.c_str(), &v)) {
    TW_CHECK(v >= 0.0 && v <= 1.0, "a value read from a typed text is in range", 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Instance fx;
  Instance twin;
  // Most sessions start processing at once, so that audio, loads and
  // events meet early in an input.
  if (in.ConsumeBool()) {
    const double rate = in.ConsumeFloatingPointInRange(8000.0, 192000.0);
    for (Instance* each : {&fx, &twin}) {
      each->active = each->p->activate(each->p, rate, 1, 4096);
      TW_CHECK(each->active, "activation at a usable rate", 0);
      each->processing = each->p->startProcessing(each->p);
      TW_CHECK(each->processing, "start processing", 0);
    }
  }
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0:
        loadState(in, fx, twin);
        break;
      case 1:
        checkSavedValues(fx);
        checkSavedValues(twin);
        break;
      case 2: {  // flush outside processing, or from the audio thread
        std::optional<float> lastValue[2];
        Events events = randomEvents(in, 0, lastValue);
        for (Instance* each : {&fx, &twin}) {
          each->params->flush(each->p, &events.list, nullptr);
          checkLastValues(*each, lastValue);
        }
        break;
      }
      case 3: {
        const double rate = in.ConsumeBool()
                                ? in.ConsumeFloatingPointInRange(1.0, 400000.0)
                                : std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
        if (fx.active) break;
        const auto r = static_cast<float>(rate);
        const bool expected = std::isfinite(r) && r > 0.0f;
        for (Instance* each : {&fx, &twin}) {
          each->active = each->p->activate(each->p, rate, 1, 4096);
          TW_CHECK(each->active == expected, "activation at a usable rate only", 0);
        }
        break;
      }
      case 4:
        if (!fx.processing && fx.active) {
          for (Instance* each : {&fx, &twin}) each->processing = each->p->startProcessing(each->p);
        }
        break;
      case 5: {
        const bool deactivate = in.ConsumeBool();
        for (Instance* each : {&fx, &twin}) {
          if (each->processing) each->p->stopProcessing(each->p);
          each->processing = false;
          if (deactivate && each->active) {
            each->p->deactivate(each->p);
            each->active = false;
          }
        }
        break;
      }
      case 6:
        if (fx.processing) {
          if (in.ConsumeBool()) {
            for (Instance* each : {&fx, &twin}) each->p->reset(each->p);
          }
          processBoth(in, fx, twin);
        }
        break;
      case 7:
        texts(in, fx);
        break;
    }
  }
  return 0;
}
