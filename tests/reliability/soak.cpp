// tarnwhistle-soak: one instance of the built plug-in, loaded as a host loads
// it, processes a long stretch of varied audio in random block sizes with
// parameter changes, suspend and resume, empty calls, in-place buffers and
// both audio routines. Every block is compared bit for bit with the
// reference model fed the same input and parameters.
//
//   tarnwhistle-soak [--seconds N] [--rate HZ] [--seed S] [--max-block N]
//                    [--report-every SECONDS] [--plugin PATH]
//
// Prints progress and a summary (frames processed, mismatching samples);
// exits with 1 on any mismatch, 2 on bad arguments or a plug-in that does not
// load.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/Bits.h"
#include "tests/support/PluginLoader.h"
#include "tests/support/ReferenceModel.h"
#include "tests/support/Signals.h"
#include "tests/support/TestHost.h"
#include "vst2/Abi.h"
#include "vst2/Plugin.h"

using twtest::bitsOf;

namespace {

using namespace tw::vst2;

// Runs one plug-in instance and one reference model in lockstep over the same audio and
// parameters. One seeded generator chooses block sizes and host events, while a second, seeded
// from the same number, supplies the samples. Each pass of the loop issues the events, fills the
// input, lets both sides process it, and then compares their outputs. Differences are counted
// instead of ending the run, so the summary shows how far they spread. The exit status depends on
// that count and on the plug-in's answer to effClose.
struct Options {
  double seconds = 3600.0;
  float rate = 48000.0f;
  uint64_t seed = 1;
  int32_t maxBlock = 4096;
  double reportEvery = 300.0;  // seconds of audio between progress lines
  std::string plugin;
};

void usage() {
  std::fprintf(stderr,
               "usage: tarnwhistle-soak [--seconds N] [--rate HZ] [--seed S] [--max-block N]\n"
               "                        [--report-every SECONDS] [--plugin PATH]\n"
               "  --seconds       audio to process (default 3600: one hour)\n"
               "  --rate          sample rate in Hz (default 48000)\n"
               "  --seed          seed of the audio, block sizes and parameter changes (1)\n"
               "  --max-block     largest block in frames (default 4096)\n"
               "  --report-every  seconds of audio between progress lines (default 300)\n"
               "  --plugin        the plug-in module (default: the one built beside this)\n");
}

// Arguments are consumed in pairs, so "--rate 44100 --seed" fails at --seed because no value
// follows it. A help request also returns false, which makes main print the usage and exit with 2.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return false;
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    char* end = nullptr;
    if (arg == "--seconds") {
      o.seconds = std::strtod(v, &end);
    } else if (arg == "--rate") {
      o.rate = std::strtof(v, &end);
    } else if (arg == "--seed") {
      o.seed = std::strtoull(v, &end, 10);
    } else if (arg == "--max-block") {
      o.maxBlock = static_cast<int32_t>(std::strtol(v, &end, 10));
    } else if (arg == "--report-every") {
      o.reportEvery = std::strtod(v, &end);
    } else if (arg == "--plugin") {
      o.plugin = v;
      // A path has no numeric end to check; falling through with end still null would reject it.
      continue;
    } else {
      return false;
    }
    // The conversion leaves end at the first character it could not use: "48000Hz" stops at the H
    // and is refused rather than read as 48000.
    if (!end || *end != '\0') return false;
  }
  // NaN fails any > 0 comparison, and isfinite turns away a rate of "inf", which strtof accepts as
  // a number.
  return o.seconds > 0 && o.rate > 0 && std::isfinite(o.rate) && o.maxBlock > 0 &&
         o.reportEvery > 0;
}

// "Sens" mostly inside 0..1, sometimes above it or below 0.
float randomSens(twtest::Rng& rng) {
  // The exact ends get a tenth of the draws each, since a uniform draw would hardly ever land on
  // them. Values above 1 and below 0 get another tenth each, which leaves six in ten for the
  // normal range.
  const int32_t kind = rng.below(10);
  if (kind == 0) return 0.0f;
  if (kind == 1) return 1.0f;
  if (kind == 2) return static_cast<float>(rng.uniform(1.0, 1.5));
  if (kind == 3) return static_cast<float>(rng.uniform(-0.3, 0.0));
  return static_cast<float>(rng.uniform());
}

// "OutVol" mostly inside 0..1, sometimes silence, unity or above.
float randomOutVol(twtest::Rng& rng) {
  // Three tenths go to exact 0, exact 1 and the range from 1 to 2; the other seven stay in the
  // normal range.
  const int32_t kind = rng.below(10);
  if (kind == 0) return 0.0f;
  if (kind == 1) return 1.0f;
  if (kind == 2) return static_cast<float>(rng.uniform(1.0, 2.0));
  return static_cast<float>(rng.uniform());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    usage();
    return 2;
  }

  twtest::PluginLoader module(o.plugin);
  auto entry = module.mainEntry();
  if (!entry) {
    std::fprintf(stderr, "tarnwhistle-soak: cannot load the plug-in: %s\n", module.error().c_str());
    return 2;
  }
  AEffect* fx = entry(&twtest::testHostCallback);
  if (!fx) {
    std::fprintf(stderr, "tarnwhistle-soak: the plug-in's entry returned null\n");
    return 2;
  }

  // The model morphs its own kernel table from the built-in responses.
  twtest::ReferenceModel model;

  // Rate and block size are set while the plug-in is still suspended, and only then is it resumed.
  // The model is given the same rate before any audio, as the outputs could not be expected to
  // match otherwise.
  fx->dispatcher(fx, effSetSampleRate, 0, 0, nullptr, o.rate);
  fx->dispatcher(fx, effSetBlockSize, 0, o.maxBlock, nullptr, 0.0f);
  fx->dispatcher(fx, effMainsChanged, 0, 1, nullptr, 0.0f);
  model.setSampleRate(o.rate);

  // The defaults give 3600 * 48000 = 172,800,000 frames.
  const int64_t total = static_cast<int64_t>(std::llround(o.seconds * o.rate));
  // A very short interval could round to 0 frames, and nextReport would then never advance; the
  // minimum is one frame.
  const int64_t reportFrames = std::max<int64_t>(1, std::llround(o.reportEvery * o.rate));
  std::printf("soak: %.0f s of audio at %.0f Hz (%" PRId64 " frames), seed %" PRIu64
              ", blocks up to %d frames\n",
              o.seconds, static_cast<double>(o.rate), total, o.seed, o.maxBlock);
  std::fflush(stdout);

  twtest::Rng rng(o.seed);
  // The samples come from their own generator, so the draws for events and block sizes do not
  // disturb the audio sequence.
  twtest::VariedAudio audio(o.seed * 0x9E3779B97F4A7C15ull + 3, o.rate);
  // Every buffer holds maxBlock frames, which is enough because randomBlockSize never returns more
  // than that.
  const size_t cap = static_cast<size_t>(o.maxBlock);
  std::vector<float> inL(cap), inR(cap), outL(cap), outR(cap), refL(cap), refR(cap);

  int64_t frames = 0, blocks = 0, paramChanges = 0, emptyCalls = 0, accumulating = 0, inPlace = 0,
          suspends = 0, mismatches = 0;
  // Frame 0 can be a real mismatch, so -1 stands for none found yet.
  int64_t firstMismatch = -1;
  float firstGot = 0.0f, firstWant = 0.0f;
  int64_t nextReport = reportFrames;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  while (frames < total) {
    // The last block is shortened to end exactly on total: with 700 of 1000 frames done, a draw of
    // 512 becomes 300.
    const int32_t n = static_cast<int32_t>(
        std::min<int64_t>(twtest::randomBlockSize(rng, o.maxBlock), total - frames));

    // Between blocks, as hosts do: automation, suspend and resume, block
    // size changes, empty calls. Only the parameters reach the model.
    if (rng.chance(0.05)) {
      // One float is drawn and handed to both sides, so they start from identical bits.
      const float v = randomSens(rng);
      fx->setParameter(fx, 0, v);
      model.setSens(v);
      ++paramChanges;
    }
    if (rng.chance(0.05)) {
      const float v = randomOutVol(rng);
      fx->setParameter(fx, 1, v);
      model.setOutVol(v);
      ++paramChanges;
    }
    // The model is not told about this, so a plug-in that cleared or changed its audio state
    // across suspend and resume would show up as mismatches. The announced size goes only to the
    // plug-in; later blocks are still drawn up to maxBlock and may be larger.
    if (rng.chance(0.002)) {
      fx->dispatcher(fx, effMainsChanged, 0, 0, nullptr, 0.0f);
      fx->dispatcher(fx, effSetBlockSize, 0, 1 + rng.below(o.maxBlock), nullptr, 0.0f);
      fx->dispatcher(fx, effMainsChanged, 0, 1, nullptr, 0.0f);
      ++suspends;
    }
    if (rng.chance(0.01)) {
      float* ins[2] = {inL.data(), inR.data()};
      float* outs[2] = {outL.data(), outR.data()};
      // Either 0 or a negative count from -1 to -1000. The model skips these calls, so any state
      // the plug-in advanced here would surface in later blocks.
      const int32_t none = rng.chance(0.5) ? 0 : -1 - rng.below(1000);
      (rng.chance(0.5) ? fx->process : fx->processReplacing)(fx, ins, outs, none);
      ++emptyCalls;
    }

    audio.fill(inL.data(), inR.data(), n);
    const bool accumulate = rng.chance(0.3);
    const bool sameBuffers = rng.chance(0.1);
    if (accumulate) {
      // What the output buffers held before; in place that is the input.
      for (int32_t i = 0; i < n; ++i) {
        // Both copies get the same starting value, because accumulating adds to what is already
        // there. When replacing, nothing is prepared and the old contents must simply be
        // overwritten.
        outL[i] = refL[i] = sameBuffers ? inL[i] : static_cast<float>(rng.uniform(-1.0, 1.0));
        outR[i] = refR[i] = sameBuffers ? inR[i] : static_cast<float>(rng.uniform(-1.0, 1.0));
      }
      ++accumulating;
    }
    // The model first: in place, the plug-in overwrites its input.
    model.process(inL.data(), inR.data(), refL.data(), refR.data(), n, accumulate);
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {sameBuffers ? inL.data() : outL.data(),
                      sameBuffers ? inR.data() : outR.data()};
    inPlace += sameBuffers;
    (accumulate ? fx->process : fx->processReplacing)(fx, ins, outs, n);

    for (int32_t i = 0; i < n; ++i) {
      // Results are read through outs, since an in-place block leaves them in the input buffers.
      const float* got[2] = {outs[0], outs[1]};
      const float want[2] = {refL[i], refR[i]};
      for (int c = 0; c < 2; ++c) {
        // Comparing bits also tells 0.0 from -0.0, which == would call equal.
        if (bitsOf(got[c][i]) != bitsOf(want[c])) {
          if (firstMismatch < 0) {
            // frames still counts only the finished blocks here, so the sum is the position in the
            // whole run: 4096 done and i = 10 gives 4106.
            firstMismatch = frames + i;
            firstGot = got[c][i];
            firstWant = want[c];
          }
          // Counts channel samples, so one frame can add two.
          ++mismatches;
        }
      }
    }
    frames += n;
    ++blocks;

    // At most one line is printed per block, even when a block spans several intervals.
    if (frames >= nextReport) {
      std::printf("soak: %9.0f s of audio, %" PRId64 " frames, %" PRId64
                  " mismatches, %.1f s elapsed\n",
                  static_cast<double>(frames) / o.rate, frames, mismatches, elapsed());
      std::fflush(stdout);
      nextReport += reportFrames;
    }
  }

  fx->dispatcher(fx, effMainsChanged, 0, 0, nullptr, 0.0f);
  // fx must not be used after this call, as closing ends the instance.
  const intptr_t closed = fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f);

  const double wall = elapsed();
  std::printf("soak: frames processed %" PRId64 " (%.1f s of audio at %.0f Hz)\n", frames,
              static_cast<double>(frames) / o.rate, static_cast<double>(o.rate));
  std::printf("soak: blocks %" PRId64 " (accumulating %" PRId64 ", in place %" PRId64
              "), empty calls %" PRId64 ", parameter changes %" PRId64 ", suspend/resume %" PRId64
              "\n",
              blocks, accumulating, inPlace, emptyCalls, paramChanges, suspends);
  std::printf("soak: mismatching samples %" PRId64 "\n", mismatches);
  if (firstMismatch >= 0) {
    // Nine significant digits are enough to identify any float exactly.
    std::printf("soak: first mismatch at frame %" PRId64 ": plug-in %.9g, model %.9g\n",
                firstMismatch, static_cast<double>(firstGot), static_cast<double>(firstWant));
  }
  std::printf("soak: wall time %.1f s (%.1fx real time)\n", wall,
              static_cast<double>(frames) / o.rate / (wall > 0 ? wall : 1));
  // A wrong answer to the close request fails the run even when every sample matched.
  if (closed != 1) {
    std::printf("soak: effClose answered %" PRIdPTR "\n", closed);
    return 1;
  }
  return mismatches == 0 ? 0 : 1;
}
