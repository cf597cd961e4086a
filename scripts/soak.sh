#!/usr/bin/env bash
# The soak run: builds the plug-in and tarnwhistle-soak (Release, in
# build/soak unless SOAK_BUILD names another folder), then processes an hour
# of varied audio at 48 kHz through one instance and compares every sample
# with the reference model. Arguments go to tarnwhistle-soak:
#
#   scripts/soak.sh                          one hour of audio, seed 1
#   scripts/soak.sh --seconds 36000 --seed 7 ten hours, another seed
#   scripts/soak.sh --help
#
# Exit status: 0 clean, 1 mismatches, 2 bad arguments or no plug-in.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SOAK_BUILD:-$root/build/soak}"

"$root/scripts/install-deps.sh" build
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BUILD_TOOLS=OFF \
  -DTW_BUILD_LV2=OFF >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log" >&2
  exit 2
}
cmake --build "$build" --target tw_vst2_plugin tarnwhistle-soak
exec "$build/bin/tarnwhistle-soak" "$@"
