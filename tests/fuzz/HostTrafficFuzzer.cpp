// Random host traffic against a fresh instance, one session per fuzzer
// input: every dispatcher opcode with random index, value and opt, parameter
// values of any bit pattern, any sample rate, both audio routines with any
// frame count and random samples, and the close request at the end.
//
// After every step the invariants a host relies on are checked, and a broken
// one aborts (the fuzzer reports it as a finding):
//   - every text answer is terminated inside the host's buffer, no byte past
//     a buffer changes (guard bytes), and a buffer the effect has no business
//     writing stays as the host filled it;
//   - getParameter returns what setParameter stored, bit for bit, NaN
//     payloads included; unknown indices read 0 and store nothing;
//   - a sample rate that is not a finite positive number is refused;
//   - the outputs are finite whenever the last 100 input frames, OutVol and
//     (when accumulating) the output buffer's own samples are finite and at
//     most 1e6 in magnitude;
//   - the kernel step stays inside 0..127, the envelope inside 0..1, the
//     write position inside 0..99; an audio call of 0 or fewer frames
//     changes nothing at all;
//   - every audio call with frames publishes once what it did: the envelope
//     and step it ended on, its step range around that step, and the
//     largest input and output magnitudes (NaN aside);
//   - the descriptor the host holds never changes.
//
// Built with TW_FUZZ_DIFFERENTIAL (the tw_fuzz_differential target), every
// audio call is also played through the reference model with the same
// parameter values, sample rates, inputs and prior outputs, and the outputs
// must match it bit for bit (any NaN matching any NaN). Each session forces
// one instruction-set path, and each audio call runs under a floating-point
// state the fuzzer picks for the host (flush-to-zero, denormals-are-zero,
// rounding mode), which the call must give back unchanged.
//
// Pointers are those a host passes for each request: a text buffer of the
// customary size for text answers, a NUL-terminated text for requests that
// read one, a large zeroed block (or null) for structure requests.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/LiveValues.h"
#include "dsp/StereoFir.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/Bits.h"
#include "tests/support/Signals.h"
#include "tests/support/TestHost.h"
#include "vst2/Abi.h"
#include "vst2/Plugin.h"
#if defined(TW_FUZZ_DIFFERENTIAL)
#include <xmmintrin.h>

#include "tests/support/ReferenceModel.h"
#endif

using twtest::bitsOf;
using twtest::fromBits;

namespace {

using namespace tw::vst2;

constexpr int32_t kMaxFrames = 8192;  // the largest buffer passed to an audio routine
constexpr int32_t kGuardFloats = 8;
constexpr uint32_t kGuardBits = 0x7fa5a5a5u;  // a NaN no arithmetic produces
constexpr size_t kGuardBytes = 32;
constexpr unsigned char kFill = 0xa5;
constexpr size_t kStructBytes = 1024;  // more than any structure of the interface
constexpr double kModerate = 1e6;

// Bytes of the host's buffer, NUL included, for the requests that answer a text.
size_t textCapacity(int32_t opcode) {
  switch (opcode) {
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
      return kMaxParamStrLen + 1;
    case effGetProgramName:
    case effGetProgramNameIndexed:
      return tw::vst2::LevelConvolver::kProgramNameSize;
    case effGetEffectName:
      return kMaxEffectNameLen;
    case effGetVendorString:
      return kMaxVendorStrLen;
    case effGetProductString:
      return kMaxProductStrLen;
    default:
      return 0;
  }
}

// Requests whose pointer is a NUL-terminated text the effect reads.
bool readsText(int32_t opcode) {
  return opcode == effSetProgramName || opcode == effCanDo || opcode == effString2Parameter;
}

// Requests whose value is also a pointer to a structure.
constexpr int32_t kSetSpeakerArrangement = 42;
constexpr int32_t kGetSpeakerArrangement = 69;

// A host buffer of exactly size bytes plus guard bytes, every byte filled.
// It is a heap block of its own, so AddressSanitizer sees a write beyond.
class HostBuffer {
 public:
  HostBuffer(size_t size, unsigned char fill)
      : size(size), fill(fill), bytes(new unsigned char[size + kGuardBytes]) {
    std::memset(bytes.get(), fill, size + kGuardBytes);
  }
  bool guardIntact() const {
    for (size_t i = size; i < size + kGuardBytes; ++i) {
      if (bytes[i] != fill) return false;
    }
    return true;
  }
  bool matches(const unsigned char* expected, size_t n) const {
    return std::memcmp(bytes.get(), expected, n) == 0;
  }
  bool untouched() const {
    for (size_t i = 0; i < size + kGuardBytes; ++i) {
      if (bytes[i] != fill) return false;
    }
    return true;
  }
  bool terminated() const { return std::memchr(bytes.get(), '\0', size) != nullptr; }
  std::string text() const { return terminated() ? std::string(data()) : std::string(); }
  char* data() const { return reinterpret_cast<char*>(bytes.get()); }

  const size_t size;
  const unsigned char fill;

 private:
  std::unique_ptr<unsigned char[]> bytes;
};

// Floats a host might send on purpose or by mistake.
const uint32_t kSpecialBits[] = {
    0x00000000u,  // 0
    0x80000000u,  // -0
    0x3f800000u,  // 1
    0xbf800000u,  // -1
    0x3f000000u,  // 0.5
    0x3f666666u,  // the float nearest 0.9
    0x00000001u,  // the smallest subnormal
    0x80000001u,
    0x007fffffu,  // the largest subnormal
    0x00800000u,  // the smallest normal
    0x7f7fffffu,  // the largest float
    0xff7fffffu,
    0x7f800000u,  // +inf
    0xff800000u,  // -inf
    0x7fc00000u,  // quiet NaN
    0xffc00000u,
    0x7f800001u,  // signalling NaN
    0x7fc12345u,  // NaN with a payload
    0x49742400u,  // 1e6
    0xc9742400u,
    0x4b189680u,  // 1e7
    0x472c4400u,  // 44100
    0x473b8000u,  // 48000
    0x42fe0000u,  // 127
    0x3f800001u,  // just above 1
    0x3f7fffffu,  // just below 1
    0x358637bdu,  // 1e-6
    0xbe800000u,  // -0.25
};

float anyFloat(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) {
    return fromBits(
        kSpecialBits[in.ConsumeIntegralInRange<size_t>(0, std::size(kSpecialBits) - 1)]);
  }
  return fromBits(in.ConsumeIntegral<uint32_t>());
}

int32_t anyIndex(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
    case 1:
      return 0;
    case 2:
    case 3:
      return 1;
    case 4:
      return in.PickValueInArray({2, -1, 3, 127, std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max()});
    default:
      return in.ConsumeIntegral<int32_t>();
  }
}

bool moderate(float v) { return std::isfinite(v) && std::fabs(v) <= kModerate; }

// Bit for bit, so that NaN samples compare equal to themselves.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

#if defined(TW_FUZZ_DIFFERENTIAL)
// The control part of the SSE state a host may leave set: flush-to-zero,
// denormals-are-zero and the rounding mode; every exception stays masked.
constexpr unsigned kDefaultCsr = 0x1F80;
constexpr unsigned kStatusFlags = 0x3F;
unsigned hostCsr(FuzzedDataProvider& in) {
  unsigned csr = kDefaultCsr;
  if (in.ConsumeBool()) csr |= 0x8000;                                       // flush-to-zero
  if (in.ConsumeBool()) csr |= 0x0040;                                       // denormals-are-zero
  csr |= static_cast<unsigned>(in.ConsumeIntegralInRange<int>(0, 3)) << 13;  // rounding
  return csr;
}

// The same sample, or both NaN: which NaN an operation on two of them keeps
// is not something the rules fix.
bool sameSample(float a, float b) { return bitsOf(a) == bitsOf(b) || (a != a && b != b); }
#endif

// One session: a fresh instance and what the host has told it so far.
class Session {
 public:
  explicit Session(FuzzedDataProvider& data) : in(data) {
    fx = tw::vst2::createEffect(&twtest::testHostCallback);
    TW_CHECK(fx != nullptr, "main returned null", 0);
    effect = static_cast<tw::vst2::LevelConvolver*>(static_cast<AudioEffect*>(fx->object));
#if defined(TW_FUZZ_DIFFERENTIAL)
    model = std::make_unique<twtest::ReferenceModel>();  // its own morph of the responses
    // One path for the session; a path the processor lacks leaves the
    // detected one.
    tw::forceFirPath(in.PickValueInArray(tw::kAllFirPaths));
#endif
    std::memcpy(&descriptor, fx, sizeof descriptor);
    params[0] = bitsOf(fx->getParameter(fx, 0));
    params[1] = bitsOf(fx->getParameter(fx, 1));
    sampleRate = effect->getSampleRate();
    programName = readProgramName();
  }

  ~Session() {
    if (fx) {
      TW_CHECK(fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f) == 1, "effClose answer", 0);
    }
  }

  void run() {
    for (int steps = 0; fx && steps < 200 && in.remaining_bytes() > 0; ++steps) {
      switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
        case 1:
        case 2:
          dispatch();
          break;
        case 3:
          setParameter();
          break;
        case 4:
          setSampleRate();
          break;
        default:
          audio();
          break;
      }
      if (fx) checkState();
    }
  }

 private:
  std::string readProgramName() {
    HostBuffer buf(tw::vst2::LevelConvolver::kProgramNameSize, kFill);
    fx->dispatcher(fx, effGetProgramName, 0, 0, buf.data(), 0.0f);
    TW_CHECK(buf.guardIntact(), "program name overran its buffer", 0);
    TW_CHECK(buf.terminated(), "program name not terminated", 0);
    return buf.text();
  }

  // What must hold after every step.
  void checkState() {
    TW_CHECK(std::memcmp(&descriptor, fx, sizeof descriptor) == 0, "descriptor changed", 0);
    for (int32_t i = 0; i < 2; ++i) {
      TW_CHECK(bitsOf(fx->getParameter(fx, i)) == params[i], "getParameter differs from stored", i);
    }
    const int32_t other = in.PickValueInArray({2, -1, 1000, std::numeric_limits<int32_t>::min()});
    TW_CHECK(fx->getParameter(fx, other) == 0.0f, "getParameter of an unknown index", other);
    TW_CHECK(bitsOf(effect->getSampleRate()) == bitsOf(sampleRate), "sample rate", 0);
    const int32_t step = effect->effectCore().currentKernelIndex();
    TW_CHECK(step >= 0 && step <= 127, "kernel step outside 0..127", step);
    const float envelope = effect->effectCore().currentEnvelope();
    TW_CHECK(envelope >= 0.0f && envelope <= 1.0f, "envelope outside 0..1", bitsOf(envelope));
  }

  void setParameter() {
    const int32_t index = anyIndex(in);
    const float value = anyFloat(in);
    fx->setParameter(fx, index, value);
    if (index == 0 || index == 1) params[index] = bitsOf(value);
    tellModel();
  }

  // The model gets what the instance holds now.
  void tellModel() {
#if defined(TW_FUZZ_DIFFERENTIAL)
    model->setSens(fromBits(params[0]));
    model->setOutVol(fromBits(params[1]));
    model->setSampleRate(sampleRate);
#endif
  }

  void setSampleRate() {
    const float rate = anyFloat(in);
    TW_CHECK(fx->dispatcher(fx, effSetSampleRate, 0, 0, nullptr, rate) == 0, "rate answer", 0);
    if (std::isfinite(rate) && rate > 0.0f) sampleRate = rate;
    tellModel();
  }

  // A random text of 0..80 bytes without NUL, terminated.
  std::unique_ptr<HostBuffer> randomText(std::string& text) {
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, 80);
    text.clear();
    for (size_t i = 0; i < length; ++i) {
      text.push_back(static_cast<char>(in.ConsumeIntegralInRange<int>(1, 255)));
    }
    auto buf = std::make_unique<HostBuffer>(text.size() + 1, kFill);
    std::memcpy(buf->data(), text.c_str(), text.size() + 1);
    return buf;
  }

  void dispatch() {
    const int32_t opcode = in.ConsumeIntegralInRange<int>(0, 19) == 0
                               ? in.ConsumeIntegral<int32_t>()
                               : in.ConsumeIntegralInRange<int32_t>(0, 80);
    const int32_t index = anyIndex(in);
    intptr_t value = in.ConsumeBool() ? in.ConsumeIntegralInRange<intptr_t>(-2, 2)
                                      : in.ConsumeIntegral<intptr_t>();
    const float opt = anyFloat(in);
    const bool nullPtr = in.ConsumeIntegralInRange<int>(0, 3) == 0;

    if (opcode == effClose) {
      TW_CHECK(fx->dispatcher(fx, effClose, index, value, nullptr, opt) == 1, "effClose answer", 0);
      fx = nullptr;
      return;
    }
    if (opcode == effSetSampleRate) {
      fx->dispatcher(fx, opcode, index, value, nullptr, opt);
      if (std::isfinite(opt) && opt > 0.0f) sampleRate = opt;
      tellModel();
      return;
    }

    if (readsText(opcode)) {
      std::string text;
      std::unique_ptr<HostBuffer> buf = randomText(text);
      const intptr_t answer =
          fx->dispatcher(fx, opcode, index, value, nullPtr ? nullptr : buf->data(), opt);
      TW_CHECK(
          buf->guardIntact() &&
              buf->matches(reinterpret_cast<const unsigned char*>(text.c_str()), text.size() + 1),
          "the effect wrote into a text it was handed", opcode);
      if (opcode == effCanDo) TW_CHECK(answer >= -1 && answer <= 1, "canDo answer", answer);
      if (opcode == effSetProgramName && !nullPtr) {
        programName = text.substr(0, tw::vst2::LevelConvolver::kProgramNameSize - 1);
        TW_CHECK(readProgramName() == programName, "program name round trip", text.size());
      }
      return;
    }

    if (const size_t capacity = textCapacity(opcode)) {
      HostBuffer buf(capacity, kFill);
      const intptr_t answer =
          fx->dispatcher(fx, opcode, index, value, nullPtr ? nullptr : buf.data(), opt);
      if (nullPtr) return;
      TW_CHECK(buf.guardIntact(), "text answer overran the host's buffer", opcode);
      const bool paramText =
          opcode == effGetParamLabel || opcode == effGetParamDisplay || opcode == effGetParamName;
      if (paramText) {
        TW_CHECK(answer == 0, "parameter text answer", opcode);
        if (index == 0 || index == 1) {
          TW_CHECK(buf.terminated(), "parameter text longer than 8 characters", opcode);
          TW_CHECK(!buf.text().empty(), "empty parameter text", opcode);
        } else {
          TW_CHECK(buf.untouched(), "text written for an unknown parameter", index);
        }
      } else if (opcode == effGetProgramNameIndexed && index != 0) {
        TW_CHECK(answer == 0 && buf.untouched(), "name of a program that does not exist", index);
      } else {
        TW_CHECK(buf.terminated(), "text answer not terminated", opcode);
        if (opcode == effGetProgramName || opcode == effGetProgramNameIndexed) {
          TW_CHECK(buf.text() == programName, "program name", opcode);
        }
      }
      return;
    }

    // Everything else: a zeroed block where a host passes a structure (or
    // an empty event list), which none of our answers writes to.
    HostBuffer block(kStructBytes, 0);
    HostBuffer valueBlock(kStructBytes, 0);
    if (opcode == kSetSpeakerArrangement || opcode == kGetSpeakerArrangement) {
      value = nullPtr ? 0 : reinterpret_cast<intptr_t>(valueBlock.data());
    } else if (opcode == effSetChunk) {
      value = in.ConsumeIntegralInRange<intptr_t>(0, kStructBytes);
    }
    const intptr_t answer =
        fx->dispatcher(fx, opcode, index, value, nullPtr ? nullptr : block.data(), opt);
    TW_CHECK(block.untouched() && valueBlock.untouched(), "the effect wrote through a pointer",
             opcode);
    if (opcode == effGetProgram) TW_CHECK(answer == 0, "program index", answer);
  }

  // Fills n frames of both channels; flags[i] tells whether frame i is moderate.
  void fillSamples(float* left, float* right, int32_t n, std::vector<bool>& flags) {
    const int mode = in.ConsumeIntegralInRange<int>(0, 7);
    twtest::Rng rng(in.ConsumeIntegral<uint64_t>());
    for (int32_t i = 0; i < n; ++i) {
      float l = 0.0f;
      float r = 0.0f;
      switch (mode) {
        case 0:  // silence
          break;
        case 1:  // ordinary audio
          l = static_cast<float>(rng.uniform(-1.0, 1.0));
          r = static_cast<float>(rng.uniform(-1.0, 1.0));
          break;
        case 2:  // full scale and beyond
          l = rng.chance(0.3) ? (rng.chance(0.5) ? 1.0f : -1.0f)
                              : static_cast<float>(rng.uniform(-2.0, 2.0));
          r = rng.chance(0.5) ? l : static_cast<float>(rng.uniform(-2.0, 2.0));
          break;
        case 3:  // large but moderate magnitudes
          l = static_cast<float>(rng.logUniform(1e-3, kModerate) * (rng.chance(0.5) ? 1 : -1));
          r = static_cast<float>(rng.logUniform(1e-3, kModerate));
          break;
        case 4:  // any bit pattern
          l = fromBits(static_cast<uint32_t>(rng.next()));
          r = fromBits(static_cast<uint32_t>(rng.next()));
          break;
        case 5:  // ordinary audio with a few special values
          l = static_cast<float>(rng.uniform(-1.0, 1.0));
          r = rng.chance(0.02)
                  ? fromBits(kSpecialBits[rng.below(static_cast<int32_t>(std::size(kSpecialBits)))])
                  : static_cast<float>(rng.uniform(-1.0, 1.0));
          break;
        case 6:  // near the follower's floor, subnormals included
          l = static_cast<float>(rng.logUniform(1e-44, 1e-5));
          r = rng.chance(0.5) ? -l : 0.0f;
          break;
        default:  // straight from the fuzzer's bytes
          l = in.remaining_bytes() >= 4 ? fromBits(in.ConsumeIntegral<uint32_t>()) : 0.0f;
          r = in.remaining_bytes() >= 4 ? fromBits(in.ConsumeIntegral<uint32_t>()) : 0.0f;
          break;
      }
      left[i] = l;
      right[i] = r;
      flags[i] = moderate(l) && moderate(r);
    }
  }

  int32_t frameCount() {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
        return 0;
      case 1:
        return in.PickValueInArray(
            {-1, -100, std::numeric_limits<int32_t>::min(),
             in.ConsumeIntegralInRange<int32_t>(std::numeric_limits<int32_t>::min(), -1)});
      case 2:
        return in.ConsumeIntegralInRange<int32_t>(1000, kMaxFrames);
      case 3:
      case 4:
        return in.ConsumeIntegralInRange<int32_t>(65, 1000);
      default:
        return in.ConsumeIntegralInRange<int32_t>(1, 64);
    }
  }

  // What one audio call over frames frames published.
  void checkLive(uint32_t before, const std::vector<float>* inputs, float* const* outputs,
                 int32_t frames) {
    const tw::LiveSnapshot live = effect->effectCore().live();
    TW_CHECK(live.sequence == before + 1, "an audio call publishes once", live.sequence);
    TW_CHECK(live.stepEnd == effect->effectCore().currentKernelIndex(), "published last step",
             live.stepEnd);
    TW_CHECK(live.stepLow <= live.stepEnd && live.stepEnd <= live.stepHigh && live.stepLow >= 0 &&
                 live.stepHigh <= 127,
             "published step range", live.stepLow);
    TW_CHECK(bitsOf(live.envelopeDb) ==
                 bitsOf(tw::envelopeDecibels(effect->effectCore().currentEnvelope())),
             "published envelope", bitsOf(live.envelopeDb));
    float inPeak = 0.0f, outPeak = 0.0f;
    for (int c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < frames; ++i) {
        const float x = std::fabs(inputs[c][i]);
        const float y = std::fabs(outputs[c][i]);
        if (x > inPeak) inPeak = x;
        if (y > outPeak) outPeak = y;
      }
    }
    TW_CHECK(bitsOf(live.inputPeak) == bitsOf(inPeak), "published input peak", bitsOf(inPeak));
    TW_CHECK(bitsOf(live.outputPeak) == bitsOf(outPeak), "published output peak", bitsOf(outPeak));
  }

  void audio() {
    const bool accumulate = in.ConsumeBool();
    const bool inPlace = in.ConsumeIntegralInRange<int>(0, 4) == 0;
    const bool frameByFrame = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const int32_t frames = frameCount();
    const int32_t n = frames > 0 ? frames : 16;  // samples in each buffer

    // Four buffers of n samples, each followed by guard values.
    std::vector<float> buffers[4];
    for (std::vector<float>& b : buffers) b.assign(n + kGuardFloats, fromBits(kGuardBits));
    std::vector<bool> inputModerate(n), outputModerate(n, true);
    fillSamples(buffers[0].data(), buffers[1].data(), n, inputModerate);
    if (accumulate && !inPlace) {
      fillSamples(buffers[2].data(), buffers[3].data(), n, outputModerate);
    } else if (!inPlace) {
      for (int c = 2; c < 4; ++c) std::fill_n(buffers[c].data(), n, fromBits(0x7fc0beefu));
    }
    const std::vector<float> inputsBefore[2] = {buffers[0], buffers[1]};
    const std::vector<float> outputsBefore[2] = {buffers[2], buffers[3]};
    float* ins[2] = {buffers[0].data(), buffers[1].data()};
    float* outs[2] = {inPlace ? ins[0] : buffers[2].data(), inPlace ? ins[1] : buffers[3].data()};
    const ProcessProc plainRoutine = accumulate ? fx->process : fx->processReplacing;
#if defined(TW_FUZZ_DIFFERENTIAL)
    // The host's floating-point state around every call; the call must
    // give it back as it found it.
    const unsigned csr = hostCsr(in);
    const auto routine = [&](AEffect* e, float** i, float** o, int32_t f) {
      _mm_setcsr(csr);
      plainRoutine(e, i, o, f);
      const unsigned after = _mm_getcsr();
      _mm_setcsr(kDefaultCsr);
      TW_CHECK((after & ~kStatusFlags) == csr, "the audio call changed the host's state", after);
    };
#else
    const ProcessProc routine = plainRoutine;
#endif

    const uint32_t published = effect->effectCore().live().sequence;
    if (frames <= 0) {
      const float envelope = effect->effectCore().currentEnvelope();
      const int32_t step = effect->effectCore().currentKernelIndex();
      routine(fx, ins, outs, frames);
      TW_CHECK(effect->effectCore().live().sequence == published, "an empty audio call published",
               frames);
      for (int c = 0; c < 2; ++c) {
        TW_CHECK(
            sameBits(buffers[c], inputsBefore[c]) && sameBits(buffers[c + 2], outputsBefore[c]),
            "an empty audio call wrote", frames);
      }
      TW_CHECK(bitsOf(envelope) == bitsOf(effect->effectCore().currentEnvelope()) &&
                   step == effect->effectCore().currentKernelIndex(),
               "an empty audio call changed the state", frames);
      return;
    }

    // With moderate input in the window, the output must be finite.
    const bool gainModerate = moderate(fromBits(params[1]));
    std::vector<bool> mustBeFinite(n);
    for (int32_t i = 0; i < n; ++i) {
      cleanFrames = inputModerate[i] ? cleanFrames + 1 : 0;
      mustBeFinite[i] = cleanFrames >= 100 && gainModerate && (outputModerate[i] || !accumulate);
      if (accumulate && inPlace) mustBeFinite[i] = mustBeFinite[i] && inputModerate[i];
    }

    if (frameByFrame && frames <= 1024) {
      for (int32_t i = 0; i < frames; ++i) {
        float* in1[2] = {ins[0] + i, ins[1] + i};
        float* out1[2] = {outs[0] + i, outs[1] + i};
        routine(fx, in1, out1, 1);
        const int32_t step = effect->effectCore().currentKernelIndex();
        TW_CHECK(step >= 0 && step <= 127, "kernel step outside 0..127", step);
      }
      TW_CHECK(effect->effectCore().live().sequence == published + static_cast<uint32_t>(frames),
               "each audio call publishes once", frames);
    } else {
      routine(fx, ins, outs, frames);
      checkLive(published, inputsBefore, outs, frames);
    }

    for (int c = 0; c < 4; ++c) {
      for (int32_t i = n; i < n + kGuardFloats; ++i) {
        TW_CHECK(bitsOf(buffers[c][i]) == kGuardBits, "audio written past the buffer", c);
      }
    }
    if (!inPlace) {
      TW_CHECK(sameBits(buffers[0], inputsBefore[0]) && sameBits(buffers[1], inputsBefore[1]),
               "the audio routine wrote into its inputs", 0);
    }
#if defined(TW_FUZZ_DIFFERENTIAL)
    // The same call through the model, on copies of what the buffers held.
    std::vector<float> modelIn[2] = {inputsBefore[0], inputsBefore[1]};
    std::vector<float> modelOut[2] = {inPlace ? inputsBefore[0] : outputsBefore[0],
                                      inPlace ? inputsBefore[1] : outputsBefore[1]};
    float* modelOuts[2] = {modelOut[0].data(), modelOut[1].data()};
    const float* modelIns[2] = {inPlace ? modelOuts[0] : modelIn[0].data(),
                                inPlace ? modelOuts[1] : modelIn[1].data()};
    model->process(modelIns[0], modelIns[1], modelOuts[0], modelOuts[1], frames, accumulate);
    for (int c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < frames; ++i) {
        TW_CHECK(sameSample(outs[c][i], modelOut[c][i]), "output differs from the model", i);
      }
    }
#endif
    for (int32_t i = 0; i < n; ++i) {
      if (mustBeFinite[i]) {
        TW_CHECK(std::isfinite(outs[0][i]) && std::isfinite(outs[1][i]),
                 "non-finite output from moderate input", i);
      }
    }
  }

  FuzzedDataProvider& in;
#if defined(TW_FUZZ_DIFFERENTIAL)
  std::unique_ptr<twtest::ReferenceModel> model;
#endif
  AEffect* fx = nullptr;
  tw::vst2::LevelConvolver* effect = nullptr;
  AEffect descriptor;
  uint32_t params[2];
  float sampleRate = 0.0f;
  std::string programName;
  // Moderate frames in a row up to the last one processed; the history of
  // a fresh instance holds zeros.
  int64_t cleanFrames = 100;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Session session(in);
  session.run();
  return 0;
}
