#!/usr/bin/env bash
# Installs the Debian 12 packages a task needs, skipping what is installed.
#   scripts/install-deps.sh build       compiler, CMake, libraries for the Linux build
#   scripts/install-deps.sh LEG...      what these legs of scripts/test.sh need
#                                       (linux nehalem haswell asan tsan fuzz win32 win64
#                                       arm64 package)
#   scripts/install-deps.sh test        what every leg needs
set -euo pipefail

# Every build: CMake and GoogleTest (the Windows builds compile Debian's
# GoogleTest sources with the cross compiler).
# The editor's text, in every build: stb_truetype (a header) and the DejaVu
# Sans font file built into the plug-ins.
base_pkgs=(cmake ninja-build pkg-config git python3 libgtest-dev libstb-dev fonts-dejavu-core)
# The Linux build: the compiler and the libraries of the program, the LV2
# bundle, the editor's window (Xlib) and the benchmarks.
build_pkgs=("${base_pkgs[@]}" build-essential libbenchmark-dev libx11-dev
            libsndfile1-dev libcli11-dev lv2-dev libliquid-dev
            libplplot-dev plplot-driver-cairo libvolk2-dev)
# What the Linux build's tests run or read: the LV2 tools and GStreamer,
# the picture checks' decoders, valgrind, the man page, and the two hosts'
# plug-in scanners (with a virtual X server for them, and for the editors),
# and jalv on JACK's dummy driver, screenshot by xwd, showing the LV2 editor
# (also for the README's live recipe).
linux_test_pkgs=(lilv-utils sordi sox libpng-dev libexpat1-dev valgrind help2man man-db
                 gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad
                 ardour qtractor xauth xvfb jalv jackd2 x11-apps)
# g++: the build machine's compiler builds tw_describe, which writes the
# description files during the build.
mingw32_pkgs=(g++ g++-mingw-w64-i686-posix binutils-mingw-w64 wine wine32:i386 zip)
mingw64_pkgs=(g++ g++-mingw-w64-x86-64-posix binutils-mingw-w64 wine wine64 zip)
# The 64-bit ARM cross build: Debian's cross compiler, the target's
# libraries from the arm64 multiarch packages (they install beside the
# amd64 ones of the same version), and qemu-user to run its tests. The LV2
# headers and CLI11 are the same for every architecture. lilv-utils:arm64
# cannot be installed: it replaces the amd64 lilv-utils, which the Linux leg
# runs; scripts/test.sh unpacks its programs for the arm64 leg, and
# liblilv-0-0:arm64 is what they need.
arm64_pkgs=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user
            libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64 libsndfile1-dev:arm64
            liblilv-0-0:arm64 libx11-dev:arm64)
# The release files: the Debian packages, both Windows archives (their DLLs
# run under wine) and the installers made from them (nsis), lintian, and a
# fresh Debian 12 root to install into.
package_pkgs=(debhelper dpkg-dev fakeroot help2man lintian debootstrap zip unzip man-db nsis
              "${mingw32_pkgs[@]}" "${mingw64_pkgs[@]}")

# The packages of one set.
set_pkgs() {
  case "$1" in
    build) echo "${build_pkgs[*]}" ;;
    linux) echo "${build_pkgs[*]} ${linux_test_pkgs[*]}" ;;
    nehalem|haswell) echo "${build_pkgs[*]} qemu-user" ;;  # the linux build, on an emulated x86-64
    asan) echo "${build_pkgs[*]} lilv-utils sordi libpng-dev libexpat1-dev help2man man-db xvfb" ;;
    tsan) echo "${build_pkgs[*]} xvfb" ;;
    fuzz) echo "${build_pkgs[*]} clang libclang-rt-14-dev llvm" ;;
    win32) echo "${base_pkgs[*]} ${mingw32_pkgs[*]}" ;;
    win64) echo "${base_pkgs[*]} ${mingw64_pkgs[*]} xvfb" ;;  # the editors' windows under wine
    arm64) echo "${build_pkgs[*]} sordi ${arm64_pkgs[*]}" ;;
    package) echo "${build_pkgs[*]} ${package_pkgs[*]}" ;;
    test)
      local leg
      for leg in linux nehalem haswell asan tsan fuzz win32 win64 arm64 package; do set_pkgs "$leg"; done ;;
    *) return 1 ;;
  esac
}

[ $# -eq 0 ] && set -- build
pkgs=()
for what in "$@"; do
  if ! words="$(set_pkgs "$what")"; then
    echo "install-deps.sh: unknown set '$what' (build, test, or a leg: linux nehalem haswell asan tsan fuzz win32 win64 arm64 package)" >&2
    exit 2
  fi
  read -r -a more <<<"${words//$'\n'/ }"
  pkgs+=("${more[@]}")
done
# Each package once, in the order first named.
mapfile -t pkgs < <(printf '%s\n' "${pkgs[@]}" | awk '!seen[$0]++')

if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps.sh: apt-get not found; this script expects Debian 12" >&2
  exit 1
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# Root, or sudo, is needed only from here on: when something is missing.
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "install-deps.sh: missing packages: ${missing[*]}; install them, or run this as root or with sudo" >&2
    exit 1
  fi
fi

# wine32 needs the i386 architecture, the ARM build arm64: added when a
# package of that architecture is missing.
for arch in i386 arm64; do
  if printf '%s\n' "${missing[@]}" | grep -q ":$arch\$" &&
     ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
  fi
done

echo "install-deps.sh: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q || { echo "install-deps.sh: apt-get update failed" >&2; exit 1; }
if ! "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
     apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  echo "install-deps.sh: could not install: ${missing[*]}" >&2
  exit 1
fi
