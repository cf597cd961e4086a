// Parameter and text traffic from two host threads while a third processes
// audio on the same instance, as hosts do with automation, a user interface
// and the audio thread. Every value read is one that some thread stored,
// every text is the one the same value gives when nothing else runs, no text
// overruns its buffer, and the audio stays finite. Meant for the
// ThreadSanitizer build, where any unsynchronised access is an error. At the
// end each parameter holds the last value one of the threads stored.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Bits.h"
#include "tests/support/Signals.h"
#include "tests/support/TestHost.h"

using namespace twtest;
using namespace tw::vst2;

namespace {

// The values the hammer threads store, a NaN with a payload among them.
const std::vector<float> kValues[2] = {
    {0.0f, 0.25f, 0.5f, 0.7f, 1.0f, 1.5f, -0.25f, fromBits(0x7fc01234u)},
    {0.0f, 0.5f, 0.9f, 1.0f, 2.0f, -1.0f, 1e-3f},
};
const std::vector<std::string> kProgramNames = {"A", "Hall", "Tarnwhistle",
                                                "0123456789012345678901234567890",
                                                "a program name of forty characters, long"};

constexpr size_t kParamText = kMaxParamStrLen + 1;  // 9 bytes
constexpr size_t kProgramText = 32;                 // 31 characters and the NUL
constexpr size_t kGuard = 16;
constexpr char kFill = '\x7e';

// A host text buffer followed by guard bytes.
struct TextBuffer {
  char bytes[64 + kGuard];
  size_t capacity;

  explicit TextBuffer(size_t cap) : capacity(cap) { std::memset(bytes, kFill, sizeof bytes); }
  bool guardIntact() const {
    for (size_t i = capacity; i < capacity + kGuard; ++i) {
      if (bytes[i] != kFill) return false;
    }
    return true;
  }
  bool untouched() const {
    for (char c : bytes) {
      if (c != kFill) return false;
    }
    return true;
  }
  // The text, or "<unterminated>" when there is no NUL inside the capacity.
  std::string text() const {
    const void* nul = std::memchr(bytes, '\0', capacity);
    return nul ? std::string(bytes) : std::string("<unterminated>");
  }
};

// What each request answers when the instance is left alone.
struct Expected {
  std::set<uint32_t> values[2];
  std::set<std::string> displays[2];
  std::string names[2], labels[2];
  std::set<std::string> programNames;

  // A rename on another thread may be under way while the name is read, so
  // a read may mix two names; but every character is one that some name has
  // at that place.
  bool plausibleProgramName(const std::string& text) const {
    for (size_t i = 0; i < text.size(); ++i) {
      bool found = false;
      for (const std::string& name : programNames)
        found = found || (i < name.size() && name[i] == text[i]);
      if (!found) return false;
    }
    return true;
  }
};

std::string request(AEffect* fx, int32_t opcode, int32_t index, size_t capacity) {
  TextBuffer buf(capacity);
  fx->dispatcher(fx, opcode, index, 0, buf.bytes, 0.0f);
  return buf.text();
}

Expected expectedAnswers() {
  Expected e;
  Instance ref(openEffect());
  for (int32_t index = 0; index < 2; ++index) {
    // The defaults, then every value the threads store.
    std::vector<float> values{ref->getParameter(ref.get(), index)};
    values.insert(values.end(), kValues[index].begin(), kValues[index].end());
    for (float v : values) {
      ref->setParameter(ref.get(), index, v);
      e.values[index].insert(bitsOf(ref->getParameter(ref.get(), index)));
      e.displays[index].insert(request(ref.get(), effGetParamDisplay, index, kParamText));
    }
    e.names[index] = request(ref.get(), effGetParamName, index, kParamText);
    e.labels[index] = request(ref.get(), effGetParamLabel, index, kParamText);
  }
  e.programNames.insert(request(ref.get(), effGetProgramName, 0, kProgramText));
  for (const std::string& name : kProgramNames) {
    std::string copy = name;
    ref->dispatcher(ref.get(), effSetProgramName, 0, 0, copy.data(), 0.0f);
    e.programNames.insert(request(ref.get(), effGetProgramName, 0, kProgramText));
  }
  return e;
}

// Failures seen on the worker threads, reported after they have joined. The
// lock is taken only on a failure, so it adds no ordering to a clean run.
class Failures {
 public:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    if (list.size() < 20) list.push_back(what);
    ++count;
  }
  size_t size() const { return count; }
  std::string summary() const {
    std::string s;
    for (const std::string& f : list) s += f + "\n";
    return s;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> list;
  size_t count = 0;
};

// The last value a hammer thread stored for each parameter (bits; none yet:
// the default's).
struct LastStored {
  uint32_t bits[2];
};

void hammer(AEffect* fx, uint64_t seed, const Expected& e, const std::atomic<bool>& audioDone,
            std::atomic<int>& started, std::atomic<long>& iterations, Failures& failures,
            LastStored& last) {
  Rng rng(seed);
  started.fetch_add(1, std::memory_order_relaxed);
  long n = 0;
  // At least twenty thousand requests even if the audio thread ends first.
  while (!audioDone.load(std::memory_order_relaxed) || n < 20000) {
    ++n;
    const int32_t index = rng.below(2);
    const int32_t badIndex = rng.chance(0.5) ? 2 : -1;
    switch (rng.below(10)) {
      case 0:
      case 1: {
        const std::vector<float>& values = kValues[index];
        const float value = values[rng.below(static_cast<int32_t>(values.size()))];
        fx->setParameter(fx, index, value);
        last.bits[index] = bitsOf(value);
        break;
      }
      case 2: {
        const uint32_t got = bitsOf(fx->getParameter(fx, index));
        if (!e.values[index].count(got)) failures.add("getParameter read a value nobody stored");
        if (bitsOf(fx->getParameter(fx, badIndex)) != 0u) {
          failures.add("getParameter of an unknown index is not 0");
        }
        break;
      }
      case 3: {
        TextBuffer buf(kParamText);
        fx->dispatcher(fx, effGetParamDisplay, index, 0, buf.bytes, 0.0f);
        if (!buf.guardIntact()) failures.add("display text overran 9 bytes");
        if (!e.displays[index].count(buf.text())) {
          failures.add("unexpected display text '" + buf.text() + "'");
        }
        break;
      }
      case 4: {
        for (int32_t opcode : {effGetParamName, effGetParamLabel}) {
          TextBuffer buf(kParamText);
          fx->dispatcher(fx, opcode, index, 0, buf.bytes, 0.0f);
          const std::string& want = opcode == effGetParamName ? e.names[index] : e.labels[index];
          if (!buf.guardIntact() || buf.text() != want) {
            failures.add("name or label '" + buf.text() + "', want '" + want + "'");
          }
        }
        break;
      }
      case 5: {
        for (int32_t opcode : {effGetParamName, effGetParamLabel, effGetParamDisplay}) {
          TextBuffer buf(kParamText);
          fx->dispatcher(fx, opcode, badIndex, 0, buf.bytes, 0.0f);
          if (!buf.untouched()) failures.add("a text request for an unknown index wrote");
        }
        break;
      }
      case 6: {
        std::string name = kProgramNames[rng.below(static_cast<int32_t>(kProgramNames.size()))];
        fx->dispatcher(fx, effSetProgramName, 0, 0, name.data(), 0.0f);
        break;
      }
      case 7:
      case 8: {
        TextBuffer buf(kProgramText);
        const int32_t opcode = rng.chance(0.5) ? effGetProgramName : effGetProgramNameIndexed;
        fx->dispatcher(fx, opcode, 0, 0, buf.bytes, 0.0f);
        if (!buf.guardIntact()) failures.add("program name overran 32 bytes");
        if (!e.plausibleProgramName(buf.text())) {
          failures.add("unexpected program name '" + buf.text() + "'");
        }
        break;
      }
      case 9: {
        static constexpr float kRates[] = {44100.0f, 48000.0f, 96000.0f};
        fx->dispatcher(fx, effSetSampleRate, 0, 0, nullptr, kRates[rng.below(3)]);
        if (fx->dispatcher(fx, effGetProgram, 0, 0, nullptr, 0.0f) != 0) {
          failures.add("program index is not 0");
        }
        break;
      }
    }
  }
  iterations.fetch_add(n, std::memory_order_relaxed);
}

}  // namespace

TEST(Hammer, ParameterAndTextTrafficWhileAudioRuns) {
  ASSERT_TRUE(sharedPlugin().loaded()) << sharedPlugin().error();
  const Expected e = expectedAnswers();
  ASSERT_EQ(e.names[0], "Sens");
  ASSERT_EQ(e.names[1], "OutVol");

  Instance fx(openEffect());
  ASSERT_TRUE(fx);
  std::atomic<bool> audioDone{false};
  std::atomic<int> started{0};
  std::atomic<long> iterations{0};
  std::atomic<bool> go{false};
  Failures failures;

  const LastStored defaults{
      {bitsOf(fx->getParameter(fx.get(), 0)), bitsOf(fx->getParameter(fx.get(), 1))}};
  LastStored last[2] = {defaults, defaults};
  std::vector<std::thread> threads;
  for (uint64_t seed : {1u, 2u}) {
    threads.emplace_back([&, seed] {
      while (!go.load()) std::this_thread::yield();
      hammer(fx.get(), seed, e, audioDone, started, iterations, failures, last[seed - 1]);
    });
  }

  // The audio thread: varied blocks of both routines, sometimes in place.
  int64_t framesDone = 0;
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    while (started.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
    constexpr int32_t kFrames = 60 * 48000;  // a minute at 48 kHz
    Rng rng(3);
    VariedAudio audio(4, 48000.0);
    std::vector<float> inL(1024), inR(1024), outL(1024), outR(1024);
    int64_t nonFinite = 0;
    for (int32_t pos = 0; pos < kFrames;) {
      const int32_t n = std::min(randomBlockSize(rng, 1024), kFrames - pos);
      audio.fill(inL.data(), inR.data(), n);
      const bool inPlace = rng.chance(0.2);
      float* ins[2] = {inL.data(), inR.data()};
      float* outs[2] = {inPlace ? inL.data() : outL.data(), inPlace ? inR.data() : outR.data()};
      if (rng.chance(0.3)) {
        if (!inPlace) {
          std::fill_n(outL.data(), n, 0.0f);
          std::fill_n(outR.data(), n, 0.0f);
        }
        fx->process(fx.get(), ins, outs, n);
      } else {
        fx->processReplacing(fx.get(), ins, outs, n);
      }
      for (int32_t i = 0; i < n; ++i) {
        nonFinite += !std::isfinite(outs[0][i]) + !std::isfinite(outs[1][i]);
      }
      pos += n;
      framesDone += n;
    }
    if (nonFinite) failures.add(std::to_string(nonFinite) + " non-finite output samples");
    audioDone.store(true, std::memory_order_relaxed);
  });

  go.store(true);
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.size(), 0u) << failures.summary();
  EXPECT_EQ(framesDone, 60 * 48000);
  EXPECT_GE(iterations.load(), 40000);
  // No store was lost or torn: each parameter holds the last value one of
  // the two threads stored, and shows that value's text.
  for (int32_t index = 0; index < 2; ++index) {
    const uint32_t now = bitsOf(fx->getParameter(fx.get(), index));
    EXPECT_TRUE(now == last[0].bits[index] || now == last[1].bits[index]) << index;
    Instance quiet(openEffect());
    quiet->setParameter(quiet.get(), index, fromBits(now));
    EXPECT_EQ(request(fx.get(), effGetParamDisplay, index, kParamText),
              request(quiet.get(), effGetParamDisplay, index, kParamText));
  }
}
