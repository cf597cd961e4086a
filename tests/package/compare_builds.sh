#!/usr/bin/env bash
# Compares, byte for byte, what the two builds of build_twice.sh made: the
# packages, the plug-ins and the program before packaging, the DLLs and the
# archives, the installers, every .clap file (Linux and Win64) and every file of the VST 3
# bundles (Linux and Win64).
#   compare_builds.sh WORK
set -euo pipefail
work="$1"
a="$work/one"
b="$work/second/copy"

files=()
for f in "$a"/*.deb; do files+=("${f#"$a"/}"); done
for f in "$a"/tarnwhistle/obj-*/bin/Tarnwhistle.so "$a"/tarnwhistle/obj-*/bin/tarnwhistle \
         "$a"/tarnwhistle/obj-*/lv2/bundles/Tarnwhistle.lv2/Tarnwhistle.so \
         "$a"/tarnwhistle/obj-*/lv2/bundles/Tarnwhistle.lv2/TarnwhistleEditor.so \
         "$a"/tarnwhistle/build/release/windows/win*/bin/Tarnwhistle.dll \
         "$a"/tarnwhistle/build/release/*.zip "$a"/tarnwhistle/build/release/*-setup.exe; do
  [ -e "$f" ] && files+=("${f#"$a"/}")
done
# The CLAP builds: the Linux one beside the plug-in, the Win64 one.
while IFS= read -r -d '' f; do
  files+=("${f#"$a"/}")
done < <(find "$a/tarnwhistle" -path "$a/tarnwhistle/debian" -prune -o -name '*.clap' -type f -print0)
# The VST 3 bundles, file by file: the Linux one beside the plug-in, the
# Win64 one.
while IFS= read -r -d '' f; do
  files+=("${f#"$a"/}")
done < <(find "$a/tarnwhistle" -path "$a/tarnwhistle/debian" -prune -o \
           -path '*/Tarnwhistle.vst3/Contents/*' -type f -print0)

# Each kind must be there, so that a missing build cannot pass as equal.
for pattern in '*.deb' 'tarnwhistle-clap_*.deb' 'tarnwhistle-vst3_*.deb' '*/Tarnwhistle.so' \
               '*/bin/tarnwhistle' 'tarnwhistle/obj-*/bin/Tarnwhistle.clap' '*/TarnwhistleEditor.so' \
               'tarnwhistle/obj-*/Contents/x86_64-linux/Tarnwhistle.so' \
               'tarnwhistle/obj-*/Contents/Resources/moduleinfo.json' '*win32/bin/Tarnwhistle.dll' \
               '*win64/bin/Tarnwhistle.dll' '*win64/bin/Tarnwhistle.clap' \
               '*win64/*/Contents/x86_64-win/Tarnwhistle.vst3' '*win64/*/Contents/Resources/moduleinfo.json' \
               '*-win32.zip' '*-win64.zip' '*-win32-setup.exe' '*-win64-setup.exe'; do
  found=no
  for f in "${files[@]}"; do
    # shellcheck disable=SC2053
    [[ "$f" == $pattern ]] && found=yes
  done
  if [ "$found" = no ]; then
    echo "compare_builds: the first build made no $pattern" >&2
    exit 1
  fi
done

different=0
for f in "${files[@]}"; do
  if [ ! -e "$b/$f" ]; then
    echo "only in the first build: $f"
    different=$((different + 1))
  elif cmp -s "$a/$f" "$b/$f"; then
    echo "same: $f"
  else
    echo "DIFFERENT: $f"
    different=$((different + 1))
  fi
done
for f in "$b"/*.deb; do
  [ -e "$a/${f#"$b"/}" ] || { echo "only in the second build: ${f#"$b"/}"; different=$((different + 1)); }
done
echo "${#files[@]} files compared, $different different"
[ "$different" -eq 0 ]
