#!/usr/bin/env bash
# Builds every target and runs every test, leg by leg. The legs are the test
# presets of CMakePresets.json, in their order: the Linux build (with the
# real hosts and LV2 tools), its instruction-set path tests on emulated
# processors without AVX and with AVX2 but no AVX-512, a sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer), a ThreadSanitizer build, the fuzzer, the
# 32-bit and 64-bit Windows builds under wine, the 64-bit ARM Linux build
# under qemu-user, and the release files (the Debian packages and Windows
# archives, built twice and installed on a fresh Debian 12 root). A leg is
# a test preset with a build preset of the same name; adding both, and the
# leg's package set in scripts/install-deps.sh, adds the leg.
#
#   scripts/test.sh            all legs
#   scripts/test.sh LEG...     only these
#   scripts/test.sh --list     the legs, one a line, with what each covers
#
# Build folders: build/<configure preset>. Installs what the legs it runs
# need with apt-get first (scripts/install-deps.sh: every leg's packages for
# a run of all legs, only the named legs' otherwise).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# The legs: each test preset that runs (not hidden), in the order of
# CMakePresets.json, with what it covers: the test preset's display name,
# else its configure preset's.
list_legs() {
  python3 - "$root/CMakePresets.json" <<'PY'
import json, sys
presets = json.load(open(sys.argv[1]))
configure = {p["name"]: p for p in presets["configurePresets"]}
for p in presets["testPresets"]:
    if p.get("hidden"):
        continue
    what = p.get("displayName") or configure[p["configurePreset"]].get("displayName", "")
    print(f"{p['name']:<8} {what}")
PY
}

if [ "${1:-}" = --list ]; then
  list_legs
  exit 0
fi
if [ $# -eq 0 ]; then
  "$root/scripts/install-deps.sh" test
else
  "$root/scripts/install-deps.sh" "$@"
fi

mapfile -t all_legs < <(list_legs | cut -d' ' -f1)
legs=("$@")
[ ${#legs[@]} -eq 0 ] && legs=("${all_legs[@]}")

# Parallel jobs: every core, unless TW_JOBS says otherwise.
jobs="${TW_JOBS:-$(nproc 2>/dev/null || echo 2)}"
passed=0
failed=0
failed_legs=()

# Debian's LV2 tools for arm64: lilv-utils:arm64 cannot be installed beside
# the amd64 lilv-utils that the Linux leg runs, so its programs are unpacked
# into the leg's folder (their libraries, liblilv-0-0:arm64 and the rest, are
# installed by install-deps.sh). Prints the folder of the programs.
arm64_lv2_tools() {
  local dir="$1/lilv-utils-arm64"
  if [ ! -x "$dir/usr/bin/lv2apply" ]; then
    rm -rf "$dir" && mkdir -p "$dir/deb"
    if ! (cd "$dir/deb" && apt-get download -q lilv-utils:arm64) >"$dir.log" 2>&1 ||
       ! dpkg-deb -x "$dir"/deb/lilv-utils_*_arm64.deb "$dir" >>"$dir.log" 2>&1; then
      echo "test.sh: could not unpack lilv-utils:arm64 (see $dir.log)" >&2
      return 1
    fi
  fi
  echo "$dir/usr/bin"
}

# Settings of a leg that depend on this machine, added to its preset.
leg_settings() {
  local name="$1" dir="$2"
  case "$name" in
    arm64)
      local tools
      tools="$(arm64_lv2_tools "$dir")" || return 1
      echo "-DTW_LV2_TOOLS_DIR=$tools" ;;
    package) echo "-DTW_PACKAGE_JOBS=$jobs" ;;
  esac
}

configure_and_build() {
  local name="$1" dir="$2"
  local preset settings
  preset="$(configure_preset "$name")"
  settings="$(leg_settings "$name" "$dir")" || return 1
  # shellcheck disable=SC2086 # one word per setting
  cmake --preset "$preset" $settings >"$dir.configure.log" 2>&1 || {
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
