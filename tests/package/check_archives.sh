#!/usr/bin/env bash
# Checks the Windows archives of the first build of build_twice.sh: each
# unpacks to exactly its files (the DLL, README.txt and LICENSE.txt, the
# texts with Windows line ends, and in the 64-bit one Tarnwhistle.clap and
# the bundle Tarnwhistle.vst3 with the build's moduleinfo.json), its
# README.txt is the text for Windows users (no Linux commands, no pictures
# it lacks; it names every file it holds and the folders hosts look in), the
# DLL loads and passes the shell tests of the wine test host, run beside it,
# and the CLAP build passes the CLAP tests there (against the DLL beside it).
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
  case "$arch" in
    win32) expected="$(printf '%s\n' "$name/LICENSE.txt" "$name/README.txt" "$name/Tarnwhistle.dll")"
           format=pei-i386 toolchain=toolchain-mingw-i686.cmake hosts="shell_host_tests" ;;
    win64) expected="$(printf '%s\n' "$name/LICENSE.txt" "$name/README.txt" "$name/Tarnwhistle.clap" \
                         "$name/Tarnwhistle.dll" "$name/Tarnwhistle.vst3/Contents/Resources/moduleinfo.json" \
                         "$name/Tarnwhistle.vst3/Contents/x86_64-win/Tarnwhistle.vst3")"
           format=pei-x86-64 toolchain=toolchain-mingw-x86_64.cmake hosts="shell_host_tests clap_tests" ;;
  esac
  entries="$(unzip -Z1 "$zip")"
  [ "$entries" = "$expected" ] || fail "$name.zip holds [$entries], expected [$expected]"
  unzip -q "$zip" -d "$out"
  sed 's/$/\r/' "$src/docs/windows-readme.txt" | cmp -s - "$out/$name/README.txt" ||
    fail "$name/README.txt is not docs/windows-readme.txt with Windows line ends"
  # The 64-bit plug-ins' editors carry the typeface's license after the project's.
  licenses="LICENSE"
  [ "$arch" = win64 ] && licenses="LICENSE, an empty line and docs/font-license.txt"
  {
    cat "$src/LICENSE"
    if [ "$arch" = win64 ]; then
      echo
      cat "$src/docs/font-license.txt"
    fi
  } | sed 's/$/\r/' | cmp -s - "$out/$name/LICENSE.txt" ||
    fail "$name/LICENSE.txt is not $licenses with Windows line ends"
  readme="$out/$name/README.txt"
  for word in 'Tarnwhistle.dll' 'C:\Program Files\Common Files\CLAP' 'VSTPlugins' \
              '21 samples' 'MIT'; do
    grep -qF "$word" "$readme" || fail "$name/README.txt does not mention $word"
  done
  if [ "$arch" = win64 ]; then
    grep -qF 'Tarnwhistle.clap' "$readme" || fail "$name/README.txt does not name Tarnwhistle.clap"
    grep -qF 'Tarnwhistle.vst3' "$readme" || fail "$name/README.txt does not name Tarnwhistle.vst3"
    grep -qF 'C:\Program Files\Common Files\VST3' "$readme" ||
      fail "$name/README.txt does not say where VST 3 hosts look"
  fi
  for word in 'scripts/' '.png' 'bash ' 'apt-get'; do
    if grep -qF "$word" "$readme"; then fail "$name/README.txt holds '$word', which is not for Windows"; fi
  done
  for module in "$out/$name"/Tarnwhistle.dll "$out/$name"/Tarnwhistle.clap \
                "$out/$name"/Tarnwhistle.vst3/Contents/x86_64-win/Tarnwhistle.vst3; do
    [ -e "$module" ] || continue
    objdump -f "$module" | grep -q "file format $format" || fail "$name/${module##*/} is not $format"
  done

  info="$out/$name/Tarnwhistle.vst3/Contents/Resources/moduleinfo.json"
  if [ -e "$info" ]; then
    cmp -s "$info" "$archives/windows/$arch/vst3/Tarnwhistle.vst3/Contents/Resources/moduleinfo.json" ||
      fail "$name: moduleinfo.json is not the build's"
    grep -q "\"Version\": \"$version\"" "$info" || fail "$name: moduleinfo.json does not name version $version"
  fi

  # The test hosts: the win leg's when they have been built, else our own.
  hostbin="$legs/$arch/bin"
  prefix="$legs/$arch/wineprefix"
  for host in $hosts; do
    [ -f "$hostbin/$host.exe" ] && continue
    hostdir="$work/host-$arch"
    hostbin="$hostdir/bin"
    echo "building the test hosts in $hostdir"
    # shellcheck disable=SC2086
    cmake -S "$src" -B "$hostdir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$toolchain" -DTW_BUILD_TOOLS=OFF -DTW_BUILD_LV2=OFF \
      >"$hostdir.log" 2>&1 &&
      cmake --build "$hostdir" --target $hosts -j "$jobs" >>"$hostdir.log" 2>&1 ||
      { tail -30 "$hostdir.log" >&2; fail "cannot build the test hosts for $arch"; hostbin=""; }
    break
  done
  [ -n "$hostbin" ] || continue
  if [ ! -d "$prefix" ]; then
    prefix="$work/wineprefix"
    [ -d "$prefix" ] || WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY= wineboot --init >/dev/null 2>&1
  fi
  # The hosts load Tarnwhistle.dll and Tarnwhistle.clap from their own
  # folder: the archive's.
  for host in $hosts; do
    cp "$hostbin/$host.exe" "$out/$name/"
    if (cd "$out/$name" && WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY= \
          wine "./$host.exe" --gtest_brief=1); then
      echo "$name: $host passed under wine"
    else
      fail "$name: $host failed under wine"
    fi
  done
done
exit $status
