#!/usr/bin/env bash
# Builds the release files twice, from two copies of the source tree at
# different paths: the Debian packages with dpkg-buildpackage (no tests in
# the package build), both Windows archives and the installers made from
# them with the windows-installers target (Release, plug-in only).
#   build_twice.sh SOURCE WORK JOBS
# Results: WORK/one/ and WORK/second/copy/ each hold the .deb files beside
# the source copy tarnwhistle/, whose build/release/ holds the archives and
# the installers.
set -euo pipefail
src="$1"
work="$2"
jobs="$3"

# Both builds take their time stamps from the changelog, as dpkg does.
SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -l "$src/debian/changelog" -STimestamp)"
export SOURCE_DATE_EPOCH

copy_source() {
  local dest="$1"
  mkdir -p "$dest"
  if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked and new files, as they are in the working tree.
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
       tar --null -T - -cf -) | tar -xf - -C "$dest"
  else
    tar -C "$src" --exclude=./build -cf - . | tar -xf - -C "$dest"
  fi
}

rm -rf "$work/one" "$work/second"
for parent in "$work/one" "$work/second/copy"; do
  tree="$parent/tarnwhistle"
  copy_source "$tree"
  echo "== Debian packages in $parent"
  (cd "$tree" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b) \
    >"$parent/dpkg-buildpackage.log" 2>&1 || {
      tail -40 "$parent/dpkg-buildpackage.log" >&2
      exit 1
    }
  ls "$parent"/*.deb
  echo "== Windows archives and installers in $tree/build/release"
  cmake -S "$tree" -B "$tree/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTW_BUILD_TESTS=OFF -DTW_BUILD_TOOLS=OFF -DTW_BUILD_LV2=OFF >"$parent/cmake.log" 2>&1 || {
      cat "$parent/cmake.log" >&2
      exit 1
    }
  cmake --build "$tree/build/release" --target windows-installers -j "$jobs" >>"$parent/cmake.log" 2>&1 || {
    tail -40 "$parent/cmake.log" >&2
    exit 1
  }
  ls "$tree/build/release"/*.zip "$tree/build/release"/*-setup.exe
done
