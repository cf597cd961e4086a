// Many instances of the loaded module: opened and closed in a loop, kept open
// side by side on one thread, and run on several threads at once. An
// instance's output depends on its own input and parameters alone, and a new
// instance always starts from the same state. Leaks show up in the sanitizer
// and memcheck runs of this program.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/reliability/Session.h"
#include "tests/support/TestHost.h"

using namespace twtest;
using namespace tw::vst2;

namespace {

// A session on an instance of its own, opened and closed around it.
Rendered renderAlone(uint64_t seed, int32_t frames) {
  Instance fx(openEffect());
  if (!fx) return {};
  Rendered out = Session(fx.get(), seed, frames).run();
  EXPECT_EQ(fx.close(), 1);
  return out;
}

}  // namespace

TEST(Instances, OpenCloseLoopGivesFreshInstances) {
  ASSERT_TRUE(sharedPlugin().loaded()) << sharedPlugin().error();
  constexpr int32_t kFrames = 2048;
  const Rendered expected = renderAlone(1, kFrames);
  ASSERT_TRUE(expected.audible());

  // Up to four instances open at once, closed in the order opened or the
  // reverse; each gives the output of the very first instance.
  for (int round = 0; round < 60; ++round) {
    std::vector<AEffect*> open;
    for (int k = 0; k <= round % 4; ++k) {
      AEffect* fx = openEffect();
      ASSERT_NE(fx, nullptr) << "round " << round;
      ASSERT_EQ(fx->magic, kEffectMagic);
      open.push_back(fx);
    }
    for (AEffect* fx : open) {
      ASSERT_TRUE(Session(fx, 1, kFrames).run() == expected) << "round " << round;
    }
    if (round % 2) std::reverse(open.begin(), open.end());
    for (AEffect* fx : open) EXPECT_EQ(fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f), 1);
  }
}

TEST(Instances, InterleavedInstancesMatchSeparateRuns) {
  constexpr int32_t kFrames = 24000;
  constexpr uint64_t kSeeds[] = {11, 12, 13, 14};
  std::vector<Rendered> expected;
  for (uint64_t seed : kSeeds) {
    expected.push_back(renderAlone(seed, kFrames));
    ASSERT_TRUE(expected.back().audible()) << "seed " << seed;
  }

  // All four open on one thread, their blocks taken in turn.
  std::vector<std::unique_ptr<Instance>> fx;
  std::vector<Session> sessions;
  for (uint64_t seed : kSeeds) {
    fx.push_back(std::make_unique<Instance>(openEffect()));
    ASSERT_TRUE(*fx.back());
    sessions.emplace_back(fx.back()->get(), seed, kFrames);
  }
  bool busy = true;
  while (busy) {
    busy = false;
    for (Session& s : sessions) busy = s.step() || busy;
  }
  for (size_t i = 0; i < sessions.size(); ++i) {
    EXPECT_TRUE(sessions[i].result() == expected[i]) << "instance " << i;
  }
}

TEST(Instances, ConcurrentInstancesMatchSingleThreadedRuns) {
  constexpr int kThreads = 8;
  constexpr int32_t kFrames = 48000;
  for (int round = 0; round < 2; ++round) {
    std::vector<Rendered> expected;
    for (int t = 0; t < kThreads; ++t) {
      expected.push_back(renderAlone(100 + 10 * round + t, kFrames));
      ASSERT_TRUE(expected.back().audible());
    }

    // Every thread opens, runs and closes its own instance, all released at once.
    std::vector<Rendered> got(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        got[t] = renderAlone(100 + 10 * round + t, kFrames);
      });
    }
    go.store(true);
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_TRUE(got[t] == expected[t]) << "round " << round << ", thread " << t;
    }
  }
}
