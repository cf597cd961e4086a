// 2^y rounded to the nearest double, from basic IEEE operations only.
//
// The follower's factors are powers of two of a small exponent. C runtimes
// disagree in the last bit for some of them (one of the Windows runtimes
// misrounds a few hundred common sample rates), so the effect computes them
// itself, the same way on every target: a double-double evaluation that
// carries about 100 bits and then rounds once. No library call is involved,
// so the result depends on nothing but SSE2 double arithmetic.
#pragma once

namespace tw {

// 2^y for any double: +inf above the double range, 0 below it, NaN for NaN.
// Correctly rounded for normal results unless 2^y lies within about 2^-100
// of a rounding boundary.
double powerOfTwo(double y);

}  // namespace tw
