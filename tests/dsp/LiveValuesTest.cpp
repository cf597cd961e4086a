// What the core publishes about each audio call (core/LiveValues.h): the
// envelope and steps the reference model reaches frame by frame, the peaks
// of the samples the call read and wrote; one publication per call with
// frames, one for a host call held together; and the bypassed call, which
// hands the inputs on bit for bit while the effect's history keeps running.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "core/LiveValues.h"
#include "core/Meters.h"
#include "tests/support/Bits.h"
#include "tests/support/CoreRun.h"
#include "tests/support/ReferenceModel.h"
#include "tests/support/Signals.h"

namespace twtest {
namespace {

// The snapshot a call over frames [from, to) of in must publish, from the
// reference model run frame by frame and the samples themselves.
struct Expected {
  float envelopeDb;
  int32_t stepLow, stepHigh, stepEnd;
  float inputPeak, outputPeak;
};

float magnitudeIgnoringNaN(float peak, float x) {
  return std::isnan(x) ? peak : std::max(peak, std::fabs(x));
}

float decibelsOf(float envelope) {
  if (envelope <= 0.0f) return -120.0f;
  return std::max(-120.0f, static_cast<float>(20.0 * std::log10(static_cast<double>(envelope))));
}

Expected followModel(ReferenceModel& model, const Stereo& in, const Output& out, int32_t from,
                     int32_t to, bool accumulate) {
  Expected e{0.0f, 127, 0, 0, 0.0f, 0.0f};
  std::vector<float> scratchL(1), scratchR(1);
  for (int32_t i = from; i < to; ++i) {
    model.process(&in.left[i], &in.right[i], scratchL.data(), scratchR.data(), 1, accumulate);
    e.stepLow = std::min(e.stepLow, model.kernelIndex());
    e.stepHigh = std::max(e.stepHigh, model.kernelIndex());
    e.inputPeak = magnitudeIgnoringNaN(magnitudeIgnoringNaN(e.inputPeak, in.left[i]), in.right[i]);
    e.outputPeak =
        magnitudeIgnoringNaN(magnitudeIgnoringNaN(e.outputPeak, out.left[i]), out.right[i]);
  }
  e.stepEnd = model.kernelIndex();
  e.envelopeDb = decibelsOf(model.envelope());
  return e;
}

void expectSnapshot(const tw::LiveSnapshot& got, const Expected& want) {
  EXPECT_EQ(bitsOf(got.envelopeDb), bitsOf(want.envelopeDb)) << got.envelopeDb;
  EXPECT_EQ(got.stepLow, want.stepLow);
  EXPECT_EQ(got.stepHigh, want.stepHigh);
  EXPECT_EQ(got.stepEnd, want.stepEnd);
  EXPECT_EQ(bitsOf(got.inputPeak), bitsOf(want.inputPeak)) << got.inputPeak;
  EXPECT_EQ(bitsOf(got.outputPeak), bitsOf(want.outputPeak)) << got.outputPeak;
}

Stereo meterSignal() {
  Stereo s = noiseWithJumps(71, 12000);
  s.append(loudThenSilent(72, 3000, 30000));  // down to the floor, envelope 0
  s.append(nonFinite(73, 700));
  s.append(sweep(5000, 0.0f, 1.3f));
  return s;
}

TEST(LiveValues, NothingPublishedBeforeTheFirstCallWithFrames) {
  auto fx = newCore();
  const tw::LiveSnapshot before = fx->live();
  EXPECT_EQ(before.sequence, 0u);
  EXPECT_EQ(before.envelopeDb, -120.0f);
  EXPECT_EQ(before.stepHigh, 0);
  EXPECT_EQ(before.inputPeak, 0.0f);
  for (int32_t frames : {0, -1, std::numeric_limits<int32_t>::min()}) {
    fx->process(nullptr, nullptr, frames, tw::OutputMode::Replace);
    fx->processBypassed(nullptr, nullptr, frames);
  }
  EXPECT_EQ(fx->live().sequence, 0u);
}

// Every call of a varied block pattern, replacing and accumulating, in place
// too (where the call's outputs overwrite its inputs), against the model;
// the values stay after the last call.
TEST(LiveValues, EachCallPublishesWhatItsFramesDid) {
  const Stereo in = meterSignal();
  for (const bool accumulate : {false, true}) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(accumulate ? "accumulating" : "replacing") +
                   (inPlace ? ", in place" : ""));
      auto fx = newCore();
      ReferenceModel model;
      Output out = inPlace ? Output{in.left, in.right}
                           : Output{std::vector<float>(in.frames(), 0.25f),
                                    std::vector<float>(in.frames(), -0.5f)};
      Stereo buffer = in;  // the inputs the core reads
      const float* inL = inPlace ? out.left.data() : buffer.left.data();
      const float* inR = inPlace ? out.right.data() : buffer.right.data();
      std::mt19937 rng(74);
      constexpr int32_t kLengths[] = {1, 2, 3, 5, 64, 127, 128, 129, 300, 1024, 4000};
      uint32_t calls = 0;
      Expected last{};
      for (int32_t start = 0; start < in.frames();) {
        const int32_t n =
            std::min<int32_t>(kLengths[rng() % std::size(kLengths)], in.frames() - start);
        process(*fx, inL + start, inR + start, &out.left[start], &out.right[start], n, accumulate);
        last = followModel(model, in, out, start, start + n, accumulate);
        const tw::LiveSnapshot got = fx->live();
        ASSERT_EQ(got.sequence, ++calls);
        SCOPED_TRACE("call at frame " + std::to_string(start) + ", " + std::to_string(n) +
                     " frames");
        expectSnapshot(got, last);
        if (testing::Test::HasFailure()) return;
        start += n;
      }
      expectSnapshot(fx->live(), last);
    }
  }
}

// A host call cut at parameter changes into several process calls, held
// together: one publication, the same as one call over all its frames.
TEST(LiveValues, HeldCallsPublishOnceAsOneCall) {
  const Stereo in = noiseWithJumps(75, 3000);
  auto whole = newCore();
  auto cut = newCore();
  Output outWhole{std::vector<float>(in.frames()), std::vector<float>(in.frames())};
  Output outCut = outWhole;
  run(*whole, in, outWhole, false);
  cut->holdLive();
  cut->releaseLive();  // nothing ran: nothing published
  EXPECT_EQ(cut->live().sequence, 0u);
  cut->holdLive();
  for (const auto& [from, to] : {std::pair{0, 700}, {700, 701}, {701, 2000}, {2000, 3000}}) {
    process(*cut, &in.left[from], &in.right[from], &outCut.left[from], &outCut.right[from],
            to - from, false);
    EXPECT_EQ(cut->live().sequence, 0u);
  }
  cut->releaseLive();
  const tw::LiveSnapshot a = whole->live();
  const tw::LiveSnapshot b = cut->live();
  EXPECT_EQ(b.sequence, 1u);
  expectSnapshot(
      b, Expected{a.envelopeDb, a.stepLow, a.stepHigh, a.stepEnd, a.inputPeak, a.outputPeak});
  // Released, calls publish one by one again.
  process(*cut, in.left.data(), in.right.data(), outCut.left.data(), outCut.right.data(), 10,
          false);
  EXPECT_EQ(cut->live().sequence, 2u);
}

// Bypassed frames come out as they went in (NaN payloads, signed zeros),
// also in place; the effect keeps following them, so what it outputs after
// the bypass is what an instance that never bypassed outputs.
TEST(LiveValues, BypassedFramesPassBitForBitWhileTheHistoryRuns) {
  Stereo in = noiseWithJumps(76, 2500);
  in.append(nonFinite(77, 400));
  in.append(denormals(78, 300));
  in.append(noiseWithJumps(79, 2000));
  const int32_t bypassFrom = 1000, bypassTo = 3300;
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "separate buffers");
    auto plain = newCore();
    auto bypassing = newCore();
    const Output want = runReplacing(*plain, in);
    Stereo buffer = in;  // in place: the inputs are the outputs
    Output out{std::vector<float>(in.frames()), std::vector<float>(in.frames())};
    float* outL = inPlace ? buffer.left.data() : out.left.data();
    float* outR = inPlace ? buffer.right.data() : out.right.data();
    auto part = [&](int32_t from, int32_t to, bool bypassed) {
      const float* inputs[2] = {buffer.left.data() + from, buffer.right.data() + from};
      float* outputs[2] = {outL + from, outR + from};
      if (bypassed) {
        bypassing->processBypassed(inputs, outputs, to - from);
      } else {
        bypassing->process(inputs, outputs, to - from, tw::OutputMode::Replace);
      }
    };
    part(0, bypassFrom, false);
    part(bypassFrom, 2000, true);
    part(2000, 2001, true);
    part(2001, bypassTo, true);
    const tw::LiveSnapshot during = bypassing->live();
    EXPECT_EQ(during.outputPeak, during.inputPeak);
    part(bypassTo, in.frames(), false);
    for (int32_t i = 0; i < in.frames(); ++i) {
      const bool bypassed = i >= bypassFrom && i < bypassTo;
      const float wantL = bypassed ? in.left[i] : want.left[i];
      const float wantR = bypassed ? in.right[i] : want.right[i];
      ASSERT_EQ(bitsOf(outL[i]), bitsOf(wantL)) << "left, frame " << i;
      ASSERT_EQ(bitsOf(outR[i]), bitsOf(wantR)) << "right, frame " << i;
    }
    EXPECT_EQ(bypassing->currentEnvelope(), plain->currentEnvelope());
  }
}

// The meters hosts see: each snapshot value in its unit, held to its
// declared range, and as a fraction of that range.
TEST(Meters, ValuesInTheirUnitsWithinTheirRanges) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    tw::LiveSnapshot live;
    float level, step, low, high, inPeak, outPeak;
  };
  const Case cases[] = {
      {{-120.0f, 0, 0, 0.0f, 0.0f, 1, 0}, -120.0f, 0.0f, 0.0f, 0.0f, -120.0f, -120.0f},
      {{-6.0f, 40, 90, 0.5f, 1.0f, 9, 77},
       -6.0f,
       77.0f,
       40.0f,
       90.0f,
       static_cast<float>(20.0 * std::log10(0.5)),
       0.0f},
      // Peaks above full scale up to +12 dBFS, beyond it (infinity too) at +12;
      // one below the floor at the floor.
      {{0.0f, 127, 127, 2.0f, kInf, 3, 127},
       0.0f,
       127.0f,
       127.0f,
       127.0f,
       static_cast<float>(20.0 * std::log10(2.0)),
       12.0f},
      {{-50.0f, 3, 5, 1e-7f, 8.0f, 4, 4}, -50.0f, 4.0f, 3.0f, 5.0f, -120.0f, 12.0f},
  };
  for (const Case& c : cases) {
    const float want[tw::kNumMeters] = {c.level, c.step, c.low, c.high, c.inPeak, c.outPeak};
    for (int32_t m = 0; m < tw::kNumMeters; ++m) {
      SCOPED_TRACE(tw::meterParameter(m).lv2Symbol);
      EXPECT_EQ(tw::meterValue(c.live, m), want[m]);
    }
  }
  EXPECT_EQ(tw::meterFraction(tw::kMeterLevel, -120.0f), 0.0);
  EXPECT_EQ(tw::meterFraction(tw::kMeterLevel, -30.0f), 0.75);
  EXPECT_EQ(tw::meterFraction(tw::kMeterLevel, 5.0f), 1.0);
  EXPECT_EQ(tw::meterFraction(tw::kMeterStep, 127.0f), 1.0);
  EXPECT_EQ(tw::meterFraction(tw::kMeterStep, 63.0f) * 127.0, 63.0);
  EXPECT_EQ(tw::meterFraction(tw::kMeterInPeak, 0.0f), 120.0 / 132.0);
}

}  // namespace
}  // namespace twtest
