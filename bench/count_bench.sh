#!/usr/bin/env bash
# Times `greyloom-cli histogram` on a 100-megapixel 8-bit palette BMP against the floor of a
# plain C counting loop (bench/count_floor.c, built here with cc -O3 -march=native), both pinned
# to one core, in paired, alternating whole-process runs: the median of greyloom / floor. Goal:
# at most 1.1. Both must give the same counts, or the comparison means nothing.
#
#   bench/count_bench.sh [--build DIR] [--runs N] [--core N]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
runs=21
core=$(($(nproc) - 1))
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--core N]" >&2; exit 2 ;;
  esac
done
cmake --build "$build" --target greyloom-cli make_bmp >/dev/null
cli="$build/cli/greyloom-cli"
work=$(mktemp -d -t greyloom-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cc -O3 -march=native -o "$work/floor" bench/count_floor.c
"$build/bench/make_bmp" pal8 10000 10000 "$work/p.bmp"

if ! cmp -s <("$work/floor" "$work/p.bmp" | awk '{ print $2 }') \
            <("$cli" histogram "$work/p.bmp" | awk -F, 'NR > 1 { print $2 }'); then
  echo "count_bench: greyloom-cli and the floor disagree on the counts" >&2
  exit 1
fi

elapsed() {  # the wall seconds of "$@", pinned, its output dropped
  local start=$EPOCHREALTIME
  taskset -c "$core" "$@" >/dev/null
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }'
}
ratios=() ours=() floors=()
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then
    a=$(elapsed "$cli" histogram "$work/p.bmp")
    b=$(elapsed "$work/floor" "$work/p.bmp")
  else
    b=$(elapsed "$work/floor" "$work/p.bmp")
    a=$(elapsed "$cli" histogram "$work/p.bmp")
  fi
  ours+=("$a") floors+=("$b")
  ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')")
done
median() {
  printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}
echo "histogram, 100 MP 8-bit palette BMP, pinned to core $core, $runs pairs:"
echo "  greyloom-cli $(median "${ours[@]}") s, floor $(median "${floors[@]}") s, median ratio $(median "${ratios[@]}")"
