#!/usr/bin/env python3
"""greyloom.dask against greyloom-cli on this machine.

1. apply: N small pictures (default 2,000 PGMs of 256 x 256) written with one settings file by
   greyloom.dask.apply on a LocalCluster of 4 worker processes, and by greyloom-cli's batch
   (apply --settings --out-dir, every core); medians of the rounds, the cluster's start apart.
2. map_table: a 2-gigapixel 16-bit picture held as a chunked dask array (made block by block on
   the workers, never whole), mapped and reduced to its mapped levels' histogram; the peak
   resident memory of each worker.

    PYTHONPATH=build/python bench/dask_bench.py build/cli/greyloom-cli [FILES] [ROUNDS]
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import dask.array as da
import numpy as np
from distributed import Client, LocalCluster

import greyloom
import greyloom.dask


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def main():
    cli = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with tempfile.TemporaryDirectory(prefix="greyloom-dask-bench-") as work:
        rng = np.random.default_rng(1)
        paths = []
        for i in range(count):
            path = os.path.join(work, "in", f"p{i:05d}.pgm")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"P5\n256 256\n255\n" + rng.integers(0, 256, 65536, dtype=np.uint8).tobytes())
            paths.append(path)
        settings = greyloom.Settings(mode="gaussian", b=120, c=70)
        shared = os.path.join(work, "shared.greyloom")
        settings.to_file(shared)
        listing = os.path.join(work, "list.txt")
        with open(listing, "w") as f:
            f.write("\n".join(paths) + "\n")

        started = time.perf_counter()
        cluster = LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                               dashboard_address=None, local_directory=work)
        client = Client(cluster)
        start = time.perf_counter() - started
        cli_times, dask_times = [], []
        for r in range(rounds):
            out = os.path.join(work, f"cli{r}")
            t = time.perf_counter()
            subprocess.run([cli, "apply", "--settings", shared, "--out-dir", out, "-q",
                            "--files-from", listing], check=True)
            cli_times.append(time.perf_counter() - t)
            out = os.path.join(work, f"dask{r}")
            t = time.perf_counter()
            failures = greyloom.dask.apply(paths, settings, out, client)
            dask_times.append(time.perf_counter() - t)
            assert failures == [], failures[:3]
            shutil.rmtree(out)
            shutil.rmtree(os.path.join(work, f"cli{r}"))
        cli_s, dask_s = statistics.median(cli_times), statistics.median(dask_times)
        print(f"apply, {count} pictures of 256 x 256, {rounds} rounds (medians):")
        print(f"  greyloom-cli batch ({os.cpu_count()} cores): {cli_s:.3f} s")
        print(f"  greyloom.dask.apply, 4 worker processes: {dask_s:.3f} s "
              f"({dask_s / cli_s:.2f} x; {1000 * (dask_s - cli_s) / count:.2f} ms a picture more)")
        print(f"  the cluster's start: {start:.2f} s")

        # 2 gigapixels: 11 x 11 blocks of 4096 x 4096, made on the workers.
        rows, columns, block = 4096 * 11, 4096 * 11, 4096
        picture = da.random.RandomState(3).randint(0, 65536, size=(rows, columns),
                                                   chunks=(block, block), dtype=np.uint16)
        mapped = greyloom.dask.map_table(picture, greyloom.Settings(range="2000:60000",
                                                                    stretch="asinh:0.2"))
        counts = da.bincount(mapped.ravel(), minlength=256)
        t = time.perf_counter()
        total = client.compute(counts, sync=True)
        took = time.perf_counter() - t
        peaks = client.run(peak_mib)
        assert int(total.sum()) == rows * columns
        print(f"map_table, {rows} x {columns} = {rows * columns / 1e9:.2f} gigapixels of 16-bit levels"
              f" in blocks of {block} x {block}: {took:.1f} s, "
              f"{rows * columns / took / 1e6:.0f} Mpixel/s (the blocks' making included)")
        print("  peak resident memory per worker: " +
              ", ".join(f"{v:.0f} MiB" for v in sorted(peaks.values())))
        client.close()
        cluster.close()


if __name__ == "__main__":
    main()
