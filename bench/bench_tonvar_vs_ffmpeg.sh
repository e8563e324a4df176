#!/bin/sh
# Times "tonvar in.wav out.mp3" against the ffmpeg command it runs, called directly, on a
# 60-second WAV, and prints the median wall time of each and their ratio. Tonvar's own
# work should vanish in ffmpeg's: the ratio should be close to 1.
#
# Usage: bench_tonvar_vs_ffmpeg.sh [build folder] (default build-bench); RUNS=n sets the
# number of runs of each (default 7).
set -eu
build=${1:-build-bench}
runs=${RUNS:-7}
tonvar="$build/converter/tonvar"
[ -x "$tonvar" ] || { echo "bench_tonvar_vs_ffmpeg: $tonvar is not built" >&2; exit 1; }

work="$build/bench-tonvar"
mkdir -p "$work"
input="$work/in.wav"
output="$work/out.mp3"
rm -f "$input"
ffmpeg -nostdin -hide_banner -loglevel error \
    -f lavfi -i "sine=frequency=440:duration=60:sample_rate=44100" -ac 2 "$input"

now() { date +%s%N; }

# Runs the command given once and prints its wall time in milliseconds.
time_run() {
    rm -f "$output"
    start=$(now)
    "$@" < /dev/null > /dev/null 2>&1 || { echo "bench_tonvar_vs_ffmpeg: failed: $*" >&2; exit 1; }
    end=$(now)
    [ -s "$output" ] || { echo "bench_tonvar_vs_ffmpeg: no output from: $*" >&2; exit 1; }
    echo $(( (end - start) / 1000000 ))
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The two are interleaved so that a change in the machine's load hits both alike.
tonvar_times=""
ffmpeg_times=""
i=0
while [ "$i" -lt "$runs" ]; do
    tonvar_times="$tonvar_times $(time_run "$tonvar" "$input" "$output")"
    ffmpeg_times="$ffmpeg_times $(time_run /usr/bin/ffmpeg -i "file:$input" -acodec libmp3lame \
        -ab 192k "file:$output")"
    i=$((i + 1))
done

tonvar_median=$(echo "$tonvar_times" | tr ' ' '\n' | grep . | median)
ffmpeg_median=$(echo "$ffmpeg_times" | tr ' ' '\n' | grep . | median)
echo "tonvar in.wav out.mp3 (60 s WAV), $runs runs: median ${tonvar_median} ms"
echo "ffmpeg directly, same arguments, $runs runs: median ${ffmpeg_median} ms"
awk -v t="$tonvar_median" -v f="$ffmpeg_median" \
    'BEGIN { printf "median wall-time ratio tonvar / ffmpeg: %.3f\n", t / f }'
