#!/usr/bin/env bash
# The main job: builds the Linux plug-in and the command-line host, then
# renders the built-in demo signal through the plug-in.
#   scripts/demo.sh [OUT-FOLDER]     (default: out/demo)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/out/demo}"
build="$root/build/release"
log="$root/build/release.log"

"$root/scripts/install-deps.sh" build
mkdir -p "$root/build"
echo "demo.sh: building the plug-in and the command-line host in $build" >&2
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BUILD_TESTS=OFF &&
       cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo.sh: the build failed (log: $log)" >&2
  exit 1
fi
mkdir -p "$out"
exec "$build/bin/tarnwhistle" demo "$out"
