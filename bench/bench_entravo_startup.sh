#!/bin/sh
# Times Entravo from its process start to its window being mapped on the X
# display, against a bare Qt dialog of the same size started the same way
# (bare-dialog), RUNS runs of each (default 20), taken in turn, and
# prints the median of each and their ratio. The aim is within 1.5.
#
# Entravo runs on the demo install with private settings under the build
# folder; its online page is a refused local port, not the maker's server. Without NORVO_TEST_DISPLAY the script starts its own Xvfb; as root
# each run gets a private network namespace, so that the discovery lookup of
# Entravo's endpoint meets no other program on port 35000.
#
# Usage: bench_entravo_startup.sh [build folder] (default build-bench).
set -eu
build=$(cd "${1:-build-bench}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-20}
entravo="$build/startwindow/entravo"
bare="$build/bench/bare-dialog"
xprobe="$build/tools/xprobe/xprobe"
for program in "$entravo" "$bare" "$xprobe"; do
    [ -x "$program" ] || { echo "bench_entravo_startup: $program is not built" >&2; exit 1; }
done

if [ -z "${NORVO_TEST_DISPLAY:-}" ]; then
    exec "$top/tools/with-xvfb" "$0" "$build"
fi

work="$build/bench-entravo"
rm -rf "$work"
mkdir -p "$work/user-config" "$work/system-config" "$work/runtime"
chmod 700 "$work/runtime"
cat > "$work/system-config/NORVO Technologies.conf" <<CONF
[Software]
NORVO%20Technologies\\Quillo%20Software\\Install%20Information\\QuilloExePath="$top/demo/Quillo"

[SOFTWARE]
NORVO%20Technologies\\Quillo%20Software\\Entravo\\OnlinePageAddress=http://127.0.0.1:9/QuilloEV/default.htm
CONF
export XDG_CONFIG_HOME="$work/user-config" XDG_CONFIG_DIRS="$work/system-config" XDG_RUNTIME_DIR="$work/runtime"
export DISPLAY="$NORVO_TEST_DISPLAY" QT_QPA_PLATFORM=xcb
unset GNOME_DESKTOP_SESSION_ID || true

isolate=""
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    isolate="unshare -n"
fi

# One run of "xprobe time" for the program given, in its own namespace.
time_run() {
    $isolate sh -c 'ip link set lo up 2>/dev/null; exec "$@"' time_run \
        "$xprobe" time 640x480 30000 "$1" || { echo "bench_entravo_startup: failed: $1" >&2; exit 1; }
}

: > "$work/entravo.ms"
: > "$work/bare.ms"
i=0
while [ $i -lt "$runs" ]; do
    time_run "$bare" >> "$work/bare.ms"
    time_run "$entravo" >> "$work/entravo.ms"
    i=$((i + 1))
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
entravo_ms=$(median "$work/entravo.ms")
bare_ms=$(median "$work/bare.ms")
echo "runs of each:             $runs"
echo "bare dialog, median:      $bare_ms ms"
echo "Entravo, median:          $entravo_ms ms"
awk -v e="$entravo_ms" -v b="$bare_ms" 'BEGIN { printf "ratio Entravo/bare:       %.2f (aim: within 1.5)\n", e / b }'
