// Host threads change both parameters and read their values and display
// texts while the audio thread processes: every value read is one that was
// written, every text is the text of such a value, and the last writes are
// in force at the end. Built with ThreadSanitizer this also shows that the
// values are never touched as racing plain fields.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestHost.h"

using namespace twtest;
using namespace vst2;

namespace {

constexpr int32_t kBlock = 64;
constexpr int kMinWrites = 2000;
constexpr long kMinBlocks = 200;
constexpr long kMinReads = 200;  // the reader must overlap the writers, however slow it starts

const std::vector<float> kSensValues = {0.0f, 0.25f, 0.5f, 0.7f, 1.0f, 1.5f, -0.5f};
const std::vector<float> kOutVolValues = {0.0f, 0.5f, 0.9f, 1.0f, 2.0f, -1.0f};

std::string display(const Instance& fx, int32_t index) {
  char text[64] = {};
  fx->dispatcher(fx.get(), effGetParamDisplay, index, 0, text, 0.0f);
  return text;
}

bool contains(const std::vector<float>& values, float v) {
  for (float w : values) {
    if (std::memcmp(&w, &v, sizeof v) == 0) return true;
  }
  return false;
}

TEST(ParameterRace, HostThreadsAndAudioThreadShareTheValues) {
  Instance fx;
  ASSERT_TRUE(fx);
  // The texts each value may show; their exact form is checked elsewhere.
  std::set<std::string> texts[2];
  for (float v : kSensValues) {
    fx->setParameter(fx.get(), 0, v);
    texts[0].insert(display(fx, 0));
  }
  for (float v : kOutVolValues) {
    fx->setParameter(fx.get(), 1, v);
    texts[1].insert(display(fx, 1));
  }
  fx->setParameter(fx.get(), 0, 0.5f);
  fx->setParameter(fx.get(), 1, 0.9f);
  fx.dispatch(effMainsChanged, 0, 1);

  std::atomic<long> blocks{0};
  std::atomic<bool> stop{false};
  std::atomic<int> writersDone{0};
  bool outputFinite = true;
  long badValues = 0;
  long badTexts = 0;
  std::atomic<long> reads{0};

  std::thread audio([&] {
    std::vector<float> in[2], out[2];
    for (int c = 0; c < 2; ++c) {
      in[c].resize(kBlock);
      out[c].resize(kBlock);
    }
    float* inputs[2] = {in[0].data(), in[1].data()};
    float* outputs[2] = {out[0].data(), out[1].data()};
    for (long n = 0; !stop.load(std::memory_order_relaxed); ++n) {
      // A signal that sweeps the follower through loud and quiet passages.
      for (int32_t i = 0; i < kBlock; ++i) {
        const float level = (n / 16) % 2 ? 0.9f : 0.01f;
        in[0][i] = level * std::sin(0.05f * static_cast<float>(i + n * kBlock));
        in[1][i] = -in[0][i];
      }
      fx->processReplacing(fx.get(), inputs, outputs, kBlock);
      for (int c = 0; c < 2; ++c) {
        for (float s : out[c]) outputFinite = outputFinite && std::isfinite(s);
      }
      blocks.fetch_add(1, std::memory_order_relaxed);
    }
  });

  auto writer = [&](int32_t index, const std::vector<float>& values) {
    while (blocks.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    for (int i = 0; i < kMinWrites || blocks.load(std::memory_order_relaxed) < kMinBlocks ||
                    reads.load(std::memory_order_relaxed) < kMinReads;
         ++i) {
      fx->setParameter(fx.get(), index, values[static_cast<size_t>(i) % values.size()]);
    }
    fx->setParameter(fx.get(), index, values.back());
    writersDone.fetch_add(1, std::memory_order_relaxed);
  };
  std::thread sensWriter(writer, 0, kSensValues);
  std::thread outVolWriter(writer, 1, kOutVolValues);

  std::thread reader([&] {
    while (writersDone.load(std::memory_order_relaxed) < 2) {
      for (int32_t index : {0, 1}) {
        const std::vector<float>& values = index == 0 ? kSensValues : kOutVolValues;
        if (!contains(values, fx->getParameter(fx.get(), index))) ++badValues;
        if (texts[index].count(display(fx, index)) == 0) ++badTexts;
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    }
  });

  sensWriter.join();
  outVolWriter.join();
  reader.join();
  stop.store(true, std::memory_order_relaxed);
  audio.join();

  EXPECT_GE(blocks.load(), kMinBlocks);
  EXPECT_GE(reads.load(), kMinReads);
  EXPECT_EQ(badValues, 0);
  EXPECT_EQ(badTexts, 0);
  EXPECT_TRUE(outputFinite);
  EXPECT_EQ(fx->getParameter(fx.get(), 0), kSensValues.back());
  EXPECT_EQ(fx->getParameter(fx.get(), 1), kOutVolValues.back());
  EXPECT_EQ(display(fx, 0), "-0.50000");
  EXPECT_EQ(display(fx, 1), "-oo");
}

}  // namespace
