#!/usr/bin/env python3
"""greyloom-cli --roi and --saturation: Auto, --range auto, zscale, --auto-stretch and histogram
over a region give what they give for the cropped picture, while the table still reaches the
whole picture; the settings note the region; a region beyond the picture is refused.

    roi_test.py GREYLOOM-CLI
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


class Region(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        rng = np.random.default_rng(9)
        # A dim field with a bright cell in it: Auto over the cell is not Auto over the field.
        picture = rng.normal(800, 60, (120, 160))
        picture[40:80, 60:110] += rng.normal(9000, 900, (40, 50))
        self.levels = picture.clip(0, 65535).astype(np.uint16)
        self.whole = os.path.join(self.dir, "field.tif")
        Image.fromarray(self.levels).save(self.whole)
        self.cropped = os.path.join(self.dir, "cell.tif")
        Image.fromarray(self.levels[40:80, 60:110].copy()).save(self.cropped)
        self.roi = "60,40,50,40"

    def tearDown(self):
        self.tmp.cleanup()

    def out(self, name):
        return os.path.join(self.dir, name)

    def chosen(self, *args):
        report = run("apply", *args, self.out("o.png"), "--overwrite").stderr
        return report.split("chose ")[1].strip()

    def test_auto_over_a_region_is_auto_over_the_cropped_picture(self):
        for options in (["--auto"], ["--auto", "--mode", "gaussian"], ["--auto-stretch"],
                        ["--auto", "--saturation", "2"]):
            with self.subTest(options):
                self.assertEqual(self.chosen(*options, "--roi", self.roi, self.whole),
                                 self.chosen(*options, self.cropped))
        for choice in ("auto", "zscale"):
            with self.subTest(choice):
                run("apply", "--range", choice, "--roi", self.roi, self.whole, self.out("a.png"),
                    "--overwrite")
                run("apply", "--range", choice, self.cropped, self.out("b.png"), "--overwrite")
                first = run("info", self.out("a.png")).stdout.split("settings: ")[1].splitlines()[0]
                second = run("info", self.out("b.png")).stdout.split("settings: ")[1].splitlines()[0]
                self.assertEqual(first, second)
        ours = json.loads(run("histogram", "--format", "json", "--roi", self.roi, "--range",
                              "auto", self.whole).stdout)
        theirs = json.loads(run("histogram", "--format", "json", "--range", "auto",
                                self.cropped).stdout)
        self.assertEqual((ours["range"], ours["counts"]), (theirs["range"], theirs["counts"]))

    def test_the_table_still_reaches_the_whole_picture_and_the_settings_note_the_region(self):
        run("apply", "--auto", "--roi", self.roi, self.whole, self.out("a.png"))
        with Image.open(self.out("a.png")) as written:
            self.assertEqual(written.size, (160, 120))
            stored = np.asarray(written)
        # The field outside the cell is far below the cell's range: black there, not left out.
        self.assertEqual(int(stored[5, 5]), 0)
        self.assertEqual(int(stored[110, 150]), 0)
        self.assertGreater(int(stored[60, 85]), 0)
        with open(self.out("a.png"), "rb") as f:
            self.assertIn(b"# Auto counted the region 60,40,50,40", f.read(4096))

    def test_saturation_leaves_its_share_out_at_each_end(self):
        report = run("apply", "--auto", "--saturation", "10", self.cropped, self.out("s.png"),
                     "--overwrite").stderr
        low, high = map(int, report.split("--range ")[1].split()[0].split(":"))
        cell = np.sort(self.levels[40:80, 60:110].ravel())
        n = cell.size
        # Low: the smallest level with more than 5 % of the pixels at or below it; High: the
        # smallest with at least 95 %.
        self.assertEqual(low, int(cell[int(np.floor(0.05 * n))]))
        self.assertEqual(high, int(cell[int(np.ceil(0.95 * n)) - 1]))

    def test_refusals(self):
        done = run("histogram", "--roi", "150,100,20,30", self.whole, check=False)
        self.assertEqual(done.returncode, 1)
        self.assertIn("(160 x 120)", done.stderr)
        for bad in ("1,2,3", "1,2,0,4", "-1,0,5,5", "a,b,c,d"):
            with self.subTest(bad):
                self.assertEqual(run("histogram", "--roi", bad, self.whole, check=False).returncode, 2)
        self.assertEqual(run("apply", "--saturation", "100", self.whole, self.out("x.png"),
                             check=False).returncode, 2)


if __name__ == "__main__":
    unittest.main(verbosity=1)
