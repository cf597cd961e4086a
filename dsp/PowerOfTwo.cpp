#include "dsp/PowerOfTwo.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace tw {

namespace {

// A value hi + lo with |lo| at most half an ulp of hi.
struct DoubleDouble {
  double hi;
  double lo;
};

// Error-free sum: s + err == a + b exactly.
DoubleDouble twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// The same for |a| >= |b|.
DoubleDouble quickTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// Error-free product without a fused multiply-add: Dekker's product with
// Veltkamp's split. Only used on values far below the overflow range.
DoubleDouble twoProduct(double a, double b) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double ca = kSplitter * a;
  const double aHi = ca - (ca - a);
  const double aLo = a - aHi;
  const double cb = kSplitter * b;
  const double bHi = cb - (cb - b);
  const double bLo = b - bHi;
  const double p = a * b;
  return {p, ((aHi * bHi - p) + aHi * bLo + aLo * bHi) + aLo * bLo};
}

DoubleDouble add(DoubleDouble a, DoubleDouble b) {
  DoubleDouble s = twoSum(a.hi, b.hi);
  const DoubleDouble t = twoSum(a.lo, b.lo);
  s.lo += t.hi;
  s = quickTwoSum(s.hi, s.lo);
  s.lo += t.lo;
  return quickTwoSum(s.hi, s.lo);
}

DoubleDouble multiply(DoubleDouble a, DoubleDouble b) {
  DoubleDouble p = twoProduct(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return quickTwoSum(p.hi, p.lo);
}

// a / b for a small integer b.
DoubleDouble divide(DoubleDouble a, double b) {
  const double q1 = a.hi / b;
  const DoubleDouble p = twoProduct(q1, b);
  DoubleDouble r = twoSum(a.hi, -p.hi);
  r.lo -= p.lo;
  r.lo += a.lo;
  const double q2 = (r.hi + r.lo) / b;
  return quickTwoSum(q1, q2);
}

// 2^n for an integer n in -1022..1023, built from its bits.
double exactPowerOfTwo(int32_t n) {
  const uint64_t bits = static_cast<uint64_t>(n + 1023) << 52;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// ln 2 as a double-double (106 bits).
constexpr DoubleDouble kLn2{0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

}  // namespace

double powerOfTwo(double y) {
  if (y != y) return y;
  if (y >= 1024.0) return std::numeric_limits<double>::infinity();
  if (y < -1076.0) return 0.0;

  // y = n + f with n the nearest integer and |f| <= 1/2; f is exact.
  const int32_t n = static_cast<int32_t>(y >= 0.0 ? y + 0.5 : y - 0.5);
  const double f = y - static_cast<double>(n);

  // 2^f = e^t with t = f ln 2, by the Taylor series in Horner form:
  // 1 + t/1 (1 + t/2 (1 + t/3 (...))). |t| <= 0.35, so 24 terms leave a
  // truncation error below 2^-110.
  DoubleDouble t = twoProduct(f, kLn2.hi);
  t.lo += f * kLn2.lo;
  t = quickTwoSum(t.hi, t.lo);
  DoubleDouble r{1.0, 0.0};
  for (int k = 24; k >= 1; --k) r = add({1.0, 0.0}, divide(multiply(r, t), k));

  // r.hi is r rounded to nearest; scaling by 2^n is exact in the normal
  // range. Below it, scale in two steps so the one rounding happens last.
  if (n > 1023) return r.hi * exactPowerOfTwo(1023) * 2.0;
  if (n >= -1022) return r.hi * exactPowerOfTwo(n);
  return (r.hi * exactPowerOfTwo(n + 200)) * exactPowerOfTwo(-200);
}

}  // namespace tw
