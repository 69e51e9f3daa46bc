#!/usr/bin/env bash
# Times the picture adapter through `greyloom-cli`, as whole processes: a 24-megapixel JPEG
# (6000 x 4000, made by Pillow) opened and written as BMP and as indexed PNG, the same picture as
# an uncompressed 8-bit and 16-bit gray TIFF written as BMP (the 16-bit one through its data
# range), and a 57-byte PNG whose header claims 100000 x 100000 pixels, refused.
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
gray = Image.radial_gradient("L").resize((w, h))
gray.convert("RGB").save(f"{folder}/photo.jpg", quality=90)
gray.save(f"{folder}/gray8.tif")
# The same levels at 16 bits (v x 257, little-endian): both bytes of each sample are v.
levels = gray.tobytes()
deep = bytearray(2 * len(levels))
deep[0::2] = levels
deep[1::2] = levels
Image.frombytes("I;16", (w, h), bytes(deep)).save(f"{folder}/gray16.tif")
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
run "JPEG 6000x4000 -> BMP" 0 "$cli" apply --overwrite "$work/photo.jpg" "$work/out.bmp"
run "JPEG 6000x4000 -> indexed PNG" 0 "$cli" apply --overwrite "$work/photo.jpg" "$work/out.png"
run "TIFF 8-bit gray 6000x4000 -> BMP" 0 "$cli" apply --overwrite "$work/gray8.tif" "$work/t8.bmp"
run "TIFF 16-bit gray 6000x4000 -> BMP" 0 "$cli" apply --overwrite "$work/gray16.tif" "$work/t16.bmp"
run "PNG claiming 100000x100000" 1 "$cli" apply --overwrite "$work/claim.png" "$work/claim.bmp"
