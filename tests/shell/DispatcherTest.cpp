// The dispatcher as a host drives it: the answers of the routed opcodes, the
// program index rules, program name round trips and the close request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TarnwhistleVersion.h"
#include "tests/support/TestHost.h"

using namespace twtest;
using namespace tw::vst2;

// Sends requests through the dispatcher of real instances and checks both the returned number and
// what was written to the caller's buffer. Each test makes its own Instance, so names, rates and
// programs set in one do not carry over to another. Within a test the requests share that
// instance, and several tests finish by reading the name or a parameter to show that the earlier
// requests left it alone.
TEST(Dispatcher, RoutedRequestsAnswerZero) {
  Instance fx;
  ASSERT_TRUE(fx);
  char text[64] = {};
  struct Case {
    int32_t opcode;
    intptr_t value;
    void* ptr;
    float opt;
  } cases[] = {
      {effSetProgram, 0, nullptr, 0},
      {effSetProgramName, 0, text, 0},
      {effGetProgramName, 0, text, 0},
      {effGetParamLabel, 0, text, 0},
      {effGetParamDisplay, 0, text, 0},
      {effGetParamName, 0, text, 0},
      {effSetSampleRate, 0, nullptr, 48000},
      {effSetBlockSize, 256, nullptr, 0},
      {effMainsChanged, 1, nullptr, 0},
      {effMainsChanged, 0, nullptr, 0},
      {effOpen, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    // The get requests may overwrite the shared buffer, so it is refilled before each case;
    // effSetProgramName then always reads a valid string.
    std::strcpy(text, "Tarnwhistle");
    EXPECT_EQ(fx.dispatch(c.opcode, 0, c.value, c.ptr, c.opt), 0) << "opcode " << c.opcode;
  }
}

TEST(Dispatcher, BaseAnswersForParameterRequests) {
  Instance fx;
  // 0 and 1 are the real parameters, 2 and -1 lie outside them; the answers do not depend on the
  // index.
  for (int32_t index : {0, 1, 2, -1}) {
    EXPECT_EQ(fx.dispatch(effCanBeAutomated, index), 1);
    EXPECT_EQ(fx.dispatch(effString2Parameter, index, 0, nullptr), 0);
    EXPECT_EQ(fx.dispatch(effGetParameterProperties, index), 0);
  }
}

TEST(Dispatcher, IdentityAndCapabilityAnswers) {
  Instance fx;
  EXPECT_EQ(fx.text(effGetEffectName), "Tarnwhistle");
  EXPECT_EQ(fx.text(effGetProductString), "Tarnwhistle");
  EXPECT_EQ(fx.text(effGetVendorString), "Tarnwhistle Audio");
  char name[64] = {};
  // The text checks above do not look at the returned number, so it is checked separately here.
  EXPECT_EQ(fx.dispatch(effGetEffectName, 0, 0, name), 1);
  EXPECT_EQ(fx.dispatch(effGetPlugCategory), 1);
  EXPECT_EQ(fx.dispatch(effGetVstVersion), 2400);
  EXPECT_EQ(fx.dispatch(effGetVendorVersion), TW_VENDOR_VERSION);
  struct CanDo {
    const char* text;
    intptr_t answer;
  } cans[] = {
      {"plugAsChannelInsert", 1}, {"plugAsSend", 1},       {"bypass", 0},  {"receiveVstEvents", 0},
      {"receiveVstMidiEvent", 0}, {"sendVstMidiEvent", 0}, {"offline", 0}, {"", 0}};
  for (const CanDo& c : cans) {
    EXPECT_EQ(fx.dispatch(effCanDo, 0, 0, const_cast<char*>(c.text)), c.answer) << c.text;
  }
}

TEST(Dispatcher, TextRequestsWithNullPointerDoNothing) {
  Instance fx;
  for (int32_t opcode : {effSetProgramName, effGetProgramName, effGetParamLabel, effGetParamDisplay,
                         effGetParamName, effGetEffectName, effGetVendorString, effGetProductString,
                         effCanDo, effGetProgramNameIndexed}) {
    EXPECT_EQ(fx.dispatch(opcode, 0, 0, nullptr), 0) << "opcode " << opcode;
  }
  // A null effSetProgramName must leave the name as it was, not clear it.
  EXPECT_EQ(fx.programName(), "Tarnwhistle");
}

TEST(Dispatcher, ProgramIndexStaysZero) {
  Instance fx;
  // The plug-in has a single program, so any other index is ignored, including negative and very
  // large ones. The request still answers 0 either way.
  for (intptr_t value :
       {intptr_t{1}, intptr_t{2}, intptr_t{127}, intptr_t{0x7fffffff}, intptr_t{-1}, intptr_t{0}}) {
    EXPECT_EQ(fx.dispatch(effSetProgram, 0, value), 0);
    EXPECT_EQ(fx.dispatch(effGetProgram), 0) << "after effSetProgram " << value;
  }
  EXPECT_EQ(fx.programName(), "Tarnwhistle");
  EXPECT_EQ(fx->getParameter(fx.get(), 0), 0.5f);
}

TEST(Dispatcher, ProgramNameRoundTrips) {
  Instance fx;
  // The names run from empty up to 31 characters, the longest that is kept whole.
  const std::string names[] = {"", "A", "Warm room", std::string(24, 'x'),
                               "0123456789012345678901234567890"};  // 31 characters
  for (const std::string& name : names) {
    char in[64];
    std::strcpy(in, name.c_str());
    fx.dispatch(effSetProgramName, 0, 0, in);
    EXPECT_EQ(fx.programName(), name);
    char indexed[64] = {};
    EXPECT_EQ(fx.dispatch(effGetProgramNameIndexed, 0, 0, indexed), 1);
    EXPECT_EQ(std::string(indexed), name);
  }
  // Index 1 is past the only program: the answer is 0 and the caller's buffer is not written at
  // all.
  char other[64] = "untouched";
  EXPECT_EQ(fx.dispatch(effGetProgramNameIndexed, 1, 0, other), 0);
  EXPECT_STREQ(other, "untouched");
}

TEST(Dispatcher, LongProgramNamesAreCutTo31Characters) {
  Instance fx;
  std::string longName(200, 'n');
  // Index 31 is the 32nd character, the first that has to be dropped. Keeping one too many would
  // bring the X into the result.
  longName[31] = 'X';
  fx.dispatch(effSetProgramName, 0, 0, longName.data());
  // The host's buffer is filled with a marker so an overrun would show.
  char out[64];
  std::memset(out, '#', sizeof out);
  fx.dispatch(effGetProgramName, 0, 0, out);
  EXPECT_EQ(std::strlen(out), 31u);
  EXPECT_EQ(std::string(out), std::string(31, 'n'));
  // The 31 characters fill out[0] to out[30] and the terminator takes out[31], so out[32] is the
  // first byte that must stay untouched.
  EXPECT_EQ(out[32], '#');
}

TEST(Dispatcher, InitialProgramNameFitsTwelveBytes) {
  Instance fx;
  char out[64];
  std::memset(out, '#', sizeof out);
  fx.dispatch(effGetProgramName, 0, 0, out);
  EXPECT_STREQ(out, "Tarnwhistle");
  // Eleven characters and the terminator end at out[11]. Padding the rest of a longer field with
  // zeros would destroy the marker here.
  EXPECT_EQ(out[12], '#');
}

TEST(Dispatcher, SuspendResumeAndRatesKeepTheInstance) {
  Instance fx;
  fx.dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f);
  fx.dispatch(effSetBlockSize, 0, 64);
  // Repeated resume and suspend must not reset the name or the parameters.
  for (int i = 0; i < 4; ++i) {
    fx.dispatch(effMainsChanged, 0, 1);
    fx.dispatch(effMainsChanged, 0, 0);
  }
  EXPECT_EQ(fx.programName(), "Tarnwhistle");
  EXPECT_EQ(fx->getParameter(fx.get(), 1), 0.9f);
}

TEST(Dispatcher, CloseAnswersOne) {
  Instance fx;
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx.close(), 1);  // the instance and its buffers are gone; leak checks see it
}

TEST(Dispatcher, UnknownOpcodesAnswerZero) {
  Instance fx;
  char text[256] = {};
  // The list includes a negative opcode and one far above the rest, so numbers outside the usual
  // range must be answered too.
  for (int32_t opcode : {13, 14, 15, 19, 23, 24, 33, 34, 44, 71, 72, 77, 80, 1000, -5}) {
    EXPECT_EQ(fx.dispatch(opcode, 0, 0, text), 0) << "opcode " << opcode;
  }
}

// The tail is what an impulse shows: the output of the last frames it
// covers still moves, and after it the output is silent.
TEST(Dispatcher, TailSizeIsWhatAnImpulseStillSounds) {
  Instance fx;
  ASSERT_TRUE(fx);
  const intptr_t tail = fx.dispatch(tw::vst2::effGetTailSize);
  EXPECT_EQ(tail, 99);
  std::vector<float> left(400, 0.0f), right(400, 0.0f), outL(400), outR(400);
  left[10] = right[10] = 1.0f;
  float* in[2] = {left.data(), right.data()};
  float* out[2] = {outL.data(), outR.data()};
  fx->processReplacing(fx.get(), in, out, 400);
  size_t last = 0;
  for (size_t i = 0; i < outL.size(); ++i) {
    // Ends as the last frame where either channel is not exactly zero.
    if (outL[i] != 0.0f || outR[i] != 0.0f) last = i;
  }
  // With the impulse at frame 10 and a tail of 99, the last sounding frame must be 109. Stopping
  // earlier or ringing longer both fail, and the 400-frame buffer leaves 290 frames after it to
  // show the silence.
  EXPECT_EQ(last, static_cast<size_t>(10 + tail));
}
