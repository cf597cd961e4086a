#!/usr/bin/env bash
# Runs the README's live recipe (the code block after its marker line) as
# written, against a JACK server of its own on the dummy driver, then checks
# that jalv is still running a while later with its ports connected.
#   live_recipe.sh README BUILD_DIR
set -u
readme=$1
build=$2

for tool in jackd jalv jack_connect jack_lsp; do
  command -v "$tool" >/dev/null || { echo "$tool not found (scripts/install-deps.sh linux)"; exit 1; }
done

# The recipe: the indented lines of the block after the marker.
recipe=$(awk '/<!-- run as written by tests\/lv2\/live_recipe.sh -->/ {found = 1; next}
              found && /^    / {print substr($0, 5); inblock = 1; next}
              found && inblock {exit}' "$readme")
[ -n "$recipe" ] || { echo "no recipe after the marker in $readme"; exit 1; }

scratch=$(mktemp -d)
# The recipe names build/release below the current folder.
mkdir -p "$scratch/build"
ln -s "$build" "$scratch/build/release"
# One name per build folder: JACK keeps a table of eight servers in shared
# memory and frees a dead server's entry only when a server of the same name
# starts, so a name of its own each run would fill the table after runs that
# were killed before they could stop their server, while two build folders
# tested at once still get servers of their own.
export JACK_DEFAULT_SERVER="tw-recipe-$(printf %s "$build" | cksum | cut -d" " -f1)"
export HOME="$scratch"  # no user's JACK settings

# Each background job in a process group of its own, so that a pipeline
# (tail and jalv) ends as a whole, as `kill %1` ends it in a terminal.
set -m
cleanup() {
  for pid in $(jobs -p); do kill -- "-$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' TERM INT
# Should the recipe hang (jalv never shows its ports), the test ends here.
( sleep 60; kill -TERM $$ ) &

jackd -d dummy -r 48000 -p 256 >"$scratch/jackd.log" 2>&1 &
until jack_lsp >/dev/null 2>&1 && jack_lsp | grep -q system:playback_2; do sleep 0.2; done

cd "$scratch" || exit 1
echo "$recipe"
eval "$recipe" || { echo "the recipe failed"; exit 1; }

sleep 2
connections=$(jack_lsp -c)
echo "$connections"
status=0
for pair in "tarnwhistle:in_l system:capture_1" "tarnwhistle:in_r system:capture_2" \
            "tarnwhistle:out_l system:playback_1" "tarnwhistle:out_r system:playback_2"; do
  set -- $pair
  if ! printf '%s\n' "$connections" | awk -v port="$1" -v peer="   $2" \
       '$0 == port {inside = 1; next} /^[^ ]/ {inside = 0} inside && $0 == peer {found = 1}
        END {exit !found}'; then
    echo "not connected: $1 to $2 (is jalv still running?)"
    status=1
  fi
done
exit $status
