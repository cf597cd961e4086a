#!/usr/bin/env python3
"""Designs the five built-in impulse responses and checks every rule they obey.

The responses stand for measurements of one device at five drive levels,
quietest (0) to loudest (4). Some taps are fixed (the "telling" taps below,
the main peak at tap 21, the largest positive value of each response and its
tap, the taps where the sign turns); this script designs the rest:

* Taps 12..18 continue the converter's pre-ringing: the sign flips at every
  tap and the magnitude grows towards the main peak along a quadratic in the
  log domain that meets taps 9..11 and tap 19 smoothly.
* Taps 25..98 are the device's ringing after the main peak: a smooth
  oscillation drawn as a C1 piecewise cubic through its zero crossings (half
  a tap before each sign turn) and its lobe extrema. Lobe amplitudes decay
  exponentially from the largest positive value on, with the decay rate
  chosen so that the curve meets the fixed tap 99; each extremum sits a
  little before the middle of its lobe, where the peak of a damped sinusoid
  with that decay lies. Where the last sign turn leaves tap 99 free to fall
  before or after the next crossing (responses 0 and 1), the decay follows
  the trend of the louder responses and the next crossing is placed so that
  the curve meets tap 99.
* Taps 100..199 are zero.

Every value is a whole number n of steps of 1/32768, written with six
significant digits (halves away from zero); the program stores the float
nearest to that decimal. The script checks every rule on the values and on
the kernel table morphed from them, and can write kernels/Responses.cpp.

    python3 scripts/design_responses.py            check and print a summary
    python3 scripts/design_responses.py --write    also write kernels/Responses.cpp
    python3 scripts/design_responses.py --verify   fail if Responses.cpp differs
    python3 scripts/design_responses.py --plot FILE.png   draw the responses

Standard library only.
"""

import argparse
import math
import os
import struct
import sys
import zlib
from fractions import Fraction

NUM_RESPONSES = 5
FIR_LENGTH = 100
IR_CAPACITY = 200
NUM_STEPS = 128
GRID = 32768

# Fixed taps: 0..11, 19..24 and 99 of each response, as written in the data.
FIXED = {
    0: ["0", "0", "-0.000274658", "-0.000518799", "-0.000732422"],
    1: ["0", "0.000183105", "0.000366211", "0.000671387", "0.00088501"],
    2: ["0", "-0.000152588", "-0.000457764", "-0.000823975", "-0.00106812"],
    3: ["0", "0.000305176", "0.000579834", "0.00100708", "0.0012207"],
    4: ["0", "-0.000274658", "-0.000701904", "-0.0012207", "-0.0015564"],
    5: ["0.000152588", "0.000396729", "0.000823975", "0.00140381", "0.00164795"],
    6: ["-0.000152588", "-0.000427246", "-0.00100708", "-0.00170898", "-0.00201416"],
    7: ["0.000213623", "0.000579834", "0.00115967", "0.00189209", "0.00210571"],
    8: ["-0.000213623", "-0.000640869", "-0.00143433", "-0.0022583", "-0.00250244"],
    9: ["0.000274658", "0.000823975", "0.00161743", "0.00250244", "0.00262451"],
    10: ["-0.000305176", "-0.00088501", "-0.00195313", "-0.00292969", "-0.00299072"],
    11: ["0.000396729", "0.00115967", "0.00219727", "0.00320435", "0.00302124"],
    19: ["0.00241089", "0.00793457", "0.0124512", "0.0129395", "0.00430298"],
    20: ["-0.00680542", "-0.0233459", "-0.036438", "-0.0430298", "-0.033905"],
    21: ["-0.0345154", "-0.0977478", "-0.230225", "-0.456543", "-0.753876"],
    22: ["-0.024231", "-0.0679016", "-0.162048", "-0.336823", "-0.621918"],
    23: ["-0.0269165", "-0.0756836", "-0.159485", "-0.269836", "-0.369507"],
    24: ["-0.0256653", "-0.068573", "-0.140167", "-0.215027", "-0.223389"],
    99: ["0.00759888", "-0.00588989", "-0.0371399", "-0.00521851", "-0.000610352"],
}

# Largest positive value of each response and its tap.
LARGEST_POSITIVE = [("0.0273438", 76), ("0.0641479", 52), ("0.12854", 40), ("0.233856", 33),
                    ("0.376526", 29)]

# Taps k in 22..99 where taps k - 1 and k have opposite signs.
SIGN_TURNS = [[50], [37, 70], [31, 52, 72, 93], [27, 42, 56, 70, 84, 98],
              [26, 36, 46, 57, 67, 78, 88, 99]]

FIRST_NONZERO = [5, 1, 0, 0, 0]
LOWEST, HIGHEST = "-0.753876", "0.376526"

# Decay per half period of the ringing for the two quietest responses, whose
# fixed taps leave it open: it follows the louder responses, whose decay is
# fixed by tap 99 (about 0.51, 0.56 and 0.69 from response 4 down to 2).
QUIET_LOBE_RATIO = {0: 0.86, 1: 0.78}

# Kernel morph segments: first step, last step, lower and upper response,
# divisor N and factor d (the double nearest to 1/N).
SEGMENTS = [(0, 49, 0, 1, 60, 1.0 / 60.0), (50, 71, 1, 2, 22, 1.0 / 22.0),
            (72, 84, 2, 3, 8, 0.125), (85, 127, 3, 4, 30, 1.0 / 30.0)]

HERE = os.path.dirname(os.path.abspath(__file__))
RESPONSES_CPP = os.path.join(HERE, "..", "kernels", "Responses.cpp")


# ---------------------------------------------------------------------------
# Numbers: the 1/32768 grid, six significant digits, float32 rounding.

def f32(x):
    """x rounded to the nearest 32-bit float (ties to even), as a Python float."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def f32_from_bits(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


def nearest_f32(q):
    """The 32-bit float nearest to the exact rational q (ties to even)."""
    if q == 0:
        return 0.0
    guess = f32(float(q))  # within an ulp or so; settle it exactly
    bits = f32_bits(guess)
    candidates = [f32_from_bits(b) for b in (bits - 1, bits, bits + 1)]
    best = min(candidates, key=lambda c: (abs(Fraction(c) - q), f32_bits(c) & 1))
    return best


def grid_decimal(n):
    """n/32768 with six significant digits, halves away from zero, as
    (mantissa, exponent): the value mantissa * 10**exponent, 100000 <= |m| < 10**6."""
    if n == 0:
        return 0, 0
    digits = abs(n) * 5 ** 15  # |n| / 32768 == digits * 10**-15 exactly
    length = len(str(digits))
    exponent = length - 6 - 15
    if length > 6:
        scale = 10 ** (length - 6)
        m, rest = divmod(digits, scale)
        if 2 * rest >= scale:
            m += 1
        if m == 10 ** 6:
            m //= 10
            exponent += 1
    else:
        m = digits * 10 ** (6 - length)
    return (m if n > 0 else -m), exponent


def decimal_text(m, exponent):
    """The decimal m * 10**exponent in positional form, trailing zeros dropped."""
    if m == 0:
        return "0"
    sign = "-" if m < 0 else ""
    digits = str(abs(m))
    point = len(digits) + exponent  # digits before the decimal point
    if point <= 0:
        text = "0." + "0" * (-point) + digits
    elif point >= len(digits):
        text = digits + "0" * (point - len(digits))
    else:
        text = digits[:point] + "." + digits[point:]
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return sign + text


def grid_text(n):
    return decimal_text(*grid_decimal(n))


def grid_float(n):
    m, exponent = grid_decimal(n)
    return nearest_f32(Fraction(m) * Fraction(10) ** exponent)


def grid_step_of(text):
    """The grid step n whose six-digit decimal is text; fails if there is none."""
    n = round(Fraction(text) * GRID)
    if grid_text(n) != text:
        raise ValueError(f"{text} is not a six-digit decimal of the 1/{GRID} grid")
    return n


def round_half_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


# ---------------------------------------------------------------------------
# The design.

def hermite(x0, y0, m0, x1, y1, m1, x):
    """Cubic Hermite segment through (x0, y0) and (x1, y1) with slopes m0, m1."""
    h = x1 - x0
    t = (x - x0) / h
    t2, t3 = t * t, t * t * t
    return ((2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * h * m0 + (-2 * t3 + 3 * t2) * y1 +
            (t3 - t2) * h * m1)


def pre_ringing(fixed_steps):
    """Taps 12..18: magnitudes on a log-domain quadratic from taps 9..11 to tap 19."""
    la = {k: math.log(abs(fixed_steps[k]) / GRID) for k in (9, 11, 19)}
    slope11 = (la[11] - la[9]) / 2.0
    mean = (la[19] - la[11]) / 8.0
    slope19 = 2.0 * mean - slope11
    values = {}
    for k in range(12, 19):
        magnitude = math.exp(hermite(11, la[11], slope11, 19, la[19], slope19, k))
        values[k] = magnitude if k % 2 == 1 else -magnitude
    return values


class Ringing:
    """The oscillation after the main peak as knots (x, y, slope) of a C1 cubic."""

    def __init__(self, knots):
        self.knots = knots

    def __call__(self, x):
        for (x0, y0, m0), (x1, y1, m1) in zip(self.knots, self.knots[1:]):
            if x0 <= x <= x1:
                return hermite(x0, y0, m0, x1, y1, m1, x)
        raise ValueError(f"tap {x} outside the ringing")


def sinusoid_zero_slope(y0, m0, distance):
    """Slope at its zero of the sinusoid A cos(w t + phi) that starts at
    magnitude y0 with slope m0 towards zero and reaches zero after distance."""
    w = math.pi / 2 / distance
    for _ in range(100):
        phi = math.atan2(m0, w * y0)
        w = (math.pi / 2 - phi) / distance
    return math.hypot(w * y0, m0)


def build_ringing(start, crossings, peak_tap, peak_value, alpha):
    """Knots from tap 24 (start = (x, y, slope)) through the zero crossings.

    The lobe after crossings[0] holds the largest positive value at peak_tap;
    every later lobe's extremum has the amplitude peak_value * exp(-alpha * (x
    - peak_tap)) and sits before the middle of its lobe by atan(alpha / w) / w,
    w being the lobe's angular frequency.
    """
    extrema = [(peak_tap, peak_value)]
    sign = -1.0
    for z0, z1 in zip(crossings[1:], crossings[2:]):
        w = math.pi / (z1 - z0)
        x = 0.5 * (z0 + z1) - math.atan(alpha / w) / w
        extrema.append((x, sign * peak_value * math.exp(-alpha * (x - peak_tap))))
        sign = -sign

    def slope_at(z, left, right, left_is_extremum):
        # Slope of a sinusoid through the zero, from the lobes on both sides;
        # kept within what a monotone cubic allows on either side.
        lx, ly = left
        rx, ry = right
        left_secant = abs(ly) / (z - lx)
        right_secant = abs(ry) / (rx - z)
        if left_is_extremum:
            left_estimate = left_secant * math.pi / 2
        else:
            left_estimate = sinusoid_zero_slope(abs(ly), abs(start[2]), z - lx)
        s = 0.5 * (left_estimate + right_secant * math.pi / 2)
        s = min(s, 2.9 * left_secant, 2.9 * right_secant)
        return s if ry > 0 else -s

    knots = [start]
    previous, previous_is_extremum = (start[0], start[1]), False
    for z, extremum in zip(crossings, extrema):
        knots.append((z, 0.0, slope_at(z, previous, extremum, previous_is_extremum)))
        knots.append((extremum[0], extremum[1], 0.0))
        previous, previous_is_extremum = extremum, True
    return Ringing(knots)


def solve(f, lo, hi, target):
    """x in [lo, hi] with f(x) == target for a monotone f, by bisection."""
    flo = f(lo) - target
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        fm = f(mid) - target
        if (fm < 0) == (flo < 0):
            lo, flo = mid, fm
        else:
            hi = mid
    return 0.5 * (lo + hi)


def design_response(r, fixed_steps):
    """Returns the continuous values of the designed taps and the ringing model."""
    values = pre_ringing(fixed_steps)
    v = {k: fixed_steps[k] / GRID for k in fixed_steps}
    peak_text, peak_tap = LARGEST_POSITIVE[r]
    peak_value = float(Fraction(peak_text))
    # The start slope: the main lobe's fall across taps 22..24 (a central
    # difference, which the converter's ringing at taps 22..24 hardly moves).
    start = (24.0, v[24], max(0.0, 0.5 * (v[24] - v[22])))
    crossings = [t - 0.5 for t in SIGN_TURNS[r]]
    target = v[99]

    if r in QUIET_LOBE_RATIO:
        # The decay follows the louder responses; the next crossing after
        # the last sign turn is placed where the curve meets tap 99, and the
        # crossings after it keep that half period.
        def model(next_crossing):
            half = next_crossing - crossings[-1]
            alpha = -math.log(QUIET_LOBE_RATIO[r]) / half
            zs = crossings + [next_crossing + half * i for i in (0, 1, 2)]
            return build_ringing(start, zs, peak_tap, peak_value, alpha), alpha, half

        next_crossing = solve(lambda z: model(z)[0](99.0), 99.6, 160.0, target)
        ringing, alpha, half = model(next_crossing)
    else:
        # The crossings after tap 99 keep the last half period; the decay
        # rate is whatever makes the curve meet tap 99.
        half = crossings[-1] - crossings[-2]
        tail = [crossings[-1] + half * i for i in (1, 2, 3)]

        def model(alpha):
            return build_ringing(start, crossings + tail, peak_tap, peak_value, alpha)

        alpha = solve(lambda a: model(a)(99.0), 1e-4, 0.5, target)
        ringing = model(alpha)


    for k in range(25, 99):
        if k != peak_tap:
            values[k] = ringing(float(k))
    return values, ringing, (alpha, half)


def design():
    """All five responses as grid steps n (taps 0..99) plus design notes."""
    steps = []
    notes = []
    for r in range(NUM_RESPONSES):
        fixed_steps = {k: grid_step_of(texts[r]) for k, texts in FIXED.items()}
        peak_text, peak_tap = LARGEST_POSITIVE[r]
        fixed_steps[peak_tap] = grid_step_of(peak_text)
        values, ringing, decay = design_response(r, fixed_steps)
        row = []
        for k in range(FIR_LENGTH):
            if k in fixed_steps:
                row.append(fixed_steps[k])
                continue
            n = round_half_away(values[k] * GRID)
            if n == 0:  # the smallest step of its sign: no zeros besides the fixed ones
                n = 1 if values[k] > 0 else -1
            row.append(n)
        steps.append(row)
        crossings = [x for x, y, m in ringing.knots[1:] if y == 0.0]
        notes.append((decay, crossings))
    return steps, notes


# ---------------------------------------------------------------------------
# The kernel morph, as the program builds it.

def morph(responses):
    """kernels[s + 128 k] for taps 0..99, from float responses[r][k]."""
    kernels = [None] * (NUM_STEPS * FIR_LENGTH)
    for first, last, lower, upper, n, d in SEGMENTS:
        for s in range(first, last + 1):
            u = float(s - first)
            w_lo = f32((n - u) * d)
            w_hi = f32(u * d)
            for k in range(FIR_LENGTH):
                blend = responses[upper][k] * w_hi + responses[lower][k] * w_lo
                kernels[s + NUM_STEPS * k] = f32(0.5 * blend)
    return kernels


# ---------------------------------------------------------------------------
# The rules.

def sign(x):
    return (x > 0) - (x < 0)


def check(steps):
    """Every rule on the stored values and on the kernel table; returns failures."""
    failures = []

    def require(ok, what):
        if not ok:
            failures.append(what)

    stored = [[grid_float(n) for n in row] + [0.0] * (IR_CAPACITY - FIR_LENGTH) for row in steps]
    lowest, highest = float(Fraction(LOWEST)), float(Fraction(HIGHEST))
    for r, row in enumerate(stored):
        name = f"response {r}"
        for k, texts in FIXED.items():
            require(row[k] == grid_float(grid_step_of(texts[r])), f"{name} tap {k} fixed value")
        zeros = [k for k in range(FIR_LENGTH) if row[k] == 0.0]
        require(zeros == list(range(FIRST_NONZERO[r])), f"{name} zeros at {zeros}")
        for k in range(FIRST_NONZERO[r], 21):
            require(sign(row[k]) == (1 if k % 2 else -1), f"{name} tap {k} sign")
        for k in range(0, 20):
            require(abs(row[k]) < 0.013, f"{name} tap {k} magnitude below 0.013")
        used = row[:FIR_LENGTH]
        require(all(abs(row[21]) > abs(x) for k, x in enumerate(used) if k != 21) and row[21] < 0,
                f"{name} tap 21 is the negative largest magnitude")
        turns = [k for k in range(22, FIR_LENGTH) if sign(row[k - 1]) != sign(row[k])]
        require(turns == SIGN_TURNS[r], f"{name} sign turns {turns}")
        require(all(row[k] < 0 for k in range(20, SIGN_TURNS[r][0])), f"{name} main lobe negative")
        peak_text, peak_tap = LARGEST_POSITIVE[r]
        require(row[peak_tap] == grid_float(grid_step_of(peak_text)) and
                all(x < row[peak_tap] for k, x in enumerate(used) if k != peak_tap),
                f"{name} largest positive value at tap {peak_tap}")
        require(all(lowest <= x <= highest for x in row), f"{name} within the overall range")
        # A decaying oscillation: from tap 23 on, each lobe between sign
        # turns rises to one extremum and falls again, and every lobe's
        # extremum is smaller than the one before.
        bounds = [21] + SIGN_TURNS[r] + [FIR_LENGTH]
        peaks = []
        for lobe, (a, b) in enumerate(zip(bounds, bounds[1:])):
            mags = [abs(x) for x in used[max(a, 23):b]]
            top = mags.index(max(mags))
            require(all(x <= y for x, y in zip(mags[:top], mags[1:top + 1])) and
                    all(x >= y for x, y in zip(mags[top:], mags[top + 1:])),
                    f"{name} lobe {lobe} rises and falls once")
            peaks.append(max(abs(x) for x in used[a:b]))
        require(all(x > y for x, y in zip(peaks, peaks[1:])), f"{name} lobe extrema decay")
    counts = [len(t) for t in SIGN_TURNS]
    require(all(a < b for a, b in zip(counts, counts[1:])), "sign turns grow from response 0 to 4")

    for r, row in enumerate(steps):
        for k, n in enumerate(row):
            require(grid_float(n) == stored[r][k], f"grid rule response {r} tap {k}")

    kernels = morph(stored)
    at = lambda s, k: kernels[s + NUM_STEPS * k]
    top, bottom = max(kernels), min(kernels)
    require([i for i, x in enumerate(kernels) if x == top] == [127 + NUM_STEPS * 29],
            "table maximum only at tap 29 of step 127")
    require([i for i, x in enumerate(kernels) if x == bottom] == [127 + NUM_STEPS * 21],
            "table minimum only at tap 21 of step 127")
    for first, last, _, _, _, _ in SEGMENTS:
        require(all(abs(at(s, 21)) < abs(at(s + 1, 21)) for s in range(first, last)),
                f"tap 21 grows over steps {first}..{last}")
    require(abs(at(85, 21)) < abs(at(84, 21)), "tap 21 falls back from step 84 to 85")
    for s, r in ((0, 0), (50, 1), (72, 2), (80, 3), (85, 3), (115, 4)):
        require(all(at(s, k) == 0.5 * stored[r][k] for k in range(FIR_LENGTH)),
                f"step {s} is half of response {r}")
    return failures, stored, kernels


# ---------------------------------------------------------------------------
# Output.

def responses_cpp(steps):
    lines = [
        "// The five built-in impulse responses, quietest (0) to loudest (4): one device",
        "// measured at five drive levels. Every value is a whole number of steps of",
        "// 1/32768 written with six significant digits; the float stored is the one",
        "// nearest to that decimal, which is what the compiler makes of the literal.",
        "// Taps 100..199 are zero.",
        "//",
        "// Written by scripts/design_responses.py, which designed the values and checks",
        "// every rule they keep: change the designer and run it with --write.",
        "#include <algorithm>",
        "",
        '#include "kernels/KernelBank.h"',
        "",
        "namespace tw {",
        "",
        "namespace {",
        "",
        "// Tap k of response r is kResponseTaps[r][k].",
        "// clang-format off",
        "constexpr float kResponseTaps[kNumResponses][kFirLength] = {",
    ]
    for r, row in enumerate(steps):
        lines.append(f"    // response {r}")
        lines.append("    {")
        texts = [(grid_text(n) if n else "0.0") + "f" for n in row]
        for start in range(0, FIR_LENGTH, 5):
            chunk = "".join(f"{t + ',':<15}" for t in texts[start:start + 5])
            lines.append(f"        {chunk} // taps {start}..{start + 4}")
        lines.append("    },")
    lines += [
        "};",
        "// clang-format on",
        "",
        "}  // namespace",
        "",
        "void fillResponses(float* responses) {",
        "  std::fill(responses, responses + kResponsesSize, 0.0f);",
        "  for (int32_t r = 0; r < kNumResponses; ++r) {",
        "    std::copy(kResponseTaps[r], kResponseTaps[r] + kFirLength, responses + r * kIrCapacity);",
        "  }",
        "}",
        "",
        "}  // namespace tw",
        "",
    ]
    return "\n".join(lines)


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b) tuples."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                chunk(b"IEND", b""))


def plot(path, stored):
    """Each response in its own band, scaled to its own largest magnitude."""
    tap_w, band = 10, 160
    width, height = tap_w * FIR_LENGTH + 20, band * NUM_RESPONSES
    pixels = [[(255, 255, 255)] * width for _ in range(height)]

    def dot(x, y, colour):
        if 0 <= x < width and 0 <= y < height:
            pixels[y][x] = colour

    for r, row in enumerate(stored):
        scale = (band / 2 - 8) / max(abs(x) for x in row)
        mid = r * band + band // 2
        for x in range(width):
            dot(x, mid, (200, 200, 200))
        points = [(10 + k * tap_w, int(round(mid - row[k] * scale))) for k in range(FIR_LENGTH)]
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            n = max(abs(x1 - x0), abs(y1 - y0), 1)
            for i in range(n + 1):
                dot(x0 + (x1 - x0) * i // n, y0 + (y1 - y0) * i // n, (40, 40, 160))
        for x, y in points:
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    dot(x + dx, y + dy, (200, 30, 30))
    write_png(path, width, height, pixels)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--write", action="store_true", help="write kernels/Responses.cpp")
    parser.add_argument("--verify", action="store_true",
                        help="fail unless kernels/Responses.cpp holds these values")
    parser.add_argument("--plot", metavar="PNG", help="draw the five responses")
    args = parser.parse_args()

    # The rounding itself: halves go away from zero (n = 32 and -64 are halves).
    assert grid_text(32) == "0.000976563" and grid_text(-64) == "-0.00195313"
    assert grid_text(1) == "0.0000305176" and grid_text(2048) == "0.0625"

    steps, notes = design()
    failures, stored, _ = check(steps)
    for r, ((alpha, half), crossings) in enumerate(notes):
        zs = ", ".join(f"{z:.2f}" for z in crossings)
        print(f"response {r}: decay {alpha:.4f} per tap, {math.exp(-alpha * half):.3f} per "
              f"half period of {half:.1f} taps; zero crossings {zs}")
    if args.plot:
        plot(args.plot, stored)
    text = responses_cpp(steps)
    if args.write:
        with open(RESPONSES_CPP, "w") as f:
            f.write(text)
        print(f"wrote {os.path.normpath(RESPONSES_CPP)}")
    if args.verify:
        with open(RESPONSES_CPP) as f:
            if f.read() != text:
                failures.append("kernels/Responses.cpp differs from the design")
    for failure in failures:
        print("FAILED:", failure)
    print("all rules hold" if not failures else f"{len(failures)} rules broken")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
