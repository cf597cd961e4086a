// Display texts for parameter values.
#pragma once

namespace vst2 {

// Writes value as a decimal text of exactly eight characters plus the NUL:
// a "-" for negative values, the integer digits (a single 0 below one), the
// point, and as many fraction digits as fill the eight characters, truncated
// and never rounded. Values out of range give "Huge!". At most 9 bytes are
// written. [any thread]
void formatFloat8(float value, char* text);

}  // namespace vst2
