// Threads reading the live values while the audio thread publishes them, as
// an editor and a host's meter do. Every value read is one that some call
// published, the count of calls never goes back, a step range is never torn
// apart, and after the audio stops the values read are the last call's.
// Meant for the ThreadSanitizer build, where any unsynchronised access is an
// error.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Bits.h"
#include "tests/support/CoreRun.h"
#include "tests/support/Signals.h"

namespace twtest {
namespace {

struct Published {
  std::set<uint32_t> envelopes, inputPeaks, outputPeaks;
  std::set<std::vector<int32_t>> stepWords;  // {low, high, end}
  tw::LiveSnapshot last{};
  uint32_t calls = 0;

  void add(const tw::LiveSnapshot& s) {
    envelopes.insert(bitsOf(s.envelopeDb));
    inputPeaks.insert(bitsOf(s.inputPeak));
    outputPeaks.insert(bitsOf(s.outputPeak));
    stepWords.insert({s.stepLow, s.stepHigh, s.stepEnd});
    last = s;
    ++calls;
  }
};

constexpr int32_t kBlocks[] = {1, 17, 128, 300, 64, 5, 1000};

// The calls of the run, each followed by what it published.
template <typename AfterCall>
void runCalls(tw::EffectCore& fx, const Stereo& in, AfterCall afterCall) {
  Output out{std::vector<float>(in.frames()), std::vector<float>(in.frames())};
  int32_t b = 0;
  for (int32_t start = 0; start < in.frames(); ++b) {
    const int32_t n = std::min(kBlocks[b % std::size(kBlocks)], in.frames() - start);
    const float* inputs[2] = {&in.left[start], &in.right[start]};
    float* outputs[2] = {&out.left[start], &out.right[start]};
    if (b % 4 == 3) {
      fx.processBypassed(inputs, outputs, n);
    } else {
      fx.process(inputs, outputs, n, tw::OutputMode::Replace);
    }
    afterCall(fx);
    start += n;
  }
}

TEST(LiveReaders, ReadWhatWasPublishedWhileAudioRuns) {
  Stereo in = noiseWithJumps(81, 60000);
  in.append(nonFinite(82, 2000));
  in.append(loudThenSilent(83, 2000, 20000));

  // The same run on one thread; a read while the first call ends may also
  // see values from before it.
  Published published;
  {
    auto ref = newCore();
    published.add(ref->live());
    published.calls = 0;
    runCalls(*ref, in, [&](tw::EffectCore& fx) { published.add(fx.live()); });
  }

  auto fx = newCore();
  std::atomic<bool> audioDone{false};
  std::atomic<int> failures{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      uint32_t lastSequence = 0;
      long n = 0;
      while (!audioDone.load(std::memory_order_relaxed) || n < 1000) {
        const tw::LiveSnapshot s = fx->live();
        ++n;
        const bool known = published.envelopes.count(bitsOf(s.envelopeDb)) &&
                           published.inputPeaks.count(bitsOf(s.inputPeak)) &&
                           published.outputPeaks.count(bitsOf(s.outputPeak)) &&
                           published.stepWords.count({s.stepLow, s.stepHigh, s.stepEnd});
        if (!known || s.sequence < lastSequence || s.sequence > published.calls) {
          failures.fetch_add(1, std::memory_order_relaxed);
        }
        lastSequence = s.sequence;
      }
      reads.fetch_add(n, std::memory_order_relaxed);
    });
  }
  runCalls(*fx, in, [](tw::EffectCore&) {});
  audioDone.store(true, std::memory_order_relaxed);
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(failures.load(), 0) << "of " << reads.load() << " reads";
  const tw::LiveSnapshot end = fx->live();
  EXPECT_EQ(end.sequence, published.calls);
  EXPECT_EQ(bitsOf(end.envelopeDb), bitsOf(published.last.envelopeDb));
  EXPECT_EQ(end.stepLow, published.last.stepLow);
  EXPECT_EQ(end.stepHigh, published.last.stepHigh);
  EXPECT_EQ(end.stepEnd, published.last.stepEnd);
  EXPECT_EQ(bitsOf(end.inputPeak), bitsOf(published.last.inputPeak));
  EXPECT_EQ(bitsOf(end.outputPeak), bitsOf(published.last.outputPeak));
}

}  // namespace
}  // namespace twtest
