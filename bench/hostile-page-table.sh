#!/bin/sh
# Prints, as a Markdown table, what online pages of many shapes cost the
# start window: one row per page, from hostile-page-probe runs of the whole
# window under Xvfb (xcb), each pinned to two CPUs. A row whose first run
# ends within QUICK seconds is run RUNS times and shows each column's median;
# a slower row is run once. Each run is cut at LIMIT seconds (the probe's
# watchdog ends a held GUI thread 5 s later), so the table takes some
# minutes, not hours. Not named bench_*: tools/run-benchmarks would run it
# with every benchmark, and it takes half an hour.
#
# Columns: the page (a page-server target, or one the probe writes) and its
# size; when the window first painted on the display and the GUI thread's
# longest stall, both from the window's construction; the GUI thread's CPU
# time; the peak resident memory of Entravo's process and of any process it
# started; the start of what the tab shows; how many of the processes it
# started still ran once the window was destroyed (then 1 s later); and, for
# a page that names a local file, whether the window's process or a child
# was seen holding it open, or else how often another process than the
# probe opened it ("-" for other pages).
#
# As root each run gets network, PID and mount namespaces of its own, so
# that the discovery lookup of Entravo's endpoint meets no other program on
# port 35000 and no process a run starts outlives it; without root the runs
# share the machine's. Each run's memory is capped (MEMORY_MIB of address
# space), so that a page that asks for more fails in the run, not the
# machine's other programs.
#
# Usage: hostile-page-table.sh [build folder] (default build-bench), built
# with -DNORVO_BUILD_BENCH=ON. Environment: CPUS (default the last two),
# LIMIT (60), RUNS (3), QUICK (20), MEMORY_MIB (8192), ONLY (an extended
# regular expression: only the rows whose line, label|target, matches). Each
# run's output is kept under <build>/hostile-pages.
set -eu
build=$(cd "${1:-build-bench}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
probe="$build/bench/hostile-page-probe"
[ -x "$probe" ] || { echo "hostile-page-table: $probe is not built" >&2; exit 1; }

if [ -z "${NORVO_TEST_DISPLAY:-}" ]; then
    exec "$top/tools/with-xvfb" "$0" "$build"
fi

cpu_count=$(nproc)
cpus=${CPUS:-$((cpu_count - 2)),$((cpu_count - 1))}
limit=${LIMIT:-60}
runs=${RUNS:-3}
quick=${QUICK:-20}
memory_kib=$(( ${MEMORY_MIB:-8192} * 1024 ))
only=${ONLY:-.}
work="$build/hostile-pages"
rm -rf "$work"
mkdir -p "$work"
export DISPLAY="$NORVO_TEST_DISPLAY" QT_QPA_PLATFORM=xcb

isolate=""
if [ "$(id -u)" -eq 0 ] && unshare -n -p -m --mount-proc --kill-child true 2>/dev/null; then
    isolate="unshare -n -p -m --mount-proc --kill-child"
else
    echo "hostile-page-table: not root: the runs share the machine's network and processes" >&2
fi

# The rows: a label, then the probe's target.
rows='nested `<ul><li>`, 20000|/shape/ul/20000.htm
nested `<div>`, 20000|/shape/div/20000.htm
`<b>x</b>y` in one paragraph, 30000|/shape/bold/30000.htm
one word of 300000 letters|/shape/word/300000.htm
a table of 100000 two-cell rows|/shape/rows/100000.htm
an ordinary news page, 450 articles|/shape/news/450.htm
`<dl><dt><dd><table><tr><td>x</dt>`, 20|/shape/dltable/20.htm
a GIF: 16000 x 16000 screen, 1 x 1 frame|gif:16000x16000
4 such GIFs of 12000 x 12000|gif:12000x12000,12000x12000,12000x12000,12000x12000
an ICO: 16 x 16 around a PNG of 16000 x 16000|ico:16000x16000
3 such ICOs|ico:16000x16000,16000x16000,16000x16000
tables nested 20 deep|/tables/20.htm
nested `<blockquote>`, 10000|/shape/blockquote/10000.htm
nested `<span>`, 10000|/shape/span/10000.htm
one list of 20000 items|/shape/items/20000.htm
`x<br>` in one paragraph, 50000|/shape/br/50000.htm
one `<pre>` line of 60000 words|/shape/pre/60000.htm
one table row of 30000 cells|/shape/cells/30000.htm
10000 one-cell tables|/shape/tables/10000.htm
5000 images declared 16 x 16 in one paragraph|/shape/images/5000.htm
one cell of colspan 1000000|/shape/colspan/1000000.htm
a 1 x 1 PNG whose `tEXt` chunk declares 2 GiB, 44 bytes|/hostile-images/png-text/1.htm
a 1 x 1 PNG of 40 `zTXt` chunks, each 7.8 MB inflated|/hostile-images/png-ztxt/1.htm
4 ICOs, each holding such a PNG|/hostile-images/ico-ztxt/4.htm
a 4096 x 4096 grey JPEG of 10000 empty progressive scans|/hostile-images/jpeg-scans/1.htm
a 1 x 1 GIF whose LZW codes go on past its pixel, 1.5 MB|/hostile-images/gif-lzw/1.htm
an ICO of 91 bytes whose entry says 2 GiB|/hostile-images/ico-huge/1.htm
a progressive CMYK JPEG of 4096 x 4096, 149 bytes|/hostile-images/jpeg-cmyk/1.htm
one of each of those seven images|/hostile-images/all/1.htm
one image under 20000 spellings|/spellings/20000.htm
one 8 MiB style sheet under 260 spellings|/sheet-spellings/260/8.htm
64 style sheets, each importing the next, on a 400 KB page|/import-chain/64.htm
a style sheet and an image named by a local PNG of 12000 x 12000|local-png:12000x12000
a style sheet and an image named by a local FIFO|local-fifo'

# One run: the probe's line of results in $work/<row>-<run>.err, its exit
# code in .rc. Entravo's debug lines go to .out.
run_probe() {
    code=0
    $isolate sh -c 'ip link set lo up 2>/dev/null; ulimit -v "$1"; exec taskset -c "$2" "$3" --limit "$4" "$5"' \
        run_probe "$memory_kib" "$cpus" "$probe" "$limit" "$2" >"$work/$1.out" 2>"$work/$1.err" || code=$?
    echo "$code" > "$work/$1.rc"
}

# The value of key in the results line of file ("" when absent).
field() {
    grep -a 'stall_ms=' "$1" | tail -n 1 | sed 's/ text=".*//' | sed -n "s/^\(.* \)\{0,1\}$2=\([^ ]*\).*/\2/p"
}

# The median of the numbers on standard input, as given.
median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'
}

# The median of key over the row's runs; "none" when any run has none.
column() {
    row=$1
    key=$2
    values=""
    for err in "$work/$row"-*.err; do
        value=$(field "$err" "$key")
        [ -n "$value" ] || value=none
        values="$values$value
"
    done
    if printf '%s' "$values" | grep -q 'none\|?'; then
        printf '%s' "$values" | grep -v 'none\|?' | head -n 1 | grep -q . && echo varies || echo none
        return
    fi
    printf '%s' "$values" | median
}

seconds_of() {
    awk -v ms="$1" 'BEGIN { printf "%.2f", ms / 1000 }'
}

echo "| page | target | KiB | appears (s) | worst stall (s) | GUI CPU (s) | peak MiB | child peak MiB | tab shows | left running | local file opened | runs |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---|---|---|---|"
number=0
printf '%s\n' "$rows" | grep -E -- "$only" | while IFS='|' read -r label target; do
    number=$((number + 1))
    row=$(printf '%02d' "$number")
    echo "hostile-page-table: $label ($target)" >&2
    bytes=$("$probe" --bytes "$target" 2>/dev/null || echo 0)
    started=$(date +%s)
    run_probe "$row-1" "$target"
    made=1
    if [ $(( $(date +%s) - started )) -le "$quick" ] && [ "$(cat "$work/$row-1.rc")" -eq 0 ]; then
        while [ "$made" -lt "$runs" ]; do
            made=$((made + 1))
            run_probe "$row-$made" "$target"
        done
    fi

    first="$work/$row-1.err"
    rc=$(cat "$work/$row-1.rc")
    held=$(field "$first" held)
    stall=$(column "$row" stall_ms)
    appear=$(column "$row" appear_s)
    note="$made"
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 2 ]; then
        shows="(the run failed, exit $rc)"
        left="?"
    elif [ "$held" = 1 ]; then
        shows="(cut: the GUI thread was held at the limit)"
        stall="≥ $(seconds_of "$stall")"
        [ "$appear" = none ] && appear="never (≥ $((limit + 5)))"
        left="?"
        note="1, cut at $((limit + 5)) s"
    else
        shows=$(grep -a 'stall_ms=' "$first" | tail -n 1 | sed -n 's/.* text="\(.*\)"$/\1/p' | cut -c 1-64 \
            | sed 's/|/\\|/g')
        red=$(field "$first" red)
        [ "$red" != "0.00" ] && [ -n "$red" ] && shows="$shows (red $red)"
        stall=$(seconds_of "$stall")
        left=$(column "$row" left)
        later=$(column "$row" left_1s)
        [ "$left" = 0 ] && [ "$later" = 0 ] || left="$left, $later after 1 s"
        [ "$(field "$first" outcome_s)" = none ] && note="$note, cut at $limit s"
        [ "$appear" = none ] && appear="never (≥ $limit)"
    fi
    child=$(column "$row" child_peak_mib)
    [ "$child" = none ] && child="-"
    # Seen held open, or only its opens counted (a FIFO's may not be).
    opens=$(field "$first" opened)
    case "$opens:$(field "$first" opened_by)" in
        none:* | :*) opened="-" ;;
        *:window) opened="by the window" ;;
        *:child) opened="by a child" ;;
        *:window+child) opened="by the window and a child" ;;
        0:none) opened="no" ;;
        *) opened="$opens times" ;;
    esac
    kib=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1024 }')
    printf '| %s | `%s` | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
        "$label" "$target" "$kib" "$appear" "$stall" \
        "$(column "$row" gui_cpu_s)" "$(column "$row" peak_mib)" "$child" "$shows" "$left" "$opened" "$note"
done
echo
echo "Each run: hostile-page-probe --limit $limit under Xvfb (xcb), taskset -c $cpus, address space capped at" \
    "$((memory_kib / 1024)) MiB; a quick row (first run within $quick s) is the median of $runs runs."
