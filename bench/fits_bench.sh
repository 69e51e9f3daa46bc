#!/usr/bin/env bash
# Peak memory and time of `greyloom-cli` on 100-megapixel FITS pictures (10000 x 10000, made
# here with numpy: BITPIX 16 signed and BITPIX -32, smooth structure with noise): `histogram`, and
# `apply` to a PNG with a range in numbers (the table known before the pixels are read) and at
# FITS's opening points (the table from counts). Goals: histogram and the range in numbers at
# most 40 MiB; the opening points at most 2 bytes a pixel + 40 MiB (230 MiB).
#
#   bench/fits_bench.sh [--build DIR] [--runs N] [--size N]   (N x N pixels)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
runs=3
size=10000
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--size N]" >&2; exit 2 ;;
  esac
done
cmake --build "$build" --target greyloom-cli greyloom-decode >/dev/null
cli="$build/cli/greyloom-cli"
work=$(mktemp -d -t greyloom-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" "$size" <<'PY'
import sys
import numpy as np
folder, side = sys.argv[1], int(sys.argv[2])
def fits(path, data, bitpix):
    h, w = data.shape
    cards = [f"SIMPLE  = {'T':>20}", f"BITPIX  = {bitpix:>20}", f"NAXIS   = {2:>20}",
             f"NAXIS1  = {w:>20}", f"NAXIS2  = {h:>20}", "END"]
    head = "".join(c.ljust(80) for c in cards).encode()
    head += b" " * (-len(head) % 2880)
    body = data.astype(data.dtype.newbyteorder(">")).tobytes()
    with open(path, "wb") as f:
        f.write(head + body + b"\0" * (-len(body) % 2880))
y = np.arange(side, dtype=np.float32)[:, None]
x = np.arange(side, dtype=np.float32)[None, :]
sky = 200 + 30 * np.sin(x / 300) * np.cos(y / 500)
sky = sky + np.random.default_rng(1).normal(0, 5, size=(side, side)).astype(np.float32)
fits(f"{folder}/f32.fits", sky.astype(np.float32), -32)
fits(f"{folder}/i16.fits", (sky * 40 - 4000).astype(np.int16), 16)
PY

# Runs "$@" $runs times; prints the median wall seconds and the largest peak RSS in MiB.
measure() {
  local times=() peak=0 i kb seconds
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
    read -r seconds kb < <(tail -n 1 "$work/time")
    times+=("$seconds")
    ((kb > peak)) && peak=$kb
  done
  printf '%s\n' "${times[@]}" | sort -g | awk -v k="$peak" '{ t[NR] = $1 } END {
    printf "%8.2f s %8.1f MiB\n", t[int((NR + 1) / 2)], k / 1024 }'
}

echo "greyloom-cli on ${size}x${size} FITS, median of $runs runs, largest peak"
for f in i16 f32; do
  range=$([[ $f == i16 ]] && echo 4000:8000 || echo 180:230)
  printf '%-4s %-34s %s\n' "$f" "histogram" "$(measure "$cli" histogram "$work/$f.fits")"
  printf '%-4s %-34s %s\n' "$f" "apply --range $range to PNG" \
    "$(measure "$cli" apply --overwrite --range "$range" "$work/$f.fits" "$work/out.png")"
  printf '%-4s %-34s %s\n' "$f" "apply (opening points) to PNG" \
    "$(measure "$cli" apply --overwrite "$work/$f.fits" "$work/out.png")"
done
