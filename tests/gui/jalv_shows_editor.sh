#!/usr/bin/env bash
# jalv_shows_editor.sh BUNDLES_FOLDER PLUGIN_URI CHECKER
# Run under with_xvfb.sh: starts JACK's dummy driver on a server of its own,
# opens the plug-in in jalv.gtk3 (which embeds its X11 UI), takes
# screenshots of the whole screen with xwd until CHECKER (check_editor_shot.py)
# finds the editor drawn in one, or 20 s pass.
set -u
bundles="$1"
uri="$2"
checker="$3"
dir="$(mktemp -d)"
# One name per build folder: JACK keeps a table of eight servers in shared
# memory and frees a dead server's entry only when a server of the same name
# starts, so a name of its own each run would fill the table after runs that
# were killed before they could stop their server, while two build folders
# tested at once still get servers of their own.
server="tw-jalv-$(printf %s "$bundles" | cksum | cut -d" " -f1)"
jack=""
jalv=""
finish() {
  [ -n "$jalv" ] && kill "$jalv" 2>/dev/null && wait "$jalv" 2>/dev/null
  [ -n "$jack" ] && kill "$jack" 2>/dev/null && wait "$jack" 2>/dev/null
  rm -rf "$dir"
}
trap finish EXIT

jackd -n "$server" -d dummy -r 48000 -p 1024 >"$dir/jack.log" 2>&1 &
jack=$!
if ! JACK_DEFAULT_SERVER="$server" jack_wait -w -t 10 >/dev/null 2>&1; then
  echo "JACK's dummy driver did not start:" >&2
  cat "$dir/jack.log" >&2
  exit 1
fi
HOME="$dir" JACK_DEFAULT_SERVER="$server" LV2_PATH="$bundles" \
  jalv.gtk3 "$uri" </dev/null >"$dir/jalv.log" 2>&1 &
jalv=$!
for _ in $(seq 1 40); do
  sleep 0.5
  if ! kill -0 "$jalv" 2>/dev/null; then
    echo "jalv.gtk3 ended:" >&2
    cat "$dir/jalv.log" >&2
    exit 1
  fi
  xwd -root -silent >"$dir/shot.xwd" || continue
  if python3 "$checker" "$dir/shot.xwd" >"$dir/check.log" 2>&1; then
    cat "$dir/check.log"
    exit 0
  fi
done
echo "no screenshot showed the editor:" >&2
cat "$dir/check.log" "$dir/jalv.log" >&2
exit 1
