#!/usr/bin/env bash
# Builds every target and runs every test: the Linux build (with the real
# hosts and LV2 tools), a sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer), a ThreadSanitizer build, the fuzzer, the
# 32-bit and 64-bit Windows builds under wine, the 64-bit ARM Linux build
# under qemu-user, and the release files (the Debian packages and Windows
# archives, built twice and installed on a fresh Debian 12 root).
#
#   scripts/test.sh            all legs
#   scripts/test.sh LEG...     only these: linux asan tsan fuzz win32 win64 arm64 package
#
# Build folders: build/<leg>. Installs what it needs with apt-get first.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

all_legs=(linux asan tsan fuzz win32 win64 arm64 package)
legs=("$@")
[ ${#legs[@]} -eq 0 ] && legs=("${all_legs[@]}")

"$root/scripts/install-deps.sh" test

jobs="$(nproc 2>/dev/null || echo 2)"
passed=0
failed=0
failed_legs=()

configure_and_build() {
  local dir="$1"
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log" >&2
    return 1
  }
  cmake --build "$dir" -j "$jobs"
}

run_ctest() {
  local dir="$1"
  shift
  local log="$dir/ctest.log"
  local rc=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log" || rc=1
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

# Debian's LV2 tools for arm64: lilv-utils:arm64 cannot be installed beside
# the amd64 lilv-utils that the Linux leg runs, so its programs are unpacked
# into the leg's folder (their libraries, liblilv-0-0:arm64 and the rest, are
# installed by install-deps.sh). Prints the folder of the programs, or
# nothing when the package cannot be fetched.
arm64_lv2_tools() {
  local dir="$1/lilv-utils-arm64"
  if [ ! -x "$dir/usr/bin/lv2apply" ]; then
    rm -rf "$dir" && mkdir -p "$dir/deb"
    if ! (cd "$dir/deb" && apt-get download -q lilv-utils:arm64) >"$dir.log" 2>&1 ||
       ! dpkg-deb -x "$dir"/deb/lilv-utils_*_arm64.deb "$dir" >>"$dir.log" 2>&1; then
      echo "test.sh: could not unpack lilv-utils:arm64 (see $dir.log): LV2 tool tests left out" >&2
      return 0
    fi
  fi
  echo "$dir/usr/bin"
}

leg() {
  local name="$1"
  local dir="$root/build/$name"
  mkdir -p "$dir"
  echo "=== $name ==="
  case "$name" in
    linux)
      configure_and_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_BUILD_BENCH=ON &&
        run_ctest "$dir" ;;
    asan)
      configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Debug "-DTW_SANITIZE=address;undefined" &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
          run_ctest "$dir" -LE "nosan" ;;
    tsan)
      # gcc: its ThreadSanitizer runtime is a shared library, so the tests
      # that count allocations can still replace operator new.
      configure_and_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_SANITIZE=thread \
          -DTW_BUILD_LV2=OFF -DTW_BUILD_TOOLS=OFF &&
        TSAN_OPTIONS=halt_on_error=1 run_ctest "$dir" -LE "nosan" ;;
    fuzz)
      if [ -f "$root/tests/fuzz/CMakeLists.txt" ]; then
        configure_and_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_BUILD_FUZZ=ON \
            "-DTW_SANITIZE=address;undefined" -DTW_BUILD_TESTS=OFF -DTW_BUILD_TOOLS=OFF -DTW_BUILD_LV2=OFF \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ &&
          run_ctest "$dir" -L fuzz
      else
        echo "(no fuzz target yet)"
      fi ;;
    win32)
      configure_and_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" &&
        run_ctest "$dir" ;;
    win64)
      configure_and_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-x86_64.cmake" &&
        run_ctest "$dir" ;;
    arm64)
      # Under emulation: the signal path, the texts, the kernel table and
      # the loading of the three plug-ins and the command-line host; not the
      # soak and the thread hammers, which the native legs run.
      configure_and_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64-linux-gnu.cmake" -DTW_PLOTS=OFF \
          -DTW_LV2_TOOLS_DIR="$(arm64_lv2_tools "$dir")" &&
        run_ctest "$dir" -L "dsp|params|kernels|shell|lv2|clap|cli" -LE "reliability" ;;
    package)
      # Configure only: the tests build the packages and archives in copies
      # of the source, and reuse the win legs' test hosts when there.
      cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_PACKAGE_TESTS=ON \
          -DTW_PACKAGE_JOBS="$jobs" -DTW_BUILD_TESTS=OFF -DTW_BUILD_TOOLS=OFF -DTW_BUILD_LV2=OFF >"$dir.configure.log" 2>&1 || {
        cat "$dir.configure.log" >&2
        false
      } && run_ctest "$dir" -L package ;;
    *)
      echo "test.sh: unknown leg '$name' (one of: ${all_legs[*]})" >&2
      return 2 ;;
  esac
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
