#!/usr/bin/env bash
# Checks the Windows archives of the first build of build_twice.sh: each
# unpacks to exactly its three files (the DLL, README.txt and LICENSE.txt,
# the texts with Windows line ends), and the DLL loads and passes the shell
# tests of the wine test host, run beside it.
#   check_archives.sh SOURCE WORK VERSION LEGS JOBS
# LEGS is the folder of the test legs (build/): the test host and the wine
# prefix of the win32 and win64 legs are used when there, else built here.
set -euo pipefail
src="$1"
work="$2"
version="$3"
legs="$4"
jobs="$5"
archives="$work/one/tarnwhistle/build/release"
out="$work/archives"
rm -rf "$out"
mkdir -p "$out"

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

for arch in win32 win64; do
  name="Tarnwhistle-$version-$arch"
  zip="$archives/$name.zip"
  echo "== $name.zip"
  [ -f "$zip" ] || { fail "no archive $zip"; continue; }
  expected="$(printf '%s\n' "$name/LICENSE.txt" "$name/README.txt" "$name/Tarnwhistle.dll")"
  entries="$(unzip -Z1 "$zip")"
  [ "$entries" = "$expected" ] || fail "$name.zip holds [$entries], expected [$expected]"
  unzip -q "$zip" -d "$out"
  for pair in README.md:README.txt LICENSE:LICENSE.txt; do
    sed 's/$/\r/' "$src/${pair%%:*}" | cmp -s - "$out/$name/${pair##*:}" ||
      fail "$name/${pair##*:} is not ${pair%%:*} with Windows line ends"
  done
  case "$arch" in
    win32) format=pei-i386 toolchain=toolchain-mingw-i686.cmake ;;
    win64) format=pei-x86-64 toolchain=toolchain-mingw-x86_64.cmake ;;
  esac
  objdump -f "$out/$name/Tarnwhistle.dll" | grep -q "file format $format" ||
    fail "$name/Tarnwhistle.dll is not $format"

  # The test host: the win leg's when it has been built, else one of our own.
  host="$legs/$arch/bin/shell_host_tests.exe"
  prefix="$legs/$arch/wineprefix"
  if [ ! -f "$host" ]; then
    hostdir="$work/host-$arch"
    echo "building the test host in $hostdir"
    cmake -S "$src" -B "$hostdir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$toolchain" -DTW_BUILD_TOOLS=OFF -DTW_BUILD_LV2=OFF \
      >"$hostdir.log" 2>&1 &&
      cmake --build "$hostdir" --target shell_host_tests -j "$jobs" >>"$hostdir.log" 2>&1 ||
      { tail -30 "$hostdir.log" >&2; fail "cannot build the test host for $arch"; continue; }
    host="$hostdir/bin/shell_host_tests.exe"
  fi
  if [ ! -d "$prefix" ]; then
    prefix="$work/wineprefix"
    [ -d "$prefix" ] || WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY= wineboot --init >/dev/null 2>&1
  fi
  # The host loads Tarnwhistle.dll from its own folder: the archive's.
  cp "$host" "$out/$name/"
  if (cd "$out/$name" && WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY= \
        wine ./shell_host_tests.exe --gtest_brief=1); then
    echo "$name: the DLL passed the shell tests under wine"
  else
    fail "$name/Tarnwhistle.dll failed the shell tests under wine"
  fi
done
exit $status
