// Runs the suite and ends with a summary of the ratios the fast path is
// judged by, all taken from this one run. Exits non-zero when any benchmark
// found the plug-in's output differing from the literal form's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/Signals.h"
#include "dsp/StereoFir.h"
#include "kernels/KernelBank.h"

namespace twbench {

namespace {

// The console table as usual, and every run's counters kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // The library may call this several times. Each call prints through the base class first, then
  // files the usable runs under their names, so printSummary can look them up once everything has
  // finished.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the fastest one stands for the benchmark.
      const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      // A failed run leaves no entry, which value() later turns into 0 and printRatio into "not
      // measured". Of the aggregates only "min" passes; a mean or deviation stored under the same
      // name would overwrite the figure.
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !fastest)) continue;
      // Single repetitions share their run name with the "min" aggregate, so once that is stored
      // they must not replace it. Without an aggregate, the last single run stays.
      if (!fastest && fastestKnown.count(run.run_name.str())) continue;
      if (fastest) fastestKnown.insert(run.run_name.str());
      std::map<std::string, double>& values = results[run.run_name.str()];
      // The library has already applied the rate and invert flags to these counters, so the values
      // are final figures, not raw totals.
      for (const auto& [name, counter] : run.counters) values[name] = counter.value;
      // The adjusted time is per iteration in the run's own unit, and the factor brings it to
      // nanoseconds: 2.5 in microseconds becomes 2.5 * 1e3 = 2500. The last branch covers seconds.
      values["time_ns"] =
          run.GetAdjustedRealTime() * (run.time_unit == benchmark::kNanosecond    ? 1.0
                                       : run.time_unit == benchmark::kMicrosecond ? 1e3
                                       : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                                  : 1e9);
    }
  }

  // A counter of one run, or 0 when that run is missing or failed.
  double value(const std::string& run, const std::string& counter) const {
    // Uses find, since operator[] would insert the missing name and is not available on a const
    // map.
    auto r = results.find(run);
    if (r == results.end()) return 0.0;
    auto c = r->second.find(counter);
    return c == r->second.end() ? 0.0 : c->second;
  }
  // The "frame" counter is an inverted rate, that is seconds per frame, so 2e-9 gives 2 ns. A
  // missing run stays 0, which the callers test for.
  double nsPerFrame(const std::string& run) const { return value(run, "frame") * 1e9; }

 private:
  // Run name, then counter name, then value. The outer keys must equal the registered benchmark
  // names that the summaries spell out.
  std::map<std::string, std::map<std::string, double>> results;
  std::set<std::string> fastestKnown;
};

// Prints numerator / denominator, so 14 ns over 10 ns shows as 1.40. The target is only text
// beside the figure: nothing compares the two, and a missed target leaves the exit status alone. A
// zero on either side means a run is absent, for example because it was filtered out on the
// command line, and this also keeps the division from dividing by zero.
void printRatio(const char* what, double numerator, double denominator, const char* target) {
  if (numerator <= 0.0 || denominator <= 0.0) {
    std::printf("  %-58s  (not measured)\n", what);
    return;
  }
  std::printf("  %-58s %8.2f   %s\n", what, numerator / denominator, target);
}

// The ratios on the hardest signal, the small blocks and the SIMD peer.
void printHardSummary(const SummaryReporter& r) {
  const int32_t changes = stepChanges(SignalKind::kHard);
  const int32_t frames = testSignal(SignalKind::kHard).frames();
  // The first frame has no predecessor, so the percentage is taken over frames - 1 comparisons.
  std::printf(
      "\nFrames (of %d) whose kernel step differs from the previous frame's: hard %d (%.1f %%)\n",
      frames, changes, 100.0 * changes / (frames - 1));
  const double hard = r.nsPerFrame("plugin/hard/512");
  std::printf("Summary (hard signal first, this run):\n");
  // One second of audio costs hard * kSampleRate nanoseconds. At 48000 frames and 10 ns each that
  // is 480000 ns, and 1e9 / 480000 gives about 2083x. A missing run prints 0 instead of dividing
  // by zero.
  std::printf("  %-52s %8.2f ns/frame, %.0fx real time at 48 kHz\n", "plug-in, hard, block 512",
              hard, hard > 0.0 ? 1e9 / (hard * kSampleRate) : 0.0);
  // Both sides exist only where the processor supports AVX2, because neither benchmark is
  // registered otherwise; elsewhere the line reads "not measured".
  printRatio("hard, 512: AVX2 path (forced) / AVX2 roofline", r.nsPerFrame("path/avx2/hard/512"),
             r.nsPerFrame("roofline/avx2"), "(target: at most 1.4)");
  printRatio("hard, 512: SSE path (forced) / SSE roofline", r.nsPerFrame("path/sse/hard/512"),
             r.nsPerFrame("roofline/sse"), "(target: at most 1.3)");
  printRatio("moving, 512: AVX2 path (forced) / AVX2 roofline",
             r.nsPerFrame("path/avx2/moving/512"), r.nsPerFrame("roofline/avx2"),
             "(target: at most 1.2)");
  // Here the slower form is the numerator, so a larger figure is better, unlike the roofline
  // ratios above.
  printRatio("hard, 512: straightforward form / plug-in", r.nsPerFrame("straightforward/hard/512"),
             hard, "(target: at least 11)");
  // A block of 1 pays the whole cost of a call for each frame, while 4096 frames share it, so this
  // ratio shows the overhead per call.
  printRatio("moving: block 1 / block 4096, per frame", r.nsPerFrame("plugin/moving/1"),
             r.nsPerFrame("plugin/moving/4096"), "(target: at most 3)");
  printRatio("hard: block 1 / block 4096, per frame", r.nsPerFrame("plugin/hard/1"),
             r.nsPerFrame("plugin/hard/4096"), "(target: at most 3)");
  printRatio("moving: block 32 / block 4096, per frame", r.nsPerFrame("plugin/moving/32"),
             r.nsPerFrame("plugin/moving/4096"), "(target: at most 1.05)");
  printRatio("hard: block 32 / block 4096, per frame", r.nsPerFrame("plugin/hard/32"),
             r.nsPerFrame("plugin/hard/4096"), "(target: at most 1.05)");
  printRatio("hard, 512: VOLK static stereo FIR / plug-in", r.nsPerFrame("volk/hard/512"), hard,
             "(target: above 1)");
}

// The ratios to this machine's limit: the AVX-512 roofline of the FIR
// alone, the follower's share, and the small blocks against the bound of
// one frame per call.
void printLimitSummary(const SummaryReporter& r) {
  const double hard = r.nsPerFrame("plugin/hard/512");
  const double scrambled = r.nsPerFrame("plugin/scrambled/512");
  std::printf("\nFrames whose kernel step differs from the previous frame's: scrambled %d\n",
              stepChanges(SignalKind::kScrambled));
  std::printf("Summary (the machine's limit, this run; the path the detection picks: %s):\n",
              tw::firPathName(tw::firPath()));
  // The "general" roofline loads separate kernel rows for each pair of frames, so it is the limit
  // for arbitrary steps; the "alternating" one below shares a single pair of rows and sets a
  // stricter mark.
  printRatio("hard (steps taking turns), 512: plug-in / AVX-512 roofline", hard,
             r.nsPerFrame("roofline/avx512/general"), "(target: at most 1.0)");
  printRatio("scrambled, 512: plug-in / AVX-512 roofline", scrambled,
             r.nsPerFrame("roofline/avx512/general"), "(target: at most 1.15)");
  printRatio("hard, 512: plug-in / AVX-512 roofline, shared rows", hard,
             r.nsPerFrame("roofline/avx512/alternating"), "");
  // The follower is timed without the FIR, so this is roughly its share of the plug-in's time. An
  // empty target marks a figure given for information only.
  printRatio("hard: follower alone / plug-in, 512", r.nsPerFrame("follower/hard"), hard, "");
  printRatio("hard, 512: AVX-512 path (forced) / AVX2 path (forced)",
             r.nsPerFrame("path/avx512/hard/512"), r.nsPerFrame("path/avx2/hard/512"), "");
  printRatio("hard: block 1 / one frame per call", r.nsPerFrame("plugin/hard/1"),
             r.nsPerFrame("bound/one-frame-call/hard"), "(target: at most 1.5)");
  // Each size must also be in kHardBlocks of bench/PluginBench.cpp, or no run of that name exists
  // to read.
  for (int32_t block : {1, 2, 3, 4, 16, 32, 512}) {
    const std::string what = "hard: block " + std::to_string(block) + " / block 4096, per frame";
    printRatio(what.c_str(), r.nsPerFrame("plugin/hard/" + std::to_string(block)),
               r.nsPerFrame("plugin/hard/4096"), block == 32 ? "(target: at most 1.05)" : "");
  }
}

// Needs the complete results, so it runs after the last benchmark. The hard and limit ratios come
// first, then the moving signal and the cost of an instance.
void printSummary(const SummaryReporter& r) {
  printHardSummary(r);
  printLimitSummary(r);
  const double plugin = r.nsPerFrame("plugin/moving/512");
  std::printf(
      "\nFrames (of %d) whose kernel step differs from the previous frame's: moving %d, "
      "steady %d, silence %d\n",
      kSignalFrames, stepChanges(SignalKind::kMoving), stepChanges(SignalKind::kSteady),
      stepChanges(SignalKind::kSilence));
  std::printf("Summary (moving signal, block 512, this run):\n");
  std::printf("  %-44s %8.2f ns/frame, %.0fx real time at 48 kHz\n", "plug-in", plugin,
              plugin > 0.0 ? 1e9 / (plugin * kSampleRate) : 0.0);
  printRatio("literal form / plug-in", r.nsPerFrame("literal/moving/512"), plugin,
             "(target: at least 10)");
  printRatio("peer (fixed 100-tap stereo FIR) / plug-in", r.nsPerFrame("peer/moving/512"), plugin,
             "(target: above 1)");
  const std::string path = tw::firPathName(tw::firPath());
  std::printf("  %-44s %8s\n", "path the processor detection picks", path.c_str());
  printRatio(("plug-in / " + path + " roofline").c_str(), plugin, r.nsPerFrame("roofline/" + path),
             "(target: at most 1.5)");
  printRatio("SSE path (forced, in process) / SSE roofline", r.nsPerFrame("path/sse/moving/512"),
             r.nsPerFrame("roofline/sse"), "(target for that path: at most 1.5)");
  printRatio("AVX2 path (forced, in process) / AVX2 roofline", r.nsPerFrame("path/avx2/moving/512"),
             r.nsPerFrame("roofline/avx2"), "(target for that path: at most 1.5)");
  printRatio("block 32 / block 4096, per frame", r.nsPerFrame("plugin/moving/32"),
             r.nsPerFrame("plugin/moving/4096"), "(target: at most 1.5)");
  // Both figures are counters set by benchConstruct; if that benchmark failed or was filtered out,
  // they print as 0.
  const double bytes = r.value("instance/construct", "bytes");
  std::printf("  %-44s %8.0f bytes (sizeof %.0f; target: at most 262144)\n", "one instance", bytes,
              r.value("instance/construct", "sizeof"));
  // One iteration of that benchmark creates and closes an instance, so its time covers both;
  // dividing by 1e3 turns nanoseconds into microseconds.
  std::printf("  %-44s %8.1f us\n", "construction and close of one instance",
              r.value("instance/construct", "time_ns") / 1e3);
}

}  // namespace

}  // namespace twbench

// The benchmarks registered themselves in static initializers, so all are known before main
// starts. Initialize removes the library's own flags from argv, and anything left over ends the
// run with 1 before time is spent measuring.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Passed as the display reporter in place of the default one, and kept in main because the
  // summary reads its results after the run.
  twbench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  twbench::printSummary(reporter);
  // Tested after the summary, so a failing run still shows the ratios that could be measured while
  // the exit status reports the failure.
  if (twbench::anyFailure()) {
    std::fprintf(stderr, "\nThe plug-in's output differs from the literal form: see above.\n");
    return 1;
  }
  return 0;
}
