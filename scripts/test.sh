#!/usr/bin/env bash
# Builds every target and runs every test, leg by leg. The legs are the test
# presets of CMakePresets.json, in their order: the Linux build (with the
# real hosts and LV2 tools), its instruction-set path tests on an emulated
# processor without AVX, a sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer), a ThreadSanitizer build, the fuzzer, and the
# 32-bit and 64-bit Windows builds under wine. A leg is a test preset with
# a build preset of the same name; adding both adds the leg.
#
#   scripts/test.sh            all legs
#   scripts/test.sh LEG...     only these (scripts/test.sh --list names them)
#
# Build folders: build/<configure preset>. Installs what it needs with
# apt-get first.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

[ "${1:-}" = --list ] || "$root/scripts/install-deps.sh" test

# The test presets, in the order of CMakePresets.json.
mapfile -t all_legs < <(ctest --list-presets 2>/dev/null | sed -n -E 's/^  "([^"]+)".*/\1/p')
if [ "${1:-}" = --list ]; then
  printf '%s\n' "${all_legs[@]}"
  exit 0
fi
legs=("$@")
[ ${#legs[@]} -eq 0 ] && legs=("${all_legs[@]}")

# Parallel jobs: every core, unless TW_JOBS says otherwise.
jobs="${TW_JOBS:-$(nproc 2>/dev/null || echo 2)}"
passed=0
failed=0
failed_legs=()

configure_and_build() {
  local name="$1" dir="$2"
  local preset
  preset="$(configure_preset "$name")"
  cmake --preset "$preset" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log" >&2
    return 1
  }
  cmake --build --preset "$name" -j "$jobs"
}

# The configure preset a test preset runs on.
configure_preset() {
  python3 - "$root/CMakePresets.json" "$1" <<'PY'
import json, sys
presets = {p["name"]: p for p in json.load(open(sys.argv[1]))["testPresets"]}
print(presets[sys.argv[2]]["configurePreset"])
PY
}

run_ctest() {
  local name="$1" dir="$2"
  local log="$dir/ctest-$name.log"
  local rc=0
  ctest --preset "$name" -j "$jobs" 2>&1 | tee "$log" || rc=1
  # "N% tests passed, F tests failed out of T"
  local line
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -1 || true)"
  if [ -n "$line" ]; then
    local f t
    f="$(sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")"
    t="$(sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")"
    passed=$((passed + t - f))
    failed=$((failed + f))
  elif grep -q 'No tests were found' "$log"; then
    rc=1
  fi
  return $rc
}

leg() {
  local name="$1"
  if ! printf '%s\n' "${all_legs[@]}" | grep -qx -- "$name"; then
    echo "test.sh: unknown leg '$name' (one of: ${all_legs[*]})" >&2
    return 2
  fi
  local dir
  dir="$root/build/$(configure_preset "$name")"
  mkdir -p "$dir"
  echo "=== $name ==="
  configure_and_build "$name" "$dir" && run_ctest "$name" "$dir"
}

for name in "${legs[@]}"; do
  if ! leg "$name"; then
    failed_legs+=("$name")
  fi
done

echo
if [ ${#failed_legs[@]} -ne 0 ]; then
  echo "failed legs: ${failed_legs[*]}"
  [ "$failed" -eq 0 ] && failed=1
fi
echo "total: $passed passed, $failed failed"
[ ${#failed_legs[@]} -eq 0 ]
