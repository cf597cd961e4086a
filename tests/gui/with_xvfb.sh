#!/usr/bin/env bash
# with_xvfb.sh [--own-wineserver] COMMAND [ARG...]
# Runs the command with DISPLAY on a virtual X server of its own (Debian's
# Xvfb, 24-bit TrueColor), started here on a free display number and
# stopped afterwards; the command's exit status is the script's.
# --own-wineserver: the command runs under wine in a prefix (WINEPREFIX) of
# its own; wine's server for it is stopped before (so that its desktop
# starts on this display, not on one a program before left) and after (so
# that none is left on a display that is gone).
set -u
own_wineserver=no
if [ "${1:-}" = "--own-wineserver" ]; then
  own_wineserver=yes
  shift
fi
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
server=$!
for _ in $(seq 1 200); do
  grep -q . "$dir/display" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
number="$(head -n 1 "$dir/display" 2>/dev/null)"
if [ -z "$number" ]; then
  echo "with_xvfb.sh: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  kill "$server" 2>/dev/null
  exit 1
fi
[ "$own_wineserver" = yes ] && wineserver -k 2>/dev/null
DISPLAY=":$number" "$@"
status=$?
[ "$own_wineserver" = yes ] && { wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; }
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
