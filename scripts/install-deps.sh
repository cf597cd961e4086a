#!/usr/bin/env bash
# Installs the Debian 12 packages a task needs, skipping what is installed.
#   scripts/install-deps.sh build    compiler, CMake, libraries for the Linux build
#   scripts/install-deps.sh test     everything the full test run needs
#                                    (cross compilers, wine, clang, real hosts,
#                                    qemu for a processor without AVX)
set -euo pipefail

what="${1:-build}"

build_pkgs=(build-essential cmake ninja-build pkg-config git
            libgtest-dev libbenchmark-dev
            libsndfile1-dev libcli11-dev lv2-dev libliquid-dev libvolk2-dev)
test_pkgs=("${build_pkgs[@]}"
           g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
           wine wine64 wine32:i386
           clang libclang-rt-14-dev llvm valgrind
           lilv-utils sordi sox python3
           ardour qtractor xauth xvfb
           qemu-user)

case "$what" in
  build) pkgs=("${build_pkgs[@]}") ;;
  test) pkgs=("${test_pkgs[@]}") ;;
  *) echo "install-deps.sh: unknown set '$what' (build or test)" >&2; exit 2 ;;
esac

if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps.sh: apt-get not found; this script expects Debian 12" >&2
  exit 1
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "install-deps.sh: run as root or install sudo" >&2
    exit 1
  fi
fi

# wine32 needs the i386 architecture.
if [ "$what" = test ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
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

echo "install-deps.sh: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q || { echo "install-deps.sh: apt-get update failed" >&2; exit 1; }
if ! "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
     apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  echo "install-deps.sh: could not install: ${missing[*]}" >&2
  exit 1
fi
