#!/usr/bin/env python3
"""The greyloom Python module against greyloom-cli: for each format, read() gives info's facts
and write() the CLI's bytes; settings travel between Python, settings files and the PNG chunk;
refusals raise the CLI's words; Auto from merged histograms is --auto on the pictures put
together, and deeper pictures merge over a span found in a first pass.

    PYTHONPATH=BUILD/python python_module_test.py GREYLOOM-CLI
"""
import io
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

import greyloom

CLI = sys.argv.pop(1)


def run(*args, check=True):
    done = subprocess.run([CLI, *map(str, args)], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"greyloom-cli {' '.join(map(str, args))}: {done.stderr}")
    return done


def pgm(path, rows, maximum):
    data = np.asarray(rows, dtype=">u2" if maximum > 255 else np.uint8)
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n%d\n" % (data.shape[1], data.shape[0], maximum))
        f.write(data.tobytes())


def fits(path, rows, bitpix):
    data = np.asarray(rows, dtype={-32: ">f4", 16: ">i2"}[bitpix])
    cards = ["SIMPLE  =                    T", f"BITPIX  = {bitpix:20d}", "NAXIS   =                    2",
             f"NAXIS1  = {data.shape[1]:20d}", f"NAXIS2  = {data.shape[0]:20d}", "END"]
    header = "".join(c.ljust(80) for c in cards).ljust(2880).encode()
    body = data.tobytes()
    with open(path, "wb") as f:
        f.write(header + body + b"\0" * (-len(body) % 2880))


def dicom(path, stored, signed, window=None, intercept=None):
    """Part 10 by a few lines of the standard: preamble, "DICM", the meta group, then the data
    set in Explicit VR Little Endian, 16-bit MONOCHROME2."""
    def element(group, number, vr, value):
        if isinstance(value, str):
            value = value.encode()
        if len(value) % 2:
            value += b"\0" if vr in ("UI", "OB") else b" "
        head = struct.pack("<HH2s", group, number, vr.encode())
        if vr in ("OB", "OW"):
            return head + struct.pack("<HI", 0, len(value)) + value
        return head + struct.pack("<H", len(value)) + value

    def us(group, number, value):
        return element(group, number, "US", struct.pack("<H", value))

    meta = (element(2, 1, "OB", b"\0\1") + element(2, 2, "UI", "1.2.840.10008.5.1.4.1.1.2") +
            element(2, 3, "UI", "1.2.826.0.1.3680043.2.1143.1") +
            element(2, 0x10, "UI", "1.2.840.10008.1.2.1") + element(2, 0x12, "UI", "1.2.826.0.1.3680043.2.1143.2"))
    data = np.asarray(stored, dtype="<i2" if signed else "<u2")
    body = (element(8, 0x16, "UI", "1.2.840.10008.5.1.4.1.1.2") + element(8, 0x60, "CS", "CT") +
            us(0x28, 2, 1) + element(0x28, 4, "CS", "MONOCHROME2") + us(0x28, 0x10, data.shape[0]) +
            us(0x28, 0x11, data.shape[1]) + us(0x28, 0x100, 16) + us(0x28, 0x101, 16 if signed else 12) +
            us(0x28, 0x102, 15 if signed else 11) + us(0x28, 0x103, int(signed)))
    if window:
        body += element(0x28, 0x1050, "DS", window[0]) + element(0x28, 0x1051, "DS", window[1])
    if intercept:
        body += element(0x28, 0x1052, "DS", intercept) + element(0x28, 0x1053, "DS", "1")
    body += element(0x7FE0, 0x10, "OW", data.tobytes())
    with open(path, "wb") as f:
        f.write(b"\0" * 128 + b"DICM" + element(2, 0, "UL", struct.pack("<I", len(meta))) + meta + body)


def fixtures(folder):
    """One picture per format the module must read as the CLI does, with varied levels."""
    rng = random.Random(7)
    h, w = 37, 53
    rgb = np.array([[[rng.randrange(256) for _ in range(3)] for _ in range(w)] for _ in range(h)],
                   dtype=np.uint8)
    gray16 = np.array([[rng.randrange(300, 40000) for _ in range(w)] for _ in range(h)])
    made = {}
    for ext, kind in [("bmp", "BMP"), ("png", "PNG"), ("jpg", "JPEG"), ("gif", "GIF"),
                      ("webp", "WEBP")]:
        made[ext] = os.path.join(folder, "colour." + ext)
        Image.fromarray(rgb).save(made[ext], kind, **({"lossless": True} if ext == "webp" else {}))
    made["png16"] = os.path.join(folder, "deep.png")
    Image.fromarray(gray16.astype(np.uint16)).save(made["png16"])
    made["tif16"] = os.path.join(folder, "deep.tif")
    Image.fromarray(gray16.astype(np.uint16)).save(made["tif16"])
    made["pgm8"] = os.path.join(folder, "gray.pgm")
    pgm(made["pgm8"], rgb[:, :, 0], 255)
    made["pgm16"] = os.path.join(folder, "deep.pgm")
    pgm(made["pgm16"], gray16, 65535)
    made["fits16"] = os.path.join(folder, "signed.fits")
    fits(made["fits16"], gray16 - 20000, 16)
    made["fitsf"] = os.path.join(folder, "float.fits")
    floats = (gray16 / 7.0).astype(np.float32)
    floats[3, 4] = np.nan
    fits(made["fitsf"], floats, -32)
    made["dcm12"] = os.path.join(folder, "mr.dcm")
    dicom(made["dcm12"], gray16 % 4096, signed=False)
    made["ct"] = os.path.join(folder, "ct.dcm")
    dicom(made["ct"], (gray16 % 3000) - 1000, signed=True, window=("40", "400"), intercept="-1024")
    return made


class Module(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        cls.pictures = fixtures(cls.dir)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def out(self, name):
        return os.path.join(self.dir, name)

    def test_read_gives_info_facts_and_levels_as_shown(self):
        for name, path in self.pictures.items():
            with self.subTest(name):
                levels, facts = greyloom.read(path)
                info = json.loads(run("info", "--format", "json", path).stdout)
                self.assertEqual(levels.shape, (abs(info["height"]), info["width"]))
                self.assertEqual(facts.depth, info["depth"])
                # info shows float values to 6 significant digits
                np.testing.assert_allclose(facts.levels, info["levels"], rtol=1e-5)
                self.assertEqual(facts.pages, info.get("pages", 1))
                self.assertEqual(facts.non_finite, info.get("non_finite", 0))
                self.assertEqual(facts.orientation, info.get("orientation", "none"))
                if name == "ct":  # the file's own window: C 40, W 400 in Hounsfield units
                    self.assertEqual(facts.window, (-160.0, 239.0))
                expected = {"8-bit": np.uint8, "16-bit": np.uint16, "32-bit float": np.float32}
                self.assertEqual(levels.dtype, expected[facts.depth])
        # Rows top first and 16-bit levels as stored.
        levels, _ = greyloom.read(self.pictures["pgm16"])
        with open(self.pictures["pgm16"], "rb") as f:
            stored = np.frombuffer(f.read()[-37 * 53 * 2:], dtype=">u2").reshape(37, 53)
        np.testing.assert_array_equal(levels, stored)

    def test_write_and_apply_give_the_cli_bytes(self):
        cases = [
            ("default", greyloom.Settings(), []),
            ("gaussian", greyloom.Settings(mode="gaussian", b=100, c=80),
             ["--mode", "gaussian", "--b", "100", "--c", "80"]),
            ("stretch", greyloom.Settings(range="auto", stretch="asinh:0.2", colors="viridis"),
             ["--range", "auto", "--stretch", "asinh:0.2", "--colors", "viridis"]),
            ("zscale", greyloom.Settings(mode="binary-in", b=60, c=200, range="zscale"),
             ["--mode", "binary-in", "--b", "60", "--c", "200", "--range", "zscale"]),
        ]
        for name, path in self.pictures.items():
            levels, facts = greyloom.read(path)
            for case, settings, options in cases:
                for ext in ("png", "bmp"):
                    with self.subTest(f"{name} {case} {ext}"):
                        ours, theirs = self.out(f"py-{name}-{case}.{ext}"), self.out(f"cli-{name}-{case}.{ext}")
                        greyloom.write(ours, levels, settings, facts)
                        run("apply", *options, path, theirs)
                        with open(ours, "rb") as a, open(theirs, "rb") as b:
                            self.assertEqual(a.read(), b.read())
                        if ext == "png":
                            indices, palette = greyloom.apply(levels, settings, facts)
                            with Image.open(theirs) as shown:
                                np.testing.assert_array_equal(indices, np.asarray(shown))
                                got = np.array(shown.getpalette()[:768], dtype=np.uint8).reshape(-1, 3)
                            np.testing.assert_array_equal(palette[:len(got)], got)

    def test_write_replaces_nothing_without_overwrite(self):
        levels, facts = greyloom.read(self.pictures["pgm8"])
        target = self.out("kept.png")
        with open(target, "wb") as f:
            f.write(b"someone's only copy")
        with self.assertRaises(FileExistsError):
            greyloom.write(target, levels, greyloom.Settings(), facts)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"someone's only copy")
        greyloom.write(target, levels, greyloom.Settings(), facts, overwrite=True)
        with Image.open(target) as written:
            self.assertEqual(written.size, (53, 37))
        self.assertEqual(sorted(os.listdir(self.dir)).count("kept.png"), 1)

    def test_settings_travel_between_python_the_file_and_the_png(self):
        settings = greyloom.Settings(mode="cosine", b=90, c=40, range="30000:39000",
                                     stretch="gamma:0.7", colors="magma")
        self.assertEqual(greyloom.Settings.from_string(settings.to_string()), settings)
        saved = self.out("shared.greyloom")
        settings.to_file(saved)
        with self.assertRaises(FileExistsError):
            settings.to_file(saved)
        self.assertEqual(greyloom.Settings.from_file(saved), settings)
        levels, facts = greyloom.read(self.pictures["pgm16"])
        ours, theirs = self.out("travel-py.png"), self.out("travel-cli.png")
        greyloom.write(ours, levels, greyloom.Settings.from_file(saved), facts)
        run("apply", "--settings", saved, self.pictures["pgm16"], theirs)
        with open(ours, "rb") as a, open(theirs, "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(greyloom.Settings.from_png(theirs), settings)
        self.assertIn("--stretch gamma:0.7", run("info", theirs).stdout)

    def test_refusals_raise_the_cli_words(self):
        truncated = self.out("truncated.png")
        with open(self.pictures["png"], "rb") as f:
            data = f.read()
        with open(truncated, "wb") as f:
            f.write(data[: len(data) // 2])
        for path in (truncated, self.out("missing.bmp"), __file__):
            with self.subTest(path):
                with self.assertRaises(greyloom.PictureError) as raised:
                    greyloom.read(path)
                done = run("info", path, check=False)
                self.assertEqual(done.returncode, 1)
                self.assertIn(str(raised.exception), done.stderr)
        with self.assertRaises(greyloom.PictureError) as raised:
            greyloom.read(self.pictures["tif16"], page=2)
        self.assertIn(str(raised.exception),
                      run("info", "--page", "2", self.pictures["tif16"], check=False).stderr)
        gray = self.pictures["pgm8"]
        for kwargs, command in [({"mode": "sideways"}, ["lut", "--mode", "sideways"]),
                                ({"mode": "gaussian", "b": 300}, ["lut", "--mode", "gaussian", "--b", "300"]),
                                ({"range": "9:1"}, ["histogram", "--range", "9:1", gray]),
                                ({"stretch": "mtf:1.5"}, ["histogram", "--stretch", "mtf:1.5", gray])]:
            with self.subTest(kwargs):
                with self.assertRaises(ValueError) as raised:
                    greyloom.Settings(**kwargs)
                done = run(*command, check=False)
                self.assertEqual(done.returncode, 2)
                self.assertIn(str(raised.exception), done.stderr)
        levels, facts = greyloom.read(self.pictures["pgm8"])
        with self.assertRaises(ValueError):
            greyloom.apply(levels.astype(np.uint16), greyloom.Settings(), facts)

    def test_auto_from_merged_histograms_is_auto_on_the_pictures_together(self):
        rng = random.Random(3)
        parts = [np.array([[min(255, max(0, int(rng.gauss(mean, 30)))) for _ in range(40)]
                           for _ in range(rows)], dtype=np.uint8)
                 for mean, rows in ((60, 20), (150, 31), (210, 9))]
        names = []
        for i, part in enumerate(parts):
            names.append(self.out(f"part{i}.pgm"))
            pgm(names[-1], part, 255)
        together = self.out("together.pgm")
        pgm(together, np.vstack(parts), 255)
        jsons = []
        for i, name in enumerate(names):
            jsons.append(self.out(f"part{i}.json"))
            with open(jsons[-1], "w") as f:
                f.write(run("histogram", "--format", "json", name).stdout)
        merged = self.out("merged.json")
        with open(merged, "w") as f:
            f.write(run("merge-histograms", *jsons).stdout)
        with open(merged) as f:
            self.assertEqual(json.loads(run("histogram", "--merge", *names).stdout), json.load(f))
        histograms = [greyloom.histogram(*greyloom.read(n)) for n in names]
        self.assertEqual(greyloom.merge(histograms), greyloom.Histogram.from_json(merged))
        for mode in ("bright-contrast", "gaussian", "binary-in", "triangle"):
            with self.subTest(mode):
                report = run("apply", "--auto", "--mode", mode, together, self.out("t.bmp"),
                             "--overwrite").stderr
                chosen = report.split("--auto chose ")[1].split()
                expected = dict(zip(chosen[::2], chosen[1::2]))
                ours = greyloom.auto(greyloom.merge(histograms), mode)
                self.assertEqual((f"{ours.range}", ours.mode, ours.b, ours.c),
                                 (expected["--range"], expected["--mode"], int(expected["--b"]),
                                  int(expected["--c"])))
                line = run("auto", "--histogram", merged, "--mode", mode).stdout
                self.assertEqual(line.strip(), ours.options())

    def test_deep_pictures_merge_over_a_span_found_first(self):
        a = np.arange(1000, 1000 + 30 * 20).reshape(30, 20)
        b = np.arange(5000, 5000 + 10 * 20).reshape(10, 20) * 3
        pgm(self.out("deep-a.pgm"), a, 65535)
        pgm(self.out("deep-b.pgm"), b, 65535)
        pgm(self.out("deep-ab.pgm"), np.vstack([a, b]), 65535)
        names = [self.out("deep-a.pgm"), self.out("deep-b.pgm")]
        spans = [json.loads(run("info", "--format", "json", n).stdout)["levels"] for n in names]
        span = f"{min(s[0] for s in spans)}:{max(s[1] for s in spans)}"
        # Each picture's own default range gives bins that do not add up: refused.
        done = run("histogram", "--merge", *names, check=False)
        self.assertEqual(done.returncode, 1)
        self.assertIn("do not share their bins", done.stderr)
        merged = json.loads(run("histogram", "--merge", "--span", span, *names).stdout)
        whole = json.loads(run("histogram", "--format", "json", "--span", span,
                               self.out("deep-ab.pgm")).stdout)
        self.assertEqual(merged["counts"], whole["counts"])
        self.assertEqual(merged["files"], 2)
        ours = greyloom.merge([greyloom.histogram(*greyloom.read(n),
                                                  greyloom.Settings(range=span)) for n in names])
        self.assertEqual(list(ours.counts), whole["counts"])
        # The chosen range lies on levels, within a bin of --auto on the pictures together.
        chosen = greyloom.auto(ours)
        low, high = map(float, chosen.range.split(":"))
        report = run("apply", "--auto", self.out("deep-ab.pgm"), self.out("deep.bmp"),
                     "--overwrite").stderr
        exact = list(map(int, report.split("--range ")[1].split()[0].split(":")))
        width = (15599 - 1000 + 1) / 256
        self.assertLessEqual(abs(low - exact[0]), width)
        self.assertLessEqual(abs(high - exact[1]), width)

    def test_merge_refuses_what_does_not_add_up(self):
        good = self.out("good.json")
        with open(good, "w") as f:
            f.write(run("histogram", "--format", "json", self.pictures["pgm8"]).stdout)
        broken = self.out("broken.json")
        with open(broken, "w") as f:
            f.write(run("histogram", "--format", "json", self.pictures["pgm8"], self.out("none.pgm"),
                        check=False).stdout)
        other = self.out("other.json")
        with open(other, "w") as f:
            f.write(run("histogram", "--format", "json", "--mode", "gaussian",
                        self.pictures["pgm8"]).stdout)
        for files, words in [([good, broken], "could not be counted"),
                             ([good, other], "different mappings"),
                             ([good, __file__], "not JSON"),
                             ([good, self.pictures["pgm16"]], "not JSON")]:
            with self.subTest(words):
                done = run("merge-histograms", *files, check=False)
                self.assertEqual((done.returncode, done.stdout), (1, ""))
                self.assertIn(words, done.stderr)
        done = run("histogram", "--merge", self.pictures["pgm8"], self.out("none.pgm"), check=False)
        self.assertEqual((done.returncode, done.stdout), (1, ""))

    def test_tables_and_arrays_held_elsewhere(self):
        levels, facts = greyloom.read(self.pictures["pgm16"])
        settings = greyloom.Settings(mode="triangle", range="2000:30000", stretch="log")
        t = greyloom.table(settings, facts)
        self.assertEqual((t["range_table"].shape, t["mapping"].shape, t["colors"].shape),
                         ((65536,), (256,), (256, 3)))
        indices, _ = greyloom.apply(levels, settings, facts)
        np.testing.assert_array_equal(indices, t["range_table"][levels])
        # An array made here, with facts for its depth only.
        bare = greyloom.Facts.for_depth("16-bit")
        np.testing.assert_array_equal(greyloom.table(settings, bare)["range_table"], t["range_table"])
        with self.assertRaises(ValueError):
            greyloom.table(greyloom.Settings(range="auto"), bare)
        import pickle
        again = pickle.loads(pickle.dumps(facts))
        self.assertEqual((again.depth, again.levels, again.width), (facts.depth, facts.levels, facts.width))
        self.assertEqual(pickle.loads(pickle.dumps(settings)), settings)


if __name__ == "__main__":
    unittest.main(verbosity=1)
