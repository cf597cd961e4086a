/*
 * Makes a repeatable stereo signal, renders a signal through the VST 2.x build and compares two
 * results bit for bit. renderVst walks its lists as Lv2Instance::renderInto does, block k taking
 * entry k modulo the list's size, so with equal lists both builds get the same values on the same
 * frames. A change to one loop's schedule therefore has to be made in the other too.
 */
#include "tests/lv2/Lv2TestSupport.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tests/support/TestHost.h"
#include "vst2/Abi.h"

namespace twtest::lv2 {

Stereo testSignal(size_t frames, double rate) {
  Stereo s;
  s.left.resize(frames);
  s.right.resize(frames);
  const double pi = std::acos(-1.0);
  Rng noise(12345);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double phase = static_cast<double>(i) / static_cast<double>(frames);  // 0..1
    // Rises to full scale at 40 % of the length, falls back to silence by
    // 70 %, stays silent until 80 %, then one full-scale burst.
    double gain = phase < 0.4 ? phase / 0.4 : (phase < 0.7 ? (0.7 - phase) / 0.3 : 0.0);
    // With 1000 frames the burst covers frames 800 to 849.
    if (phase >= 0.8 && phase < 0.85) gain = 1.0;
    // One draw serves both channels, added on the left and subtracted on the right. It stays
    // outside the gain, so it goes on through the silent stretches, and the fixed seed repeats it
    // on each call.
    const double n = (noise.uniform() - 0.5) * 1e-3;
    s.left[i] = static_cast<float>(gain * std::sin(2.0 * pi * 220.0 * t) + n);
    s.right[i] = static_cast<float>(0.6 * gain * std::sin(2.0 * pi * 331.0 * t + 0.3) - n);
  }
  return s;
}

Stereo renderVst(const Stereo& input, float rate, const std::vector<uint32_t>& blocks,
                 const std::vector<Controls>& controls) {
  Stereo out;
  out.left.assign(input.frames(), 0.0f);
  out.right.assign(input.frames(), 0.0f);
  Instance fx;
  if (!fx) {
    ADD_FAILURE() << "the VST 2.x build gave no instance: " << sharedPlugin().error();
    return out;
  }
  // The rate is set while the effect is still off; effMainsChanged then switches it on with 1 and,
  // after the last block, off with 0.
  fx.dispatch(tw::vst2::effSetSampleRate, 0, 0, nullptr, rate);
  fx.dispatch(tw::vst2::effMainsChanged, 0, 1);
  size_t done = 0;
  for (size_t k = 0; done < static_cast<size_t>(input.frames()); ++k) {
    if (!controls.empty()) {
      const Controls& c = controls[k % controls.size()];
      fx->setParameter(fx.get(), 0, c.sens);
      fx->setParameter(fx.get(), 1, c.outVol);
    }
    const size_t frames =
        std::min<size_t>(blocks[k % blocks.size()], static_cast<size_t>(input.frames()) - done);
    float* in[2] = {const_cast<float*>(input.left.data()) + done,
                    const_cast<float*>(input.right.data()) + done};
    float* o[2] = {out.left.data() + done, out.right.data() + done};
    if (frames > 0) fx->processReplacing(fx.get(), in, o, static_cast<int32_t>(frames));
    done += frames;
  }
  fx.dispatch(tw::vst2::effMainsChanged, 0, 0);
  return out;
}

::testing::AssertionResult sameBits(const Stereo& expected, const Stereo& actual) {
  // Lengths are compared first because the loop below indexes both signals by the expected one's
  // size.
  if (expected.frames() != actual.frames() || actual.right.size() != actual.left.size()) {
    return ::testing::AssertionFailure()
           << "length " << actual.frames() << ", expected " << expected.frames();
  }
  const std::vector<float>* channels[2][2] = {{&expected.left, &actual.left},
                                              {&expected.right, &actual.right}};
  for (int c = 0; c < 2; ++c) {
    const std::vector<float>& e = *channels[c][0];
    const std::vector<float>& a = *channels[c][1];
    for (size_t i = 0; i < e.size(); ++i) {
      // Bits tell 0 from -0 and let identical NaNs match, which == would not.
      if (std::bit_cast<uint32_t>(e[i]) != std::bit_cast<uint32_t>(a[i])) {
        return ::testing::AssertionFailure()
               << "channel " << c << " frame " << i << ": " << a[i] << ", expected " << e[i];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace twtest::lv2
