// The order of the FIR sums, probed on every instruction-set path with
// windows crafted so that any other order gives other bits:
//
// - the four lane sums of a frame hold a tiny t, an x, its exact negative -x
//   and a zero, in each of the 24 arrangements over the lanes. The exact
//   negatives come from the built-in kernels K of the step in use: an input
//   K[b] x 2^-10 at tap a and -K[a] x 2^-10 at tap b give the products
//   K[a] x (K[b] x 2^-10) and K[b] x (-K[a] x 2^-10). With t below half an
//   ulp of x in double, ((l0 + l1) + l2) + l3 keeps t or loses it depending
//   on where it meets x and -x;
// - all 100 products -0: each lane sum, starting from its group 0 product,
//   stays -0, and so does the output (a sum started from +0 gives +0).
//
// Each probe's frame sits at every position a path can give it: each of
// the first nine and the last eight frames of a batch, so at every offset
// within the frames a path sums side by side, and at both batch edges; and
// again with blocks of many sizes, where short batches take other routes.
// Every frame of the run is also compared with the reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OnEachPath.h"
#include "core/EffectCore.h"
#include "tests/support/Bits.h"
#include "tests/support/ReferenceModel.h"
#include "tests/support/Signals.h"

namespace twtest {
namespace {

constexpr int32_t kStep = 127;  // "Sens" 1 selects it at every frame
constexpr int32_t kArrangements = 24;
constexpr int32_t kNegativeZeros = kArrangements;  // the all -0 probe
constexpr int32_t kProbeKinds = kArrangements + 1;
constexpr int32_t kSlot = 256;  // frames per probe: its window never reaches the one before
constexpr int32_t kPositions[] = {0,   1,   2,   3,   4,   5,   6,   7,  8,
                                  120, 121, 122, 123, 124, 125, 126, 127};

// Tap k of the kernel every frame uses.
struct Kernel {
  explicit Kernel(const float* table) {
    for (int32_t k = 0; k < tw::kFirLength; ++k) tap[k] = table[tw::kFirLength * kStep + k];
  }
  float tap[tw::kFirLength];
};

// A tap of lane `lane` (taps lane, lane + 4, ...) whose kernel value is not
// tiny, starting the search at group `from`.
int32_t tapOfLane(const Kernel& kernel, int32_t lane, int32_t from) {
  for (int32_t i = 0; i < tw::kFirGroups; ++i) {
    const int32_t tap = lane + 4 * ((from + i) % tw::kFirGroups);
    if (std::fabs(kernel.tap[tap]) > 1e-3f) return tap;
  }
  ADD_FAILURE() << "no usable tap in lane " << lane;
  return lane;
}

// Puts the probe's samples into a channel whose frame `target` then sees
// them; returns the lane sums that frame forms (lane j: taps j, j + 4, ...).
std::vector<float> placeProbe(std::vector<float>& channel, int32_t target, int32_t kind,
                              int32_t variant, const Kernel& kernel) {
  std::vector<float> lanes(4, 0.0f);
  if (kind == kNegativeZeros) {
    for (int32_t k = 0; k < tw::kFirLength; ++k)
      channel[target - k] = std::copysign(0.0f, -kernel.tap[k]);
    lanes.assign(4, -0.0f);
    return lanes;
  }
  // Lanes of x, -x and t, in arrangement `kind`; the fourth holds zeros.
  int32_t free[4] = {0, 1, 2, 3};
  const int32_t laneX = free[kind / 6];
  std::remove(free, free + 4, laneX);
  const int32_t laneMinusX = free[(kind / 2) % 3];
  std::remove(free, free + 3, laneMinusX);
  const int32_t laneT = free[kind % 2];
  const int32_t a = tapOfLane(kernel, laneX, variant);
  const int32_t b = tapOfLane(kernel, laneMinusX, variant + 9);
  const int32_t c = tapOfLane(kernel, laneT, variant + 17);
  channel[target - a] = kernel.tap[b] * 0x1p-10f;
  channel[target - b] = -kernel.tap[a] * 0x1p-10f;
  channel[target - c] = kernel.tap[c] * 0x1p-80f;
  lanes[laneX] = kernel.tap[a] * channel[target - a];
  lanes[laneMinusX] = kernel.tap[b] * channel[target - b];
  lanes[laneT] = kernel.tap[c] * channel[target - c];
  EXPECT_EQ(lanes[laneMinusX], -lanes[laneX]);
  EXPECT_NE(lanes[laneT], 0.0f);
  return lanes;
}

struct Probes {
  Stereo in;
  std::vector<int32_t> targets;
  std::vector<std::vector<float>> lanesL, lanesR;
};

// Every probe kind at every position, left and right in different kinds.
Probes makeProbes(const Kernel& kernel) {
  Probes p;
  const int32_t count = kProbeKinds * static_cast<int32_t>(std::size(kPositions));
  p.in.left.assign(kSlot * (count + 1), 0.0f);
  p.in.right.assign(p.in.left.size(), 0.0f);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t kind = i % kProbeKinds;
    const int32_t position = kPositions[i / kProbeKinds];
    // Batches start every 128 frames of a call that begins at frame 0.
    const int32_t target = kSlot * (i + 1) + position;
    p.targets.push_back(target);
    p.lanesL.push_back(placeProbe(p.in.left, target, kind, i, kernel));
    p.lanesR.push_back(placeProbe(p.in.right, target, (kind + 12) % kProbeKinds, i + 5, kernel));
  }
  return p;
}

// The rule's output from four lane sums, at OutVol 1: ((l0 + l1) + l2) + l3
// in double, rounded once.
float ruleOutput(const std::vector<float>& l) {
  return static_cast<float>(((static_cast<double>(l[0]) + l[1]) + l[2]) + l[3]);
}

// Replacing in one call, or accumulating onto -0 in blocks of many sizes.
Output runEffect(const Stereo& in, bool inBlocks) {
  auto fx = std::make_unique<tw::EffectCore>();
  fx->setParameter(0, 1.0f);
  fx->setParameter(1, 1.0f);
  const float start = inBlocks ? -0.0f : 0.0f;
  Output out{std::vector<float>(in.left.size(), start), std::vector<float>(in.left.size(), start)};
  constexpr int32_t kBlocks[] = {1, 127, 128, 129, 31, 32, 33, 2, 64, 7, 100, 3, 65, 10, 5};
  const int32_t frames = in.frames();
  size_t b = 0;
  for (int32_t pos = 0; pos < frames; ++b) {
    const int32_t n = inBlocks ? std::min(kBlocks[b % std::size(kBlocks)], frames - pos) : frames;
    const float* inputs[2] = {in.left.data() + pos, in.right.data() + pos};
    float* outputs[2] = {out.left.data() + pos, out.right.data() + pos};
    fx->process(inputs, outputs, n,
                inBlocks ? tw::OutputMode::Accumulate : tw::OutputMode::Replace);
    pos += n;
  }
  return out;
}

Output runModel(const float* table, const Stereo& in, bool inBlocks) {
  ReferenceModel model(table);
  model.setSens(1.0f);
  model.setOutVol(1.0f);
  const float start = inBlocks ? -0.0f : 0.0f;
  Output out{std::vector<float>(in.left.size(), start), std::vector<float>(in.left.size(), start)};
  model.process(in.left.data(), in.right.data(), out.left.data(), out.right.data(), in.frames(),
                inBlocks);
  return out;
}

class OrderProbe : public OnEachPath {};

TEST_P(OrderProbe, EveryProbeAtEveryPositionGivesTheRulesBits) {
  const auto core = std::make_unique<tw::EffectCore>();
  const Kernel kernel(core->kernelTable());
  const Probes probes = makeProbes(kernel);
  for (bool inBlocks : {false, true}) {
    const Output got = runEffect(probes.in, inBlocks);
    for (size_t i = 0; i < probes.targets.size(); ++i) {
      const int32_t n = probes.targets[i];
      const std::string where = "probe " + std::to_string(i) + " (kind " +
                                std::to_string(i % kProbeKinds) + ", batch position " +
                                std::to_string(n % 128) + "), in blocks " +
                                std::to_string(inBlocks);
      // An accumulating call adds the -0 the buffer held: no change.
      const float wantL = ruleOutput(probes.lanesL[i]);
      const float wantR = ruleOutput(probes.lanesR[i]);
      if (i % kProbeKinds == kNegativeZeros) {
        ASSERT_EQ(bitsOf(got.left[n]), bitsOf(-0.0f)) << where;
      } else {
        ASSERT_EQ(got.left[n], wantL) << where;
      }
      if ((i + 12) % kProbeKinds == kNegativeZeros) {
        ASSERT_EQ(bitsOf(got.right[n]), bitsOf(-0.0f)) << where;
      } else {
        ASSERT_EQ(got.right[n], wantR) << where;
      }
    }
    EXPECT_EQ(firstDifference(got, runModel(core->kernelTable(), probes.in, inBlocks)), "")
        << "in blocks " << inBlocks;
  }
}

TEST(OrderProbeDesign, SomeArrangementsTellTheOrdersApart) {
  // The probes are worth running only if other orders of the horizontal
  // sum give other values for them.
  const auto core = std::make_unique<tw::EffectCore>();
  const Kernel kernel(core->kernelTable());
  const Probes probes = makeProbes(kernel);
  int32_t telling = 0;
  for (const std::vector<float>& l : probes.lanesL) {
    const double reassociated =
        (static_cast<double>(l[0]) + (static_cast<double>(l[1]) + l[2])) + l[3];
    const double reversed = ((static_cast<double>(l[3]) + l[2]) + l[1]) + l[0];
    const float want = ruleOutput(l);
    if (static_cast<float>(reassociated) != want || static_cast<float>(reversed) != want) ++telling;
  }
  EXPECT_GE(telling, static_cast<int32_t>(probes.lanesL.size()) / 4);
}

TW_ON_EACH_PATH(OrderProbe);

}  // namespace
}  // namespace twtest
