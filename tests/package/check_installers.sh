#!/usr/bin/env bash
# Checks the Windows installers of the first build of build_twice.sh under
# wine, in a fresh 64-bit prefix that already holds another plug-in in each
# plug-in folder it has: the win64 installer and then the win32 one, each
#   - installed silently (/S): every file of its archive lands where it
#     belongs, byte for byte, and the uninstaller is registered;
#   - loaded as hosts load it: the test hosts of the win legs run against
#     the installed VST 2.x DLL (from its folder), CLAP plug-in and VST 3
#     module (where they were installed);
#   - installed a second time over the first: the same files, nothing more;
#   - uninstalled silently: the tree is as it was before, the other
#     plug-ins untouched, the registration gone;
#   - installed with plug-ins left out (/NOVST2 and, win64, /NOCLAP): only
#     the others and the texts land, and uninstalling leaves the tree as
#     it was before.
#   check_installers.sh SOURCE WORK VERSION LEGS JOBS
# LEGS is the folder of the test legs (build/): the win legs' test hosts
# are used when there, else built here.
set -euo pipefail
src="$1"
work="$2"
version="$3"
legs="$4"
jobs="$5"
release="$work/one/tarnwhistle/build/release"
out="$work/installers"
rm -rf "$out"
mkdir -p "$out"

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

export WINEPREFIX="$out/prefix" WINEDEBUG=-all DISPLAY=
wineboot --init >/dev/null 2>&1
wineserver -w
drive="$WINEPREFIX/drive_c"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwhistle'

# Runs a Windows program and waits until every process it started has
# ended (the uninstaller runs on from a copy of itself).
run() {
  local rc=0
  wine "$@" >/dev/null 2>&1 || rc=$?
  wineserver -w
  return $rc
}

# Every folder and file below Program Files (both), with each file's hash.
tree() {
  (cd "$drive" && find "Program Files" "Program Files (x86)" \( -type d -printf 'dir %p\n' \) -o \
     \( -type f -printf 'file %p ' -exec sh -c 'md5sum < "$1" | cut -d" " -f1' sh {} \; \) | sort)
}

# What was there before: another plug-in in the 64-bit VST 2.x and VST 3
# folders and in the 32-bit VST 2.x folder; no CLAP folder, which the
# installer then makes and the uninstaller removes.
mkdir -p "$drive/Program Files/VSTPlugins" "$drive/Program Files (x86)/VSTPlugins" \
         "$drive/Program Files/Common Files/VST3/Other.vst3/Contents/x86_64-win"
echo other >"$drive/Program Files/VSTPlugins/Other.dll"
echo other >"$drive/Program Files (x86)/VSTPlugins/Other.dll"
echo other >"$drive/Program Files/Common Files/VST3/Other.vst3/Contents/x86_64-win/Other.vst3"
before="$(tree)"

# The folder of the test hosts: the win leg's when it has them all, else
# one built here (not check_archives.sh's, which may be building at once).
hosts_for() {
  local arch="$1" toolchain="$2"
  shift 2
  local hostbin="$legs/$arch/bin" host dir="$work/installer-host-$arch"
  for host in "$@"; do
    [ -f "$hostbin/$host.exe" ] || hostbin=""
  done
  if [ -z "$hostbin" ]; then
    echo "building the test hosts in $dir" >&2
    cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$toolchain" -DTW_BUILD_TOOLS=OFF -DTW_BUILD_LV2=OFF \
      >"$dir.log" 2>&1 &&
      cmake --build "$dir" --target "$@" -j "$jobs" >>"$dir.log" 2>&1 ||
      { tail -30 "$dir.log" >&2; return 1; }
    hostbin="$dir/bin"
  fi
  echo "$hostbin"
}

for arch in win64 win32; do
  name="Tarnwhistle-$version-$arch"
  setup="$release/$name-setup.exe"
  echo "== $name-setup.exe"
  [ -f "$setup" ] || { fail "no installer $setup"; continue; }
  files="$out/$name"
  unzip -q "$release/$name.zip" -d "$out"
  if [ "$arch" = win64 ]; then
    pf="Program Files"
    view=/reg:64
    toolchain="toolchain-mingw-x86_64.cmake"
    hosts=(shell_host_tests clap_tests vst3_tests)
    placed=("VSTPlugins/Tarnwhistle.dll|Tarnwhistle.dll"
            "Common Files/CLAP/Tarnwhistle.clap|Tarnwhistle.clap"
            "Common Files/VST3/Tarnwhistle.vst3/Contents/x86_64-win/Tarnwhistle.vst3|Tarnwhistle.vst3/Contents/x86_64-win/Tarnwhistle.vst3"
            "Common Files/VST3/Tarnwhistle.vst3/Contents/Resources/moduleinfo.json|Tarnwhistle.vst3/Contents/Resources/moduleinfo.json")
  else
    pf="Program Files (x86)"
    view=/reg:32
    toolchain="toolchain-mingw-i686.cmake"
    hosts=(shell_host_tests)
    placed=("VSTPlugins/Tarnwhistle.dll|Tarnwhistle.dll")
  fi
  # What an install that leaves out the VST 2.x plug-in (and the CLAP one)
  # places: the VST 3 bundle (win64) and the texts.
  leftout=(/NOVST2)
  kept=()
  for pair in "${placed[@]}"; do
    [[ "$pair" == "Common Files/VST3/"* ]] && kept+=("$pair")
  done
  [ "$arch" = win64 ] && leftout+=(/NOCLAP)
  placed+=("Tarnwhistle/LICENSE.txt|LICENSE.txt" "Tarnwhistle/README.txt|README.txt")
  kept+=("Tarnwhistle/LICENSE.txt|LICENSE.txt" "Tarnwhistle/README.txt|README.txt")

  # The files an install added to the tree ($1, "before" being the tree
  # without it), one a line.
  added_files() {
    comm -13 <(echo "$before") <(echo "$1") | grep '^file ' | sed 's/^file \(.*\) [0-9a-f]*$/\1/'
  }
  # The files an install of the given pairs adds: those and the uninstaller.
  expected_files() {
    (for pair in "$@"; do echo "$pf/${pair%%|*}"; done
     echo "$pf/Tarnwhistle/Uninstall.exe") | sort
  }

  run "$setup" /S || fail "$name-setup.exe /S failed"
  for pair in "${placed[@]}"; do
    installed="$drive/$pf/${pair%%|*}"
    cmp -s "$files/${pair##*|}" "$installed" || fail "$name: ${pair##*|} is not installed as $pf/${pair%%|*}"
  done
  [ -f "$drive/$pf/Tarnwhistle/Uninstall.exe" ] || fail "$name: no uninstaller"
  uninstall="$(wine reg query "$key" /v UninstallString "$view" 2>/dev/null | tr -d '\r' | grep UninstallString || true)"
  [[ "$uninstall" == *"\\Tarnwhistle\\Uninstall.exe"* ]] || fail "$name: the uninstaller is not registered ($uninstall)"
  first="$(tree)"
  # Besides what was there, exactly the files placed, the uninstaller and
  # their folders.
  added="$(added_files "$first")"
  expected="$(expected_files "${placed[@]}")"
  [ "$added" = "$expected" ] || fail "$name added [$added], expected [$expected]"

  # Loaded as hosts load it. The VST 2.x tests load the DLL beside them;
  # the CLAP and VST 3 tests compare with the VST 2.x DLL beside them.
  if hostbin="$(hosts_for "$arch" "$toolchain" "${hosts[@]}")"; then
    for host in "${hosts[@]}"; do
      case "$host" in
        shell_host_tests) dir="$drive/$pf/VSTPlugins" ;;
        *) dir="$out/run-$arch"; mkdir -p "$dir"; cp "$drive/$pf/VSTPlugins/Tarnwhistle.dll" "$dir/" ;;
      esac
      cp "$hostbin/$host.exe" "$dir/"
      if (cd "$dir" && TW_TEST_CLAP_MODULE="C:/$pf/Common Files/CLAP/Tarnwhistle.clap" \
            TW_TEST_VST3_MODULE="C:/$pf/Common Files/VST3/Tarnwhistle.vst3/Contents/x86_64-win/Tarnwhistle.vst3" \
            wine "./$host.exe" --gtest_brief=1); then
        echo "$name: $host passed against the installed files"
      else
        fail "$name: $host failed against the installed files"
      fi
      wineserver -w
      rm -f "$dir/$host.exe"
    done
  else
    fail "cannot build the test hosts for $arch"
  fi
  [ "$(tree)" = "$first" ] || fail "$name: the hosts' runs left files behind"

  run "$setup" /S || fail "$name-setup.exe /S failed the second time"
  [ "$(tree)" = "$first" ] || fail "$name: a second install differs from the first:
$(diff <(echo "$first") <(tree) || true)"

  run "$drive/$pf/Tarnwhistle/Uninstall.exe" /S || fail "$name: the uninstaller failed"
  [ "$(tree)" = "$before" ] || fail "$name: the uninstaller did not leave the tree as it was:
$(diff <(echo "$before") <(tree) || true)"
  if wine reg query "$key" "$view" >/dev/null 2>&1; then fail "$name: still registered after uninstalling"; fi

  run "$setup" /S "${leftout[@]}" || fail "$name-setup.exe /S ${leftout[*]} failed"
  added="$(added_files "$(tree)")"
  expected="$(expected_files "${kept[@]}")"
  [ "$added" = "$expected" ] || fail "$name with ${leftout[*]} added [$added], expected [$expected]"
  run "$drive/$pf/Tarnwhistle/Uninstall.exe" /S || fail "$name: the uninstaller failed"
  [ "$(tree)" = "$before" ] || fail "$name with ${leftout[*]}: the uninstaller did not leave the tree as it was:
$(diff <(echo "$before") <(tree) || true)"
done
wineserver -k || true
exit $status
