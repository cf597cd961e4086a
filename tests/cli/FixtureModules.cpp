// Small plug-in modules for the command-line host's tests, built from this
// one file:
//   TW_FIXTURE_GAIN      a working effect whose output is easy to predict
//                        and depends on both channels and on the previous
//                        frame, so routing and block joins show in it. In
//                        its second block it sends the host the signal
//                        numbered in TW_FIXTURE_RAISE, as a user or the
//                        system would in mid-render, and cuts the file named
//                        in TW_FIXTURE_TRUNCATE to 64 bytes, as if another
//                        program shortened the input while it was read
//   TW_FIXTURE_EIGHT_OUT the same effect announcing 2 inputs and 8 outputs
//   TW_FIXTURE_NO_PARAMS the same effect with no parameters and null
//                        parameter functions
//   TW_FIXTURE_NO_DISPATCHER the same effect with a null dispatcher
//   In every working kind the audio routine first prints a line on standard
//   output when TW_FIXTURE_PRINT is set, as a chatty plug-in does, and with
//   TW_FIXTURE_NAN_PARAMS set every parameter reads back NaN and has no
//   display text.
//   TW_FIXTURE_NULL      entry points that return no effect
//   TW_FIXTURE_NO_ENTRY  no entry point at all
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vst2/Abi.h"

#define TW_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(TW_FIXTURE_GAIN) || defined(TW_FIXTURE_EIGHT_OUT) || defined(TW_FIXTURE_NO_PARAMS) || \
    defined(TW_FIXTURE_NO_DISPATCHER)

namespace {

struct Fixture {
  tw::vst2::AEffect effect;
  float params[2] = {0.25f, 0.5f};  // cross-feed, gain / 4
  float previousL = 0.0f;
  float previousR = 0.0f;
  int blocks = 0;
};

Fixture* self(tw::vst2::AEffect* e) { return static_cast<Fixture*>(e->object); }

intptr_t dispatcher(tw::vst2::AEffect* e, int32_t opcode, int32_t index, intptr_t, void* ptr,
                    float) {
  const char* const kNames[] = {"Cross", "Gain"};
  switch (opcode) {
    case tw::vst2::effClose:
      delete self(e);
      return 1;
    case tw::vst2::effGetParamName:
    case tw::vst2::effGetParamLabel:
    case tw::vst2::effGetParamDisplay:
      if (index >= 0 && index < 2) {
        const bool blank =
            opcode == tw::vst2::effGetParamDisplay && std::getenv("TW_FIXTURE_NAN_PARAMS");
        std::strcpy(static_cast<char*>(ptr), blank ? "" : kNames[index]);
      }
      return 0;
    default:
      return 0;
  }
}

void setParameter(tw::vst2::AEffect* e, int32_t index, float value) {
  if (index >= 0 && index < 2) self(e)->params[index] = value;
}

float getParameter(tw::vst2::AEffect* e, int32_t index) {
  if (std::getenv("TW_FIXTURE_NAN_PARAMS")) return NAN;
  return index >= 0 && index < 2 ? self(e)->params[index] : 0.0f;
}

// out L = 4 gain (in L + cross x previous in R), out R = 4 gain (in R - cross x previous in L)
void processReplacing(tw::vst2::AEffect* e, float** in, float** out, int32_t frames) {
  Fixture* f = self(e);
  if (f->blocks == 0 && std::getenv("TW_FIXTURE_PRINT")) {
    std::printf("fixture: processing\n");
    std::fflush(stdout);
  }
  if (++f->blocks == 2) {
    if (const char* path = std::getenv("TW_FIXTURE_TRUNCATE")) {
      if (::truncate(path, 64) != 0) std::abort();
    }
    if (const char* signal = std::getenv("TW_FIXTURE_RAISE")) std::raise(std::atoi(signal));
    if (const char* status = std::getenv("TW_FIXTURE_EXIT")) std::exit(std::atoi(status));
  }
  const float gain = 4.0f * f->params[1];
  for (int32_t i = 0; i < frames; ++i) {
    const float l = in[0][i], r = in[1][i];
    out[0][i] = gain * (l + f->params[0] * f->previousR);
    out[1][i] = gain * (r - f->params[0] * f->previousL);
    f->previousL = l;
    f->previousR = r;
  }
}

tw::vst2::AEffect* create(tw::vst2::HostCallback host) {
  if (!host || host(nullptr, tw::vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
    return nullptr;
#if defined(TW_FIXTURE_NO_DISPATCHER)
  static Fixture instance;  // never closed: no dispatcher to close it with
  Fixture* f = &instance;
#else
  auto* f = new Fixture();
#endif
  std::memset(&f->effect, 0, sizeof f->effect);
  f->effect.magic = tw::vst2::kEffectMagic;
  f->effect.dispatcher = &dispatcher;
  f->effect.setParameter = &setParameter;
  f->effect.getParameter = &getParameter;
  f->effect.processReplacing = &processReplacing;
  f->effect.numPrograms = 1;
  f->effect.numParams = 2;
#if defined(TW_FIXTURE_NO_PARAMS)
  f->effect.numParams = 0;
  f->effect.setParameter = nullptr;
  f->effect.getParameter = nullptr;
#elif defined(TW_FIXTURE_NO_DISPATCHER)
  f->effect.dispatcher = nullptr;
#endif
  f->effect.numInputs = 2;
#if defined(TW_FIXTURE_EIGHT_OUT)
  f->effect.numOutputs = 8;
#else
  f->effect.numOutputs = 2;
#endif
  f->effect.flags = tw::vst2::effFlagsCanReplacing | tw::vst2::effFlagsCanMono;
  f->effect.ioRatio = 1.0f;
  f->effect.object = f;
  f->effect.uniqueID = tw::vst2::fourCC('t', 'G', 'a', 'n');
  return &f->effect;
}

}  // namespace

TW_EXPORT tw::vst2::AEffect* VSTPluginMain(tw::vst2::HostCallback host) { return create(host); }

#elif defined(TW_FIXTURE_NULL)

TW_EXPORT tw::vst2::AEffect* VSTPluginMain(tw::vst2::HostCallback) { return nullptr; }
TW_EXPORT tw::vst2::AEffect* fixtureMain(tw::vst2::HostCallback) __asm__("main");
TW_EXPORT tw::vst2::AEffect* fixtureMain(tw::vst2::HostCallback) { return nullptr; }

#elif defined(TW_FIXTURE_NO_ENTRY)

TW_EXPORT int fixtureSomethingElse() { return 42; }

#endif
