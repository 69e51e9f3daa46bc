#!/usr/bin/env python3
"""greyloom-cli's --range zscale against zscale computed here on its own, from its definition
(IRAF's, as numdisplay ports it): a grid sample of at most 1000 pixels, a line fitted with
2.5-sigma rejection, its slope steepened by the contrast. Three pictures: a ramp, a noisy flat
field with a few stars, and a float picture with NaN.

    zscale_test.py GREYLOOM-CLI
"""
import json
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

cli = sys.argv[1]
faults = []


def sample_of(rows, columns, value):
    stride = max(1, int(math.floor(math.sqrt((rows - 1) * (columns - 1) / 1000.0))))
    sample = []
    for y in range(0, rows, stride):
        for x in range(0, columns, stride):
            if len(sample) < 1000:
                v = value(x, y)
                if not math.isnan(v):
                    sample.append(v)
    return sorted(sample)


def zscale(sample, contrast=0.25):
    n = len(sample)
    lowest, highest = sample[0], sample[-1]
    c = (n - 1) // 2
    median = sample[c] if n % 2 else 0.5 * (sample[c] + sample[c + 1])
    fewest = max(5, n // 2)
    grow = max(1, n // 100)
    xscale = 2.0 / (n - 1)
    xs = [i * xscale - 1 for i in range(n)]
    bad = [False] * n
    good, last = n, n + 1
    slope = intercept = 0.0
    for _ in range(5):
        if good >= last or good < fewest:
            break
        pts = [(xs[i], sample[i]) for i in range(n) if not bad[i]]
        k = len(pts)
        sx = sum(p[0] for p in pts)
        sxx = sum(p[0] * p[0] for p in pts)
        sxy = sum(p[0] * p[1] for p in pts)
        sy = sum(p[1] for p in pts)
        delta = k * sxx - sx * sx
        intercept = (sxx * sy - sx * sxy) / delta
        slope = (k * sxy - sx * sy) / delta
        flat = [sample[i] - (xs[i] * slope + intercept) for i in range(n)]
        kept = [flat[i] for i in range(n) if not bad[i]]
        m = len(kept)
        s, ss = sum(kept), sum(v * v for v in kept)
        sigma = math.sqrt(max(0.0, ss / (m - 1) - s * s / (m * (m - 1)))) if m > 1 else 0.0
        for i in range(n):
            if abs(flat[i]) > 2.5 * sigma:
                bad[i] = True
        # Grow each rejected sample over a window of `grow`, centred as numpy's "same" does.
        grown = [False] * n
        for i in range(n):
            lo, hi = i - grow // 2, i + (grow - 1) // 2
            grown[i] = any(bad[j] for j in range(max(0, lo), min(n - 1, hi) + 1))
        bad = grown
        last, good = good, bad.count(False)
    if good < fewest:
        return lowest, highest
    per = slope * xscale / contrast
    return max(lowest, median - (c - 1) * per), min(highest, median + (n - c) * per)


def told_range(path, contrast=None):
    choice = "zscale" if contrast is None else "zscale:%g" % contrast
    run = subprocess.run([cli, "histogram", "--format", "json", "--range", choice, path],
                         capture_output=True, text=True)
    if run.returncode != 0:
        faults.append(f"{path}: {run.stderr.strip()}")
        return None
    return json.loads(run.stdout)["range"]


def pgm(path, w, h, value):
    data = struct.pack(">%dH" % (w * h), *[value(x, y) for y in range(h) for x in range(w)])
    with open(path, "wb") as f:
        f.write(b"P5 %d %d 65535\n" % (w, h) + data)


with tempfile.TemporaryDirectory() as work:
    random.seed(11)
    # A ramp: the line fits exactly.
    w, h = 300, 200
    ramp = lambda x, y: (x * 37 + y * 101) % 60000
    pgm(os.path.join(work, "ramp.pgm"), w, h, ramp)
    # A flat field with noise and a few bright stars, which the rejection leaves out.
    field = {}
    for y in range(h):
        for x in range(w):
            field[x, y] = int(1000 + random.gauss(0, 20))
    for _ in range(40):
        sx, sy = random.randrange(w), random.randrange(h)
        for dy in range(-2, 3):
            for dx in range(-2, 3):
                if (sx + dx, sy + dy) in field:
                    field[sx + dx, sy + dy] = min(65535, field[sx + dx, sy + dy] + 30000)
    pgm(os.path.join(work, "field.pgm"), w, h, lambda x, y: field[x, y])
    for name, value in (("ramp.pgm", ramp), ("field.pgm", lambda x, y: field[x, y])):
        for contrast in (None, 0.1):
            want = zscale(sample_of(h, w, lambda x, y: float(value(x, y))),
                          0.25 if contrast is None else contrast)
            want = [math.floor(v + 0.5) for v in want]
            got = told_range(os.path.join(work, name), contrast)
            if got is not None and got != want:
                faults.append(f"{name} (contrast {contrast}): told {got}, computed {want}")

    # A float FITS with NaN on the grid (left out of the sample) and its one lowest value off
    # it (float pictures hold NaN at their lowest level, which the sample leaves out too).
    fw, fh = 200, 200
    values = {}
    for y in range(fh):
        for x in range(fw):
            values[x, y] = 50.0 + 0.001 * x * y + random.gauss(0, 0.5)
    values[1, 1] = 10.0
    for y in range(0, fh, 12):
        values[0, y] = float("nan")
    cards = ["SIMPLE  =                    T", "BITPIX  =                  -32",
             "NAXIS   =                    2", "NAXIS1  = %20d" % fw, "NAXIS2  = %20d" % fh, "END"]
    header = "".join(c.ljust(80) for c in cards).ljust(2880).encode()
    # FITS stores the bottom row first: row y of the picture as shown is row fh - 1 - y.
    data = struct.pack(">%df" % (fw * fh), *[values[x, fh - 1 - r] for r in range(fh) for x in range(fw)])
    with open(os.path.join(work, "nan.fits"), "wb") as f:
        f.write(header + data + b"\0" * (-len(data) % 2880))
    want = zscale(sample_of(fh, fw, lambda x, y: values[x, y]))
    got = told_range(os.path.join(work, "nan.fits"))
    finite = [v for v in values.values() if not math.isnan(v)]
    step = (max(finite) - min(finite)) / 65535
    if got is not None and any(abs(g - v) > 2 * step for g, v in zip(got, want)):
        faults.append(f"nan.fits: told {got}, computed {want} (a level is {step:g})")

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
