#!/usr/bin/env python3
"""The README's greyloom-cli examples, run in order as a user would paste them, in a temporary
folder holding pictures of the names they use: each line must succeed. Blocks that need what a
test cannot have (a cluster, an install) are left out."""
import pathlib
import re
import subprocess
import sys
import tempfile

from PIL import Image

ROOT = pathlib.Path(__file__).resolve().parent.parent
CLI = str(pathlib.Path(sys.argv[1]).resolve())
SKIPPED = ("parallel -0 -S", "cmake", "cpack", "sudo", "scripts/")


def blocks(text):
    return re.findall(r"^```sh\n(.*?)^```", text, re.M | re.S)


def gray16(path, seed):
    image = Image.new("I;16", (96, 64))
    image.putdata([900 + (x * 37 + y * 101 + seed * 13) % 14000 for y in range(64) for x in range(96)])
    image.save(path)


def colour(path, seed):
    image = Image.new("RGB", (80, 60))
    image.putdata([((x * 3 + seed) % 256, (y * 4) % 256, (x + y + seed) % 256)
                   for y in range(60) for x in range(80)])
    image.save(path)


def make_pictures(folder):
    for name in ("photo.jpg", "photo.bmp", "first.tif", "other.tif"):
        colour(folder / name, len(name))
    for sub, ext in (("shots", "bmp"), ("shots", "tif"), ("scans", "bmp")):
        (folder / sub).mkdir(exist_ok=True)
        for i in (1, 2):
            colour(folder / sub / f"{sub[:-1]}{i}.{ext}", i)
    (folder / "plates").mkdir()
    gray16(folder / "xray.tif", 0)
    gray16(folder / "plate01.tif", 1)
    for i in (2, 3):
        gray16(folder / "plates" / f"plate0{i}.tif", i)


def main():
    script = []
    for block in blocks((ROOT / "README.md").read_text()):
        if "greyloom-cli" not in block or any(word in block for word in SKIPPED):
            continue
        for line in block.splitlines():
            if line.lstrip().startswith("#") or not line.strip():
                continue
            line = re.sub(r"(?<![\w/.-])(?:build/cli/)?greyloom-cli\b", "\"$CLI\"", line)
            script.append(line)
    if not script:
        print("no examples found in the README")
        return 1
    with tempfile.TemporaryDirectory(prefix="greyloom-readme-") as work:
        folder = pathlib.Path(work)
        make_pictures(folder)
        for number, line in enumerate(script, 1):
            run = subprocess.run(["bash", "-o", "pipefail", "-c", line], cwd=folder,
                                 env={"CLI": CLI, "PATH": "/usr/bin:/bin", "HOME": work}, capture_output=True,
                                 text=True, timeout=60)
            if run.returncode != 0:
                print(f"example {number} failed ({run.returncode}): {line}\n{run.stderr}")
                return 1
    print(f"{len(script)} examples ran")
    return 0


sys.exit(main())
