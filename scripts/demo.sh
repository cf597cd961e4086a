#!/usr/bin/env bash
# The main job: builds the Linux plug-in and the command-line host, then
# renders the built-in demo signal through the plug-in.
#   scripts/demo.sh [OUT-FOLDER]     (default: out/demo)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/out/demo}"

"$root/scripts/install-deps.sh" build
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTW_BUILD_TESTS=OFF >"$root/build/release.configure.log" 2>&1 || {
  cat "$root/build/release.configure.log" >&2
  exit 1
}
cmake --build "$root/build/release" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
mkdir -p "$out"
exec "$root/build/release/bin/tarnwhistle" demo "$out"
