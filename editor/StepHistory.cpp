/*
 * Stores columns in a ring: push writes at next, overwriting the oldest once full, and at maps an
 * age to its slot.
 */
#include <cstddef>

#include "editor/EditorView.h"

namespace tw::editor {

StepHistory::StepHistory() : ring(kColumns) {}

void StepHistory::push(const LiveSnapshot& live) {
  if (live.sequence == 0 || live.sequence == lastSequence) return;
  lastSequence = live.sequence;
  ring[static_cast<std::size_t>(next)] =
      Column{live.stepLow, live.stepHigh, live.envelopeDb, live.outputPeak};
  next = (next + 1) % kColumns;
  if (count < kColumns) ++count;
}

void StepHistory::clear() {
  next = 0;
  count = 0;
  lastSequence = 0;
}

StepHistory::Column StepHistory::at(int32_t i) const {
  // Adding kColumns keeps the dividend from going negative: next 3 with count 150 gives slot 3.
  const int32_t oldest = (next - count + kColumns) % kColumns;
  return ring[static_cast<std::size_t>((oldest + i) % kColumns)];
}

}  // namespace tw::editor
