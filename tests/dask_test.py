#!/usr/bin/env python3
"""greyloom.dask on a real distributed.LocalCluster of two worker processes: one histogram of a
collection equals the CLI's merged one (8-bit, and 16-bit over the span of a first pass), every
file written equals the CLI's batch byte for byte, a worker killed mid-run still leaves every
file written once, and a chunked array maps as the whole one does.

    PYTHONPATH=BUILD/python dask_test.py GREYLOOM-CLI
"""
import filecmp
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import dask.array as da
import numpy as np
from distributed import Client, LocalCluster

import greyloom
import greyloom.dask

# The workers are processes that import this file again: only the test itself reads its arguments.
CLI = None


def run(*args):
    done = subprocess.run([CLI, *map(str, args)], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"greyloom-cli {' '.join(map(str, args))}: {done.stderr}")
    return done.stdout


def pgm(path, rows, maximum):
    data = np.asarray(rows, dtype=">u2" if maximum > 255 else np.uint8)
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n%d\n" % (data.shape[1], data.shape[0], maximum))
        f.write(data.tobytes())


class OnACluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        # The workers write their own scratch files in the test's folder, not the system's.
        cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                   dashboard_address=None, local_directory=cls.dir)
        cls.client = Client(cls.cluster)
        rng = np.random.default_rng(5)
        cls.gray, cls.deep = [], []
        for i in range(12):
            name = os.path.join(cls.dir, "in", f"g{i:02d}.pgm")
            os.makedirs(os.path.dirname(name), exist_ok=True)
            pgm(name, rng.normal(40 + 15 * i, 20, (30 + i, 41)).clip(0, 255), 255)
            cls.gray.append(name)
            name = os.path.join(cls.dir, "in", f"d{i:02d}.pgm")
            pgm(name, rng.normal(2000 + 900 * i, 300, (25, 30 + i)).clip(0, 65535), 65535)
            cls.deep.append(name)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        cls.tmp.cleanup()

    def test_the_collection_histogram_is_the_cli_merge(self):
        merged = greyloom.dask.histogram(self.gray, self.client)
        cli = json.loads(run("histogram", "--merge", *self.gray))
        self.assertEqual(list(merged.counts), cli["counts"])
        # Deeper pictures: the span of every picture's levels first, then the counts over it.
        depth, (low, high) = greyloom.dask.levels_span(self.deep, self.client)
        facts = [json.loads(run("info", "--format", "json", p))["levels"] for p in self.deep]
        self.assertEqual((depth, low, high),
                         ("16-bit", min(f[0] for f in facts), max(f[1] for f in facts)))
        merged = greyloom.dask.histogram(self.deep, self.client)
        cli = json.loads(run("histogram", "--merge", "--span", f"{low:g}:{high:g}", *self.deep))
        self.assertEqual(list(merged.counts), cli["counts"])
        self.assertEqual(merged.range, tuple(cli["range"]))

    def test_apply_writes_what_the_cli_batch_writes(self):
        for pictures, ext in ((self.gray, "bmp"), (self.deep, "png")):
            with self.subTest(ext):
                settings = greyloom.auto(greyloom.dask.histogram(pictures, self.client), "gaussian")
                shared = os.path.join(self.dir, f"shared-{ext}.greyloom")
                settings.to_file(shared)
                ours, theirs = os.path.join(self.dir, "ours-" + ext), os.path.join(self.dir, "cli-" + ext)
                self.assertEqual(greyloom.dask.apply(pictures, settings, ours, self.client, ext=ext), [])
                run("apply", "--settings", shared, "--out-dir", theirs, "--ext", ext, "-q", *pictures)
                self.assertEqual(sorted(os.listdir(ours)), sorted(os.listdir(theirs)))
                _, mismatch, errors = filecmp.cmpfiles(ours, theirs, os.listdir(theirs), shallow=False)
                self.assertEqual((mismatch, errors), ([], []))
        # An output that exists is kept and told, the others written; a missing input is told.
        out = os.path.join(self.dir, "kept")
        os.makedirs(out)
        with open(os.path.join(out, "g00.bmp"), "wb") as f:
            f.write(b"not ours")
        failures = greyloom.dask.apply(self.gray[:3] + [os.path.join(self.dir, "none.pgm")],
                                       greyloom.Settings(), out, self.client)
        self.assertEqual(sorted(os.path.basename(p) for p, _ in failures), ["g00.pgm", "none.pgm"])
        with open(os.path.join(out, "g00.bmp"), "rb") as f:
            self.assertEqual(f.read(), b"not ours")
        self.assertEqual(sorted(os.listdir(out)), ["g00.bmp", "g01.bmp", "g02.bmp"])
        with self.assertRaises(ValueError):  # two inputs of one output, before anything is written
            greyloom.dask.apply([self.gray[0], self.gray[0]], greyloom.Settings(),
                                os.path.join(self.dir, "twice"), self.client)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "twice")))

    def test_a_worker_killed_mid_run_leaves_every_file_written_once(self):
        rng = random.Random(11)
        many = []
        for i in range(160):
            name = os.path.join(self.dir, "many", f"m{i:03d}.pgm")
            os.makedirs(os.path.dirname(name), exist_ok=True)
            pgm(name, np.full((300, 400), rng.randrange(256)), 255)
            many.append(name)
        out = os.path.join(self.dir, "many-out")
        settings = greyloom.Settings(mode="triangle", b=120, c=200)
        pids = self.client.run(os.getpid)
        killed = []

        def kill_one():
            # Once the run is under way: some files written, most not.
            deadline = time.monotonic() + 60
            while len(os.listdir(out) if os.path.isdir(out) else []) < 8:
                if time.monotonic() > deadline:
                    return
                time.sleep(0.002)
            victim = sorted(pids.values())[0]
            os.kill(victim, signal.SIGKILL)
            killed.append(len(os.listdir(out)))
            print(f"killed a worker with {killed[0]} of {len(many)} files written", file=sys.stderr)

        killer = threading.Thread(target=kill_one)
        killer.start()
        failures = greyloom.dask.apply(many, settings, out, self.client, ext="png")
        killer.join()
        self.assertEqual(failures, [])
        self.assertTrue(killed and killed[0] < len(many), "the worker died after the run")
        written = sorted(os.listdir(out))
        self.assertEqual(written, sorted(os.path.basename(p)[:-4] + ".png" for p in many))
        shared = os.path.join(self.dir, "many.greyloom")
        settings.to_file(shared)
        theirs = os.path.join(self.dir, "many-cli")
        run("apply", "--settings", shared, "--out-dir", theirs, "--ext", "png", "-q", *many)
        _, mismatch, errors = filecmp.cmpfiles(out, theirs, written, shallow=False)
        self.assertEqual((mismatch, errors), ([], []))

    def test_map_table_maps_every_block_as_the_whole(self):
        rng = np.random.default_rng(2)
        whole = rng.integers(0, 65536, (700, 900), dtype=np.uint16)
        settings = greyloom.Settings(mode="cosine", b=128, c=90, range="5000:52000",
                                     stretch="asinh:0.3")
        mapped = greyloom.dask.map_table(da.from_array(whole, chunks=(256, 300)), settings)
        got = self.client.compute(mapped, sync=True)
        tables = greyloom.table(settings, greyloom.Facts.for_array(whole))
        np.testing.assert_array_equal(got, tables["mapping"][tables["range_table"][whole]])
        with self.assertRaises(ValueError):
            greyloom.dask.map_table(da.from_array(whole, chunks=256), greyloom.Settings(range="auto"))


if __name__ == "__main__":
    CLI = sys.argv.pop(1)
    unittest.main(verbosity=1)
