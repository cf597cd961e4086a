#!/usr/bin/env bash
# with_xvfb.sh COMMAND [ARG...]
# Runs the command with DISPLAY on a virtual X server of its own (Debian's
# Xvfb, 24-bit TrueColor), started here on a free display number and
# stopped afterwards; the command's exit status is the script's.
set -u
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
DISPLAY=":$number" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
