#!/usr/bin/env bash
# Times `greyloom-cli apply` end to end, as whole processes, on large pictures in 24-bit, 8-bit
# palette and RLE8 form; then the 24-bit picture against the single-threaded floor,
# ../shared/bench/ideal.c (built here as it asks: cc -O3 -march=native), in paired runs; then a
# batch of identical 24-bit pictures with -j equal to the cores against -j 1.
#
#   bench/apply_bench.sh [--build DIR] [--runs N] [--size WxH] [--batch N] [--keep]
#
# Prints per form: input size, median wall time, MB/s of input, peak resident memory (from
# /usr/bin/time) and the gray picture's size; then the median of greyloom / ideal over paired
# runs (each pair one after the other, so both see the same machine), and files per second for
# the batch. greyloom-cli uses every core (GREYLOOM_THREADS limits it). Goals: 24-bit at most
# 0.5 of the floor's time on every core and 1.1 of it pinned to one; peak memory at most the gray
# picture + 32 MiB. MB are 10^6 bytes for
# speeds, MiB 2^20 bytes for memory.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
runs=7
size=6000x4000
batch=64
keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --batch) batch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--size WxH] [--batch N] [--keep]" >&2; exit 2 ;;
  esac
done
width=${size%x*}
height=${size#*x}

if [[ ! -x /usr/bin/time ]]; then
  echo "apply_bench: /usr/bin/time is missing; run scripts/install-deps" >&2
  exit 1
fi
if [[ ! -f "$build/build.ninja" && ! -f "$build/Makefile" ]]; then
  echo "apply_bench: $build is not a configured build folder (try scripts/build)" >&2
  exit 1
fi
ideal_source=${GREYLOOM_IDEAL_C:-../shared/bench/ideal.c}
if [[ ! -f "$ideal_source" ]]; then
  echo "apply_bench: $ideal_source is missing (set GREYLOOM_IDEAL_C)" >&2
  exit 1
fi
cmake --build "$build" --target greyloom-cli make_bmp >/dev/null
cli="$build/cli/greyloom-cli"
make_bmp="$build/bench/make_bmp"

work=$(mktemp -d -t greyloom-bench.XXXXXX)
ideal="$work/ideal"
cc -O3 -march=native -o "$ideal" "$ideal_source"
if [[ $keep -eq 0 ]]; then
  trap 'rm -rf "$work"' EXIT
else
  echo "pictures kept in $work"
fi

# Runs "$@" $runs times after one warm-up run; prints the median wall seconds, the largest peak
# RSS in KiB and the median CPU seconds (user + system). The output (the last argument) is removed
# before each run, so no run pays for freeing the previous run's blocks.
measure() {
  local times=() cpus=() peak=0 i start end rss cpu
  "$@" >/dev/null
  for ((i = 0; i < runs; i++)); do
    rm -f "${@: -1}"
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M %U %S' -o "$work/time" "$@"
    end=$EPOCHREALTIME
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')")
    read -r rss cpu < <(tail -n 1 "$work/time" | awk '{ printf "%d %.2f\n", $1, $2 + $3 }')
    cpus+=("$cpu")
    ((rss > peak)) && peak=$rss
  done
  printf '%s %s\n' "$(median "${times[@]}")" "$peak" | tr '\n' ' '
  median "${cpus[@]}"
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 } END {
    printf "%.6f\n", (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}

gray_bytes=$(( ((width + 3) / 4 * 4) * height ))
gray_mib=$(awk -v b="$gray_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')

cores=$(nproc)
echo "greyloom-cli apply, ${width}x${height}, median of $runs runs (after one warm-up), $cores cores"
printf '%-14s %9s %9s %7s %7s %9s %9s %9s\n' \
  form "input MB" "median s" "cpu s" "MB/s" "peak MiB" "gray MiB" "over MiB"

report() {  # form input seconds peak_kib cpu_seconds
  local form=$1 input=$2 seconds=$3 peak_kib=$4 cpu=$5
  local bytes
  bytes=$(stat -c %s "$input")
  awk -v f="$form" -v b="$bytes" -v s="$seconds" -v k="$peak_kib" -v g="$gray_bytes" -v c="$cpu" \
    'BEGIN { printf "%-14s %9.1f %9.3f %7.2f %7.0f %9.1f %9.1f %9.1f\n",
      f, b / 1e6, s, c, b / 1e6 / s, k / 1024, g / 1048576, k / 1024 - g / 1048576 }'
}

for form in rgb24 pal8 rle8; do
  input="$work/$form.bmp"
  "$make_bmp" "$form" "$width" "$height" "$input"
  read -r seconds peak cpu < <(measure "$cli" apply "$input" "$work/$form-out.bmp")
  report "$form" "$input" "$seconds" "$peak" "$cpu"

done

read -r seconds peak cpu < <(measure "$ideal" "$work/rgb24.bmp" "$work/ideal-out.bmp")
report "ideal.c" "$work/rgb24.bmp" "$seconds" "$peak" "$cpu"

# Both must have written the same gray levels, or the comparison means nothing.
if ! cmp -s <(tail -c "$gray_bytes" "$work/ideal-out.bmp") \
            <(tail -c "$gray_bytes" "$work/rgb24-out.bmp"); then
  echo "apply_bench: greyloom-cli and ideal.c disagree on the gray levels" >&2
  exit 1
fi

# Paired: greyloom and ideal one after the other, each to a new file, $pairs times, the one that
# goes first taking turns (the second finds the first's 24 MB of dirty pages in the cache, and the
# kernel's writeback may start during either); the median of the ratios. Arguments: a prefix
# both run under (taskset -c N to pin them to one core), or none.
pairs=$(( runs * 3 ))
paired() {
  local ratios=() i start middle end ours floor
  for ((i = 0; i < pairs; i++)); do
    rm -f "$work/pair-a.bmp" "$work/pair-b.bmp"
    if ((i % 2 == 0)); then
      start=$EPOCHREALTIME
      "$@" "$cli" apply "$work/rgb24.bmp" "$work/pair-a.bmp"
      middle=$EPOCHREALTIME
      "$@" "$ideal" "$work/rgb24.bmp" "$work/pair-b.bmp"
      end=$EPOCHREALTIME
      ours=$(awk -v a="$start" -v b="$middle" 'BEGIN { print b - a }')
      floor=$(awk -v a="$middle" -v b="$end" 'BEGIN { print b - a }')
    else
      start=$EPOCHREALTIME
      "$@" "$ideal" "$work/rgb24.bmp" "$work/pair-b.bmp"
      middle=$EPOCHREALTIME
      "$@" "$cli" apply "$work/rgb24.bmp" "$work/pair-a.bmp"
      end=$EPOCHREALTIME
      floor=$(awk -v a="$start" -v b="$middle" 'BEGIN { print b - a }')
      ours=$(awk -v a="$middle" -v b="$end" 'BEGIN { print b - a }')
    fi
    ratios+=("$(awk -v o="$ours" -v f="$floor" 'BEGIN { printf "%.6f", o / f }')")
  done
  median "${ratios[@]}"
}
ratio=$(paired)
awk -v r="$ratio" -v n="$pairs" -v c="$cores" 'BEGIN {
  printf "\nrgb24 on %d cores: greyloom / ideal.c = %.2f, median of %d pairs (goal <= 0.50: %s)\n",
    c, r, n, r <= 0.5 ? "met" : "missed" }'
# Pinned to one core (the last this process may use): greyloom then starts no worker threads.
core=$(taskset -cp $$ | sed 's/.*: //; s/.*[,-]//')
ratio=$(paired taskset -c "$core")
awk -v r="$ratio" -v n="$pairs" -v c="$core" 'BEGIN {
  printf "rgb24 pinned to core %d: greyloom / ideal.c = %.2f, median of %d pairs (goal <= 1.10: %s)\n",
    c, r, n, r <= 1.1 ? "met" : "missed" }'
echo "gray picture: $gray_mib MiB; memory goal: peak <= gray + 32 MiB (the 'over' column <= 32)"

# A batch of the 24-bit picture under $batch names (hard links: no disk space, one page cache),
# into a fresh folder each run.
if ((batch > 0)); then
  mkdir -p "$work/batch-in"
  for ((i = 0; i < batch; i++)); do ln -f "$work/rgb24.bmp" "$work/batch-in/p$i.bmp"; done
  batch_runs=$(( runs < 3 ? runs : 3 ))
  time_batch() {  # jobs -> median seconds
    local times=() i start end
    for ((i = 0; i < batch_runs; i++)); do
      rm -rf "$work/batch-out" && mkdir "$work/batch-out"
      start=$EPOCHREALTIME
      "$cli" apply -j "$1" --out-dir "$work/batch-out" "$work"/batch-in/*.bmp 2>/dev/null
      end=$EPOCHREALTIME
      times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')")
    done
    median "${times[@]}"
  }
  one=$(time_batch 1)
  all=$(time_batch "$cores")
  rm -rf "$work/batch-out"
  awk -v n="$batch" -v one="$one" -v all="$all" -v c="$cores" 'BEGIN {
    printf "\nbatch of %d, median of '"$batch_runs"' runs: -j 1 %.2f s (%.1f files/s), -j %d %.2f s (%.1f files/s), %.2fx\n",
      n, one, n / one, c, all, n / all, one / all }'
fi
