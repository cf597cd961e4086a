// What real hosts do to a plug-in, replayed through the descriptor: the call
// orders their scanners use, a small version answer, a second instance that
// is never opened, host data in the reserved fields, the capability texts
// they ask about, and suspend/resume around audio. Audio is compared bit for
// bit with an instance driven the plain way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/TestHost.h"

using namespace twtest;
using namespace tw::vst2;

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kFrames = 6000;
constexpr int32_t kBlock = 500;

// A stereo test signal that sweeps the level follower through its range: a
// tone on each channel under an amplitude that rises from silence to full
// scale, with a loud burst and a quiet stretch at the end.
struct Signal {
  std::vector<float> left, right;
  Signal() : left(kFrames), right(kFrames) {
    for (int32_t i = 0; i < kFrames; ++i) {
      const double t = static_cast<double>(i) / kFrames;
      const double amplitude = t < 0.6 ? t / 0.6 : (t < 0.8 ? 1.0 : 0.05);
      left[i] = static_cast<float>(amplitude * std::sin(0.031 * i));
      right[i] = static_cast<float>(0.7 * amplitude * std::sin(0.113 * i + 1.0));
    }
  }
};

const Signal& signal() {
  static const Signal s;
  return s;
}

using HostStep = void (*)(Instance&);

// Feeds the test signal through processReplacing in blocks, with an
// optional host step between blocks. "Sens" is set to 0 first, so that the
// envelope's whole range shows in the kernel steps. The output buffers start
// out filled with fill, so a routine that writes nothing cannot match
// another run.
std::vector<float> render(Instance& fx, float fill, HostStep betweenBlocks = nullptr) {
  fx->setParameter(fx.get(), 0, 0.0f);
  std::vector<float> inL = signal().left, inR = signal().right;
  std::vector<float> outL(kFrames, fill), outR(kFrames, fill);
  for (int32_t start = 0; start < kFrames; start += kBlock) {
    if (start > 0 && betweenBlocks) betweenBlocks(fx);
    float* in[2] = {inL.data() + start, inR.data() + start};
    float* out[2] = {outL.data() + start, outR.data() + start};
    fx->processReplacing(fx.get(), in, out, kBlock);
  }
  outL.insert(outL.end(), outR.begin(), outR.end());
  return outL;
}

// The plain way: open, rate and block size, resume once.
void plainStart(Instance& fx) {
  fx.dispatch(effOpen);
  fx.dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
  fx.dispatch(effSetBlockSize, 0, kBlock);
  fx.dispatch(effMainsChanged, 0, 1);
}

std::vector<float> plainOutput() {
  Instance fx;
  plainStart(fx);
  return render(fx, 1234.5f);
}

// Index of the first sample whose bits differ, or -1.
int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace

// The fixture itself must be able to tell runs apart: the output depends on
// the sample rate, and it is not just the input or silence.
TEST(HostExpectations, TestSignalShowsTheSampleRate) {
  const std::vector<float> plain = plainOutput();
  Instance fx;
  fx.dispatch(effSetSampleRate, 0, 0, nullptr, 2.0f * kRate);
  fx.dispatch(effMainsChanged, 0, 1);
  EXPECT_NE(firstDifference(plain, render(fx, 1234.5f)), -1);
  std::vector<float> input = signal().left;
  input.insert(input.end(), signal().right.begin(), signal().right.end());
  EXPECT_NE(firstDifference(plain, input), -1);
  EXPECT_NE(firstDifference(plain, std::vector<float>(plain.size(), 0.0f)), -1);
}

TEST(HostExpectations, HostCallOrdersLeaveTheAudioUnchanged) {
  struct Case {
    const char* what;
    HostStep start;
    HostStep betweenBlocks;
  } cases[] = {
      {"suspend before any resume, then mains toggled four times",
       [](Instance& fx) {
         fx.dispatch(effOpen);
         fx.dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
         fx.dispatch(effSetBlockSize, 0, kBlock);
         fx.dispatch(effMainsChanged, 0, 0);
         for (int i = 0; i < 4; ++i) {
           fx.dispatch(effMainsChanged, 0, 1);
           fx.dispatch(effMainsChanged, 0, 0);
         }
         fx.dispatch(effMainsChanged, 0, 1);
       },
       nullptr},
      {"never opened",
       [](Instance& fx) {
         fx.dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
         fx.dispatch(effSetBlockSize, 0, kBlock);
         fx.dispatch(effMainsChanged, 0, 1);
       },
       nullptr},
      {"host data in the reserved fields",
       [](Instance& fx) {
         fx->resvd1 = static_cast<intptr_t>(0x5a5a5a5a);
         fx->resvd2 = -1;
         fx->user = &fx;
         plainStart(fx);
       },
       nullptr},
      {"suspended, given another block size and resumed between blocks", plainStart,
       [](Instance& fx) {
         fx.dispatch(effMainsChanged, 0, 0);
         fx.dispatch(effSetBlockSize, 0, 64);
         fx.dispatch(effMainsChanged, 0, 1);
       }},
      {"another rate first, the final rate set while suspended",
       [](Instance& fx) {
         fx.dispatch(effOpen);
         fx.dispatch(effSetSampleRate, 0, 0, nullptr, 2.0f * kRate);
         fx.dispatch(effSetBlockSize, 0, 4096);
         fx.dispatch(effMainsChanged, 0, 1);
         fx.dispatch(effMainsChanged, 0, 0);
         fx.dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
         fx.dispatch(effSetBlockSize, 0, kBlock);
         fx.dispatch(effMainsChanged, 0, 1);
       },
       nullptr},
  };
  const std::vector<float> plain = plainOutput();
  for (const Case& c : cases) {
    Instance fx;
    ASSERT_TRUE(fx);
    c.start(fx);
    EXPECT_EQ(firstDifference(render(fx, -777.0f, c.betweenBlocks), plain), -1) << c.what;
  }
}

// One scanner answers the version query with 2, opens and closes a first
// instance, then calls main again and leaves that second instance without
// effOpen or effClose. Small answers must get the same plug-in as a 2.4 host.
TEST(HostExpectations, SmallVersionAnswerAndAnUnopenedSecondInstance) {
  const std::vector<float> plain = plainOutput();
  for (intptr_t answer : {intptr_t{1}, intptr_t{2}}) {
    VersionAnswer small(answer);
    Instance first;
    ASSERT_TRUE(first) << "version answer " << answer;
    EXPECT_EQ(first.dispatch(effGetPlugCategory), kPlugCategEffect);
    first.dispatch(effOpen);
    char name[64] = {};
    EXPECT_EQ(first.dispatch(effGetEffectName, 0, 0, name), 1);
    EXPECT_STREQ(name, "Tarnwhistle");
    EXPECT_EQ(first->flags, 24);
    EXPECT_EQ(first.dispatch(effGetVstVersion), 2400);
    EXPECT_EQ(first.close(), 1);

    Instance second;  // dropped by the scanner; closed here at the end
    ASSERT_TRUE(second);
    EXPECT_EQ(second.dispatch(effGetPlugCategory), kPlugCategEffect);
    EXPECT_EQ(second->numInputs, 2);
    EXPECT_EQ(second->numOutputs, 2);
    second.dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
    second.dispatch(effMainsChanged, 0, 1);
    EXPECT_EQ(firstDifference(render(second, -777.0f), plain), -1) << "version answer " << answer;
  }
}

// The capability texts the hosts' scanners ask that are not answered
// elsewhere in these tests, and near misses of the two we do answer.
TEST(HostExpectations, CanDoAnswersForScannerTexts) {
  Instance fx;
  struct CanDo {
    const char* text;
    intptr_t answer;
  } cans[] = {{"receiveVstMidiEvents", 0}, {"sendVstEvents", 0},        {"sendVstMidiEvents", 0},
              {"sendVstTimeInfo", 0},      {"receiveVstTimeInfo", 0},   {"mixDryWet", 0},
              {"midiProgramNames", 0},     {"plugAsChannelInsertX", 0}, {"plugAs", 0},
              {"PlugAsSend", 0},           {"plugAsSend ", 0}};
  for (const CanDo& c : cans) {
    EXPECT_EQ(fx.dispatch(effCanDo, 0, 0, const_cast<char*>(c.text)), c.answer) << c.text;
  }
}
