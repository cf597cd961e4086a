#!/usr/bin/env bash
# Installs the Debian 12 packages a task needs, skipping what is installed.
#   scripts/install-deps.sh build    compiler, CMake, libraries for the Linux build
#   scripts/install-deps.sh test     everything the full test run needs
#                                    (cross compilers, wine, clang, real hosts,
#                                    the arm64 libraries, qemu-user for them and
#                                    for an x86-64 processor without AVX)
set -euo pipefail

what="${1:-build}"

build_pkgs=(build-essential cmake ninja-build pkg-config git
            libgtest-dev libbenchmark-dev
            libsndfile1-dev libcli11-dev lv2-dev libliquid-dev
            libplplot-dev plplot-driver-cairo libvolk2-dev)
# The 64-bit ARM cross build: Debian's cross compiler, the target's
# libraries from the arm64 multiarch packages (they install beside the
# amd64 ones of the same version), and qemu-user to run its tests. The LV2
# headers and CLI11 are the same for every architecture. lilv-utils:arm64
# cannot be installed: it replaces the amd64 lilv-utils, which the Linux leg
# runs; scripts/test.sh unpacks its programs for the arm64 leg, and
# liblilv-0-0:arm64 is what they need.
arm64_pkgs=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user
            libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64 libsndfile1-dev:arm64
            liblilv-0-0:arm64)
test_pkgs=("${build_pkgs[@]}"
           g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
           wine wine64 wine32:i386
           clang libclang-rt-14-dev llvm valgrind
           lilv-utils sordi sox python3 libpng-dev libexpat1-dev
           gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad
           ardour qtractor xauth xvfb
           debhelper dpkg-dev fakeroot help2man lintian debootstrap zip unzip man-db
           "${arm64_pkgs[@]}")

case "$what" in
  build) pkgs=("${build_pkgs[@]}") ;;
  test) pkgs=("${test_pkgs[@]}") ;;
  *) echo "install-deps.sh: unknown set '$what' (build or test)" >&2; exit 2 ;;
esac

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

# wine32 needs the i386 architecture, the ARM build arm64.
if [ "$what" = test ]; then
  for arch in i386 arm64; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
    fi
  done
fi

echo "install-deps.sh: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q || { echo "install-deps.sh: apt-get update failed" >&2; exit 1; }
if ! "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
     apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  echo "install-deps.sh: could not install: ${missing[*]}" >&2
  exit 1
fi
