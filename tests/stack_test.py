#!/usr/bin/env python3
"""greyloom-cli over a stack's pages as one: --range auto-stack and histogram --all-pages give
what --range auto and histogram give for one picture holding every page, for a 16-bit TIFF
stack and a float FITS cube whose planes span different values.

    stack_test.py GREYLOOM-CLI
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

CLI = sys.argv.pop(1)


def run(*args, check=True):
    done = subprocess.run([CLI, *map(str, args)], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"greyloom-cli {' '.join(map(str, args))}: {done.stderr}")
    return done


def fits(path, planes):
    data = np.asarray(planes, dtype=">f4")
    cards = ["SIMPLE  =                    T", "BITPIX  =                  -32", "NAXIS   =                    3",
             f"NAXIS1  = {data.shape[2]:20d}", f"NAXIS2  = {data.shape[1]:20d}",
             f"NAXIS3  = {data.shape[0]:20d}", "END"]
    body = data.tobytes()
    with open(path, "wb") as f:
        f.write("".join(c.ljust(80) for c in cards).ljust(2880).encode() + body + b"\0" * (-len(body) % 2880))


class Stack(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        rng = np.random.default_rng(4)
        self.pages = [rng.normal(m, s, (40, 50)) for m, s in ((3000, 400), (9000, 2000), (20000, 300))]

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def settings_of(self, png):
        return run("info", png).stdout.split("settings: ")[1].splitlines()[0]

    def range_of(self, png):
        text = self.settings_of(png).split("--range ")[1].split()[0]
        return [float(v) for v in text.split(":")]

    def check(self, stack, together, step=0):
        """Integer pages give exactly the picture's figures; float pages, each held on its own
        65,536 steps, come within a step of the stack's."""
        run("apply", "--range", "auto-stack", stack, self.path("stack.png"))
        run("apply", "--range", "auto", together, self.path("together.png"))
        expected = self.range_of(self.path("together.png"))
        for got, want in zip(self.range_of(self.path("stack.png")), expected):
            self.assertLessEqual(abs(got - want), step)
        # Every page written with the one range.
        run("apply", "--range", "auto-stack", "--all-pages", stack, self.path("page.png"))
        for page in (1, 2, 3):  # each records the range on its own levels
            for got, want in zip(self.range_of(self.path(f"page-000{page}.png")),
                                 self.range_of(self.path("stack.png"))):
                self.assertLessEqual(abs(got - want), step)
        counted = json.loads(run("histogram", "--all-pages", "--range", "data", "--format", "json", stack).stdout)
        whole = json.loads(run("histogram", "--range", "data", "--format", "json", together).stdout)
        for got, want in zip(counted["range"], whole["range"]):
            self.assertLessEqual(abs(got - want), step)
        moved = sum(abs(a - b) for a, b in zip(counted["counts"], whole["counts"]))
        self.assertEqual(sum(counted["counts"]), sum(whole["counts"]))
        self.assertLessEqual(moved, 0 if step == 0 else sum(whole["counts"]) // 100)

    def test_a_16_bit_tiff_stack(self):
        pages = [Image.fromarray(p.clip(0, 65535).astype(np.uint16)) for p in self.pages]
        pages[0].save(self.path("stack.tif"), save_all=True, append_images=pages[1:])
        Image.fromarray(np.vstack([np.asarray(p) for p in pages])).save(self.path("together.tif"))
        self.check(self.path("stack.tif"), self.path("together.tif"))

    def test_a_float_cube_whose_planes_span_different_values(self):
        planes = [(p / 3.0).astype(np.float32) for p in self.pages]
        fits(self.path("cube.fits"), planes)
        fits(self.path("together.fits"), [np.vstack(planes)])
        lowest = min(float(p.min()) for p in planes)
        highest = max(float(p.max()) for p in planes)
        self.check(self.path("cube.fits"), self.path("together.fits"), (highest - lowest) / 65535)

    def test_standard_input_and_zscale_are_refused(self):
        Image.fromarray(self.pages[0].clip(0, 255).astype(np.uint8)).save(self.path("one.png"))
        with open(self.path("one.png"), "rb") as f:
            done = subprocess.run([CLI, "apply", "--range", "auto-stack", "-", self.path("o.bmp")],
                                  stdin=f, capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("not from standard input", done.stderr)
        done = run("histogram", "--all-pages", "--range", "zscale", self.path("one.png"), check=False)
        self.assertEqual(done.returncode, 2)


if __name__ == "__main__":
    unittest.main(verbosity=1)
