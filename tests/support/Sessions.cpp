/*
 * Plays a signal through a plug-in instance, cutting the processing at each parameter change so
 * that it takes effect on its exact frame. Change lists and test audio are drawn from seeds, so a
 * session can be repeated. Changes must arrive sorted by frame, as the random generator here
 * leaves them.
 */
#include "tests/support/Sessions.h"

#include <algorithm>
#include <cmath>

#include "tests/support/Random.h"
#include "tests/support/TestHost.h"

namespace twtest {

bool vst2Value(double sent, float* value) {
  // Tested first because std::clamp would pass NaN through; *value is then left untouched.
  if (std::isnan(sent)) return false;
  *value = static_cast<float>(std::clamp(sent, 0.0, 1.0));
  return true;
}

std::vector<ParamChange> randomParamChanges(size_t frames, uint64_t seed, size_t count) {
  Rng rng(seed);
  std::vector<ParamChange> changes;
  for (size_t i = 0; i < count; ++i) {
    const auto param = static_cast<uint32_t>(rng.below(2));
    // frames must be at least 1, since below() takes a remainder by it.
    const auto frame = static_cast<size_t>(rng.below(static_cast<int32_t>(frames)));
    const float value =
        static_cast<float>(param == 0 ? rng.uniform(0.0, 1.0) : rng.uniform(0.05, 1.0));
    changes.push_back({frame, param, value});
  }
  // Stable, so of two changes to one parameter on the same frame the later drawn wins.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const ParamChange& a, const ParamChange& b) { return a.frame < b.frame; });
  return changes;
}

Stereo renderVst2Session(const Stereo& input, float rate, const std::vector<ParamChange>& changes) {
  Instance fx;
  if (!fx) return {};
  const size_t total = input.left.size();
  Stereo out = constant(static_cast<int32_t>(total), 0.0f, 0.0f);
  fx.dispatch(tw::vst2::effSetSampleRate, 0, 0, nullptr, rate);
  fx.dispatch(tw::vst2::effMainsChanged, 0, 1);
  size_t done = 0;
  size_t next = 0;
  for (;;) {
    while (next < changes.size() && changes[next].frame <= done) {
      float value = 0.0f;
      if (vst2Value(changes[next].value, &value)) {
        fx->setParameter(fx.get(), static_cast<int32_t>(changes[next].param), value);
      }
      ++next;
    }
    if (done >= total) break;
    // With 100 frames and changes at 0, 30 and 30, the blocks are 30 and 70 frames; a change past
    // the end is never sent.
    const size_t until = next < changes.size() ? std::min(changes[next].frame, total) : total;
    float* in[2] = {const_cast<float*>(input.left.data()) + done,
                    const_cast<float*>(input.right.data()) + done};
    float* o[2] = {out.left.data() + done, out.right.data() + done};
    fx->processReplacing(fx.get(), in, o, static_cast<int32_t>(until - done));
    done = until;
  }
  fx.dispatch(tw::vst2::effMainsChanged, 0, 0);
  return out;
}

Stereo variedSignal(size_t frames, uint64_t seed, double rate) {
  Stereo s = constant(static_cast<int32_t>(frames), 0.0f, 0.0f);
  VariedAudio(seed, rate).fill(s.left.data(), s.right.data(), static_cast<int32_t>(frames));
  return s;
}

}  // namespace twtest
