// The live values the effect publishes against what the program's step
// trace (`render --steps`) reports for the same frames: a host's meter and
// the command line agree on the envelope and the steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/EffectCore.h"
#include "core/LiveValues.h"
#include "tests/support/Bits.h"
#include "tests/support/Signals.h"
#include "tools/StepTrace.h"

namespace {

using twtest::bitsOf;

// Interleaved frames of a stereo signal, as the trace is fed.
std::vector<float> interleaved(const twtest::Stereo& s, int32_t from, int32_t count) {
  std::vector<float> frames;
  for (int32_t i = from; i < from + count; ++i) {
    frames.push_back(s.left[i]);
    frames.push_back(s.right[i]);
  }
  return frames;
}

// Calls of one length each: the trace with one window per call gives each
// call's step range; the trace with one-frame windows gives the step and
// the envelope after the call's last frame.
TEST(MeterTrace, PublishedValuesMatchTheStepTraceOfTheSameFrames) {
  // Short enough that the trace keeps one row per window (kPlotRows).
  twtest::Stereo in = twtest::noiseWithJumps(101, 2400);
  in.append(twtest::sweep(1000, 0.0f, 1.2f));
  in.append(twtest::loudThenSilent(102, 200, 400));
  ASSERT_LE(static_cast<size_t>(in.frames()), twcli::StepTracer::kPlotRows);
  for (const int32_t call : {1, 37, 128, 1000}) {
    for (const float sens : {0.0f, 0.5f, 0.9f}) {
      SCOPED_TRACE("calls of " + std::to_string(call) + " frames, Sens " + std::to_string(sens));
      const int32_t frames = in.frames() / call * call;  // whole calls only
      twcli::StepTracer perCall(48000, sens, call);
      twcli::StepTracer perFrame(48000, sens, 1);
      const std::vector<float> all = interleaved(in, 0, frames);
      perCall.feed(all.data(), 2, frames);
      perFrame.feed(all.data(), 2, frames);
      ASSERT_EQ(perCall.rows().size(), static_cast<size_t>(frames / call));
      ASSERT_EQ(perFrame.windowsPerRow(), 1);

      tw::EffectCore fx;
      fx.setSampleRate(48000.0f);
      fx.setParameter(0, sens);
      std::vector<float> outL(static_cast<size_t>(call)), outR(static_cast<size_t>(call));
      for (int32_t k = 0; k < frames / call; ++k) {
        const float* inputs[2] = {&in.left[k * call], &in.right[k * call]};
        float* outputs[2] = {outL.data(), outR.data()};
        fx.process(inputs, outputs, call, tw::OutputMode::Replace);
        const tw::LiveSnapshot live = fx.live();
        const twcli::StepRow& window = perCall.rows()[static_cast<size_t>(k)];
        const twcli::StepRow& last = perFrame.rows()[static_cast<size_t>((k + 1) * call - 1)];
        ASSERT_EQ(live.stepLow, window.stepMin) << "call " << k;
        ASSERT_EQ(live.stepHigh, window.stepMax) << "call " << k;
        ASSERT_EQ(live.stepEnd, last.step) << "call " << k;
        ASSERT_EQ(bitsOf(live.envelopeDb), bitsOf(tw::envelopeDecibels(last.envelope)))
            << "call " << k;
      }
    }
  }
}

}  // namespace
