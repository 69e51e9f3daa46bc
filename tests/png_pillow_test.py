#!/usr/bin/python3
"""greyloom-cli's indexed PNG read back by Pillow, a decoder of its own: the indices must be the
gray levels of the input and the palette the mapping that `lut` prints (identity when baked)."""
import os
import subprocess
import sys
import tempfile

from PIL import Image

cli = sys.argv[1]


def lut(mode, b, c):
    out = subprocess.run([cli, "lut", "--mode", mode, "--b", b, "--c", c, "--format", "csv"],
                         check=True, capture_output=True, text=True).stdout.splitlines()
    return [int(line.split(",")[1]) for line in out[1:]]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        source = Image.new("RGB", (29, 11))
        source.putdata([((x * 37) % 256, (y * 91 + x) % 256, (x * y * 7) % 256)
                        for y in range(11) for x in range(29)])
        source.save(os.path.join(folder, "in.png"))
        levels = [(r + g + b) // 3 for r, g, b in source.getdata()]
        for bake in (False, True):
            out = os.path.join(folder, "OUT.PNG" if bake else "out.png")
            args = [cli, "apply", "--mode", "3", "--b", "90", "--c", "170"]
            subprocess.run(args + (["--bake"] if bake else []) + [os.path.join(folder, "in.png"), out],
                           check=True)
            table = lut("3", "90", "170")
            with Image.open(out) as written:
                written.load()
                palette = written.getpalette()
                checks = {
                    "format": (written.format, "PNG"),
                    "mode": (written.mode, "P"),
                    "size": (written.size, source.size),
                    "indices": (list(written.getdata()),
                                [table[v] for v in levels] if bake else levels),
                    "palette": (palette[:768],
                                [v for i in range(256) for v in ([i] * 3 if bake else [table[i]] * 3)]),
                }
            for name, (got, expected) in checks.items():
                if got != expected:
                    failures += 1
                    print(f"{'baked' if bake else 'table'}: {name} differs:\n  got      {got}\n"
                          f"  expected {expected}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
