#!/usr/bin/env bash
# Times the picture adapter through `greyloom-cli`, as whole processes: a 24-megapixel JPEG
# (6000 x 4000, made by Pillow) opened and written as BMP and as indexed PNG, and a 57-byte PNG
# whose header claims 100000 x 100000 pixels, refused.
#
#   bench/formats_bench.sh [--build DIR] [--runs N]
#
# Prints per case the median wall time and the peak resident memory (from /usr/bin/time).
# Goals: the JPEG's peak at most its gray picture (24 MB) + 64 MiB; the claim refused in under
# 100 ms with under 64 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
runs=5
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs N]" >&2; exit 2 ;;
  esac
done
cli=$build/cli/greyloom-cli
[[ -x "$cli" ]] || { echo "formats_bench: build $cli first (scripts/build)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import struct, sys, zlib
from PIL import Image
folder = sys.argv[1]
w, h = 6000, 4000
# Smooth gradients with some texture: a photo-like size after compression.
Image.radial_gradient("L").resize((w, h)).convert("RGB").save(f"{folder}/photo.jpg", quality=90)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"\0")) + chunk(b"IEND", b"")
open(f"{folder}/claim.png", "wb").write(png)
PY

run() {  # name, expected status, command...
  local name=$1 status=$2
  shift 2
  local times=() peak=0
  for ((i = 0; i < runs; i++)); do
    local got=0
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || got=$?
    [[ $got -eq $status ]] || { echo "formats_bench: $name exited $got" >&2; exit 1; }
    read -r seconds kb < <(tail -n 1 "$work/time")  # after "Command exited with ..."
    times+=("$seconds")
    ((kb > peak)) && peak=$kb
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
  printf '%-34s %8s s %8.1f MiB\n' "$name" "$median" "$(echo "$peak / 1024" | bc -l)"
}
echo "24-MP JPEG: $(stat -c %s "$work/photo.jpg") bytes; medians of $runs runs"
run "JPEG 6000x4000 -> BMP" 0 "$cli" apply "$work/photo.jpg" "$work/out.bmp"
run "JPEG 6000x4000 -> indexed PNG" 0 "$cli" apply "$work/photo.jpg" "$work/out.png"
run "PNG claiming 100000x100000" 1 "$cli" apply "$work/claim.png" "$work/claim.bmp"
