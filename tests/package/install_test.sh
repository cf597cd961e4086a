#!/usr/bin/env bash
# Installs the built packages on a fresh minimal Debian 12 and checks them
# there: a `debootstrap --variant=minbase bookworm` root, the packages and
# the hosts' scanners installed with apt-get, then
#   - Ardour's and Qtractor's scanners accept /usr/lib/vst/Tarnwhistle.so,
#     Qtractor's /usr/lib/clap/Tarnwhistle.clap, and Ardour's VST 3 scanner
#     /usr/lib/vst3/Tarnwhistle.vst3,
#   - lv2info lists the plug-in from /usr/lib/lv2 without LV2_PATH,
#   - `tarnwhistle info`, run from several folders, loads the installed
#     plug-in, `tarnwhistle --version` names the version, and
#     `tarnwhistle response` draws a PNG (its PLplot driver is installed),
#   - `man tarnwhistle` shows every option the program's help texts name,
#   - purging the packages leaves the system as it was before they were
#     installed.
#   install_test.sh DEBS WORK SOURCE VERSION
# DEBS is a folder with the .deb files; WORK/root is the root (removed at
# the end when every check passed, unless TW_KEEP_ROOT=1), WORK/debcache keeps the downloaded
# packages for the next run. Runs as root, in a mount namespace of its own
# so that no mount outlives it. The host's package cache
# (/var/cache/apt/archives) serves packages it already holds; the mirror is
# the host's.
set -euo pipefail
debs="$1"
work="$2"
src="$3"
version="$4"

if [ -z "${TW_IN_NAMESPACE:-}" ]; then
  exec env TW_IN_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi

root="$work/root"
cache="$work/debcache"
mkdir -p "$cache"

# The Debian mirror the host uses (deb822 or one-line sources).
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  mirror="$(awk '/^URIs:/ {u=$2} /^Suites:/ && / bookworm( |$)/ {print u; exit}' "$f")"
  [ -n "$mirror" ] && { sources_file="$f"; break; }
done
if [ -z "$mirror" ]; then
  mirror="$(awk '$1=="deb" && $3=="bookworm" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)"
fi
mirror="${mirror:-http://deb.debian.org/debian}"

# debootstrap looks for name_version_arch.deb in its cache: what the host
# has already downloaded need not come again.
for f in /var/cache/apt/archives/*.deb; do
  [ -e "$f" ] && [ ! -e "$cache/${f##*/}" ] && ln -s "$f" "$cache/"
done

rm -rf "$root"
echo "== debootstrap --variant=minbase bookworm from $mirror"
if ! debootstrap --variant=minbase --cache-dir="$cache" bookworm "$root" "$mirror" \
     >"$work/debootstrap.log" 2>&1; then
  tail -30 "$work/debootstrap.log" >&2
  exit 1
fi

mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /var/cache/apt/archives "$root/var/cache/apt/archives"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

# The host's sources and package lists: no index download when they are the
# same; apt-get update when that fails.
if [ -n "${sources_file:-}" ]; then
  rm -f "$root/etc/apt/sources.list"
  cp "$sources_file" "$root/etc/apt/sources.list.d/"
  cp -a /var/lib/apt/lists/. "$root/var/lib/apt/lists/"
  rm -f "$root/var/lib/apt/lists/lock"
fi
mkdir -p "$root/tmp/debs"
packages=()
for f in "$debs"/*.deb; do
  case "$f" in *-dbgsym_*) continue ;; esac
  cp "$f" "$root/tmp/debs/"
  packages+=("$(dpkg-deb -f "$f" Package)")
done
echo "packages: ${packages[*]}"
install_all='DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/debs/*.deb lilv-utils man-db ardour qtractor'
echo "== apt-get install the packages, lilv-utils, man-db, ardour, qtractor"
if ! in_root sh -c "$install_all" >"$work/apt.log" 2>&1; then
  in_root apt-get update -q >>"$work/apt.log" 2>&1 || true
  in_root sh -c "$install_all" >>"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log" >&2; exit 1; }
fi

# What the system holds without the packages: they go, the list is taken,
# they come back with dpkg alone.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run \
      -o -path ./tmp -o -path ./var/tmp -o -path ./root -o -path ./var/cache -o -path ./var/log \
      -o -path ./var/lib/dpkg -o -path ./var/lib/apt \) -prune -o -printf '%p %y\n' | LC_ALL=C sort)
}
in_root dpkg --purge "${packages[@]}" >/dev/null
snapshot >"$work/before.txt"
in_root sh -c 'dpkg -i /tmp/debs/*.deb' >/dev/null
# The list sees the packages' files (so that it would see them left behind).
snapshot >"$work/installed.txt"
for f in ./usr/bin/tarnwhistle ./usr/lib/vst/Tarnwhistle.so ./usr/lib/lv2/Tarnwhistle.lv2/manifest.ttl \
         ./usr/lib/lv2/Tarnwhistle.lv2/TarnwhistleEditor.so ./usr/lib/lv2/Tarnwhistle.lv2/TarnwhistleEditor.ttl \
         ./usr/lib/clap/Tarnwhistle.clap ./usr/lib/vst3/Tarnwhistle.vst3/Contents/x86_64-linux/Tarnwhistle.so \
         ./usr/lib/vst3/Tarnwhistle.vst3/Contents/Resources/moduleinfo.json; do
  grep -qx "$f f" "$work/installed.txt" || { echo "FAIL: $f is not installed" >&2; exit 1; }
done

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

echo "== the hosts' scanners"
# HOST:FORMAT:PLUGIN; Qtractor's CLAP scan line has no fixed identifier.
for scan in ardour:VST:/usr/lib/vst/Tarnwhistle.so qtractor:VST:/usr/lib/vst/Tarnwhistle.so \
            qtractor:CLAP:/usr/lib/clap/Tarnwhistle.clap ardour:VST3:/usr/lib/vst3/Tarnwhistle.vst3; do
  IFS=: read -r host format plugin <<<"$scan"
  case "$host:$format" in
    ardour:VST3) scanner=/usr/lib/ardour7/ardour-vst3-scanner ;;
    ardour:*) scanner=/usr/lib/ardour7/ardour-vst-scanner ;;
    qtractor:*) scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan ;;
  esac
  editor=0  # the CLAP build is the one of these with an editor Qtractor sees
  case "$format" in
    CLAP) id= editor=1 ;;
    VST3) id=5DAA4B39D1CE0EF8B77CC4AF8E8F4C29 ;;
    *) id=1414680151 ;;
  esac
  if cmake -DROOT="$root" -DHOST="$host" -DFORMAT="$format" -DSCANNER="$scanner" \
       -DPLUGIN="$plugin" -DWORK="/tmp/scan/$host-$format" \
       -DEXPECT_NAME=Tarnwhistle "-DEXPECT_VENDOR=Tarnwhistle Audio" -DEXPECT_ID="$id" \
       -DEXPECT_INPUTS=2 -DEXPECT_OUTPUTS=2 -DEXPECT_PARAMS=2 -DEXPECT_EDITOR="$editor" \
       -DEXPECT_MODULE="$plugin/Contents/x86_64-linux/Tarnwhistle.so" -DEXPECT_VERSION="$version" \
       -P "$src/tests/hosts/scan_plugin.cmake" >"$work/scan-$host-$format.log" 2>&1; then
    echo "$host: accepted $plugin"
  else
    cat "$work/scan-$host-$format.log" >&2
    fail "$host did not accept $plugin"
  fi
done

echo "== lv2info"
lv2="$(in_root lv2info urn:tarnwhistle:level-convolver 2>&1 || true)"
grep -q 'Name: *Tarnwhistle$' <<<"$lv2" &&
  grep -q 'Binary: *file:///usr/lib/lv2/Tarnwhistle.lv2/Tarnwhistle.so' <<<"$lv2" ||
  fail "lv2info does not list the installed plug-in: $lv2"

echo "== tarnwhistle"
for folder in / /tmp /usr/lib/vst /etc; do
  info="$(in_root sh -c "cd $folder && tarnwhistle info" 2>&1 || true)"
  grep -q '^plug-in  *\/usr\/lib\/vst\/Tarnwhistle.so$' <<<"$info" &&
    grep -q '^effect name  *Tarnwhistle$' <<<"$info" ||
    fail "tarnwhistle info in $folder: $info"
done
got="$(in_root tarnwhistle --version 2>&1 || true)"
[ "$got" = "tarnwhistle $version" ] || fail "tarnwhistle --version says '$got'"
drawn="$(in_root sh -c 'cd /tmp && tarnwhistle response -q -o tw-response.png && od -An -c -N4 tw-response.png' 2>&1 || true)"
rm -f "$root/tmp/tw-response.png"
grep -q 'P   N   G' <<<"$drawn" || fail "tarnwhistle response did not draw a PNG: $drawn"

echo "== man tarnwhistle"
page="$(in_root env MANWIDTH=100 man tarnwhistle 2>&1 || true)"
# Every option the program's help texts name (its own and its subcommands')
# must be in the page.
helps="$(in_root tarnwhistle --help 2>&1 || true)"
subcommands="$(awk '/^Subcommands:/ {s=1; next} s && /^$/ {s=0} s && /^  [a-z]/ {print $1}' <<<"$helps")"
for sub in $subcommands; do
  helps+=$'\n'"$(in_root tarnwhistle "$sub" --help 2>&1 || true)"
  grep -q -- "tarnwhistle $sub" <<<"$page" || fail "man tarnwhistle has no part for $sub"
done
options="$(grep -o -- '--[a-z][a-z0-9-]*' <<<"$helps" | sort -u)"
[ -n "$subcommands" ] && grep -qx -- --version <<<"$options" ||
  fail "no subcommands or options found in tarnwhistle's help: $helps"
for option in $options; do
  grep -qE -- "(^|[^a-z-])$option([^a-z0-9-]|\$)" <<<"$page" ||
    fail "man tarnwhistle does not mention $option"
done
echo "man tarnwhistle: $(wc -w <<<"$options") options of $(wc -w <<<"$subcommands") subcommands"
grep -q '^EXAMPLES' <<<"$page" || fail "man tarnwhistle has no examples"

echo "== dpkg --purge"
in_root dpkg --purge "${packages[@]}" >/dev/null
snapshot >"$work/after.txt"
if ! diff "$work/before.txt" "$work/after.txt"; then
  fail "purging the packages did not restore the system (above: < missing, > left behind)"
fi

umount "$root/var/cache/apt/archives" "$root/dev" "$root/proc"
if [ "$status" -eq 0 ]; then
  echo "all checks passed"
  # Kept for a look when a check failed, or when asked to.
  [ "${TW_KEEP_ROOT:-0}" = 1 ] || rm -rf "$root"
fi
exit $status
