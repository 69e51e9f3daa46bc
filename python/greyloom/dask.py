"""Greyloom on a Dask cluster: one mapping for a whole collection.

    from distributed import Client
    import greyloom, greyloom.dask
    client = Client("scheduler:8786")
    merged = greyloom.dask.histogram(paths)             # every picture, one Histogram
    settings = greyloom.auto(merged)                    # what --auto chooses for all of them
    failures = greyloom.dask.apply(paths, settings, "out/")

Each file is read and written where a worker runs; what travels is a file name, a Histogram
(2 KiB) or a failure. A worker that dies has its files taken up by another: every write replaces
nothing and is atomic, and a file found already written with the same bytes counts as written.
"""

import os
import pathlib
import uuid

import dask.bag as db
import numpy as np

import greyloom
from greyloom import _greyloom

__all__ = ["apply", "histogram", "levels_span", "map_table", "outputs"]


def _client(client):
    if client is not None:
        return client
    from distributed import get_client
    return get_client()


def _bag(paths, client):
    # A partition per worker thread or so: small enough to spread, large enough to batch.
    workers = max(1, sum(client.nthreads().values()))
    return db.from_sequence(paths, npartitions=max(1, min(len(paths), 4 * workers)))


def _levels_of(path, page):
    levels, facts = greyloom.read(path, page)
    return facts.depth, facts.levels


def _count(path, settings, page):
    levels, facts = greyloom.read(path, page)
    return greyloom.histogram(levels, facts, settings)


def _merge(histograms):
    histograms = list(histograms)
    return greyloom.merge(histograms) if histograms else None


def _merge_parts(parts):
    return _merge(h for h in parts if h is not None)


def levels_span(paths, client=None, page=1):
    """The depth and the span (lowest, highest level in the file's units) that every picture's
    levels lie in: the first of the two passes for deeper pictures."""
    client = _client(client)
    paths = [os.fspath(p) for p in paths]
    found = client.compute(_bag(paths, client).map(_levels_of, page), sync=True)
    depths = {depth for depth, _ in found}
    if len(depths) > 1:
        raise ValueError("the pictures are of several depths (" + ", ".join(sorted(depths)) +
                         "): one mapping needs one kind of picture")
    return depths.pop(), (min(lo for _, (lo, _) in found), max(hi for _, (_, hi) in found))


def histogram(paths, client=None, page=1, span=None):
    """One Histogram of every picture: 8-bit pictures over their 0..255, deeper ones over the
    span all their levels lie in (found in a first pass unless given as (low, high)). A map of
    per-file histograms and a tree reduction of their sum, on the given or current client."""
    client = _client(client)
    paths = [os.fspath(p) for p in paths]
    if not paths:
        raise ValueError("no pictures")
    if span is None:
        depth, found = levels_span(paths, client, page)
        span = None if depth == "8-bit" else found
    settings = None
    if span is not None:
        settings = greyloom.Settings(range=f"{span[0]!r}:{span[1]!r}")
    counted = _bag(paths, client).map(_count, settings, page)
    total = counted.reduction(_merge, _merge_parts, split_every=8)
    return client.compute(total, sync=True)


def outputs(paths, out_dir, ext="bmp", keep_folders=False):
    """Each file's output, as greyloom-cli apply --out-dir names it: its name with the extension
    replaced, in out_dir (under its relative folder with keep_folders). Two files of one output
    refuse the whole batch, before anything is written."""
    if ext.lower() not in ("bmp", "png"):
        raise ValueError(f"ext must be bmp or png (got {ext!r})")
    named = {}
    for path in paths:
        path = os.fspath(path)
        pure = pathlib.PurePosixPath(path)
        if path.endswith("/") or pure.name in ("", ".", ".."):
            raise ValueError(f"{path}: names a folder, not a file")
        out = pathlib.PurePosixPath(out_dir) / pure.with_suffix("." + ext).name
        if keep_folders:
            if pure.is_absolute():
                raise ValueError(f"{path}: an absolute name has no folder to keep under out_dir")
            if ".." in pure.parent.parts:
                raise ValueError(f'{path}: ".." would put its output outside out_dir')
            out = pathlib.PurePosixPath(os.path.normpath(
                pathlib.PurePosixPath(out_dir) / pure.parent / out.name))
        out = str(out)
        if out in named:
            raise ValueError(f"{named[out]} and {path} would both be written to {out}")
        named[out] = path
    return {path: out for out, path in named.items()}


def _same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def _write_one(item, settings, overwrite, page):
    path, out = item
    try:
        levels, facts = greyloom.read(path, page)
        os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
        try:
            greyloom.write(out, levels, settings, facts, overwrite=overwrite)
        except FileExistsError:
            # Written already by this run's task on a worker that died before it reported? The
            # same bytes say so; anything else is another file, kept.
            trial = os.path.join(os.path.dirname(out) or ".",
                                 f".{os.path.basename(out)}.{uuid.uuid4().hex}{os.path.splitext(out)[1]}")
            try:
                greyloom.write(trial, levels, settings, facts)
                if not _same_bytes(trial, out):
                    return (path, f"{out} exists (overwrite=True replaces it)")
            finally:
                if os.path.exists(trial):
                    os.remove(trial)
        return None
    except Exception as e:  # every failure is the file's, told, never raised halfway
        return (path, str(e))


def apply(paths, settings, out_dir, client=None, ext="bmp", keep_folders=False,
          overwrite=False, page=1):
    """Writes every picture with the settings into out_dir as greyloom-cli apply --settings
    --out-dir does. Returns the failures, a list of (path, reason); none is raised halfway."""
    client = _client(client)
    named = outputs(paths, out_dir, ext, keep_folders)
    os.makedirs(out_dir, exist_ok=True)
    items = list(named.items())
    if not items:
        return []
    done = client.compute(_bag(items, client).map(_write_one, settings, overwrite, page),
                          sync=True)
    return [f for f in done if f is not None]


def map_table(array, settings, facts=None):
    """The mapped 8-bit levels of a picture held as a chunked 2-D dask array (zarr, a tiled TIFF
    through tifffile): one lookup per block through the table the settings make. The range must
    be in numbers (range="LOW:HIGH") unless the array is 8-bit and shown at 0..255; facts, for a
    float array, give its minimum and maximum (greyloom.Facts.for_depth)."""
    if array.ndim != 2:
        raise ValueError("map_table maps a 2-D array (rows, columns)")
    if facts is None:
        kinds = {np.dtype(np.uint8): "8-bit", np.dtype(np.uint16): "16-bit"}
        if array.dtype not in kinds:
            raise ValueError(f"a {array.dtype} array needs its facts "
                             "(greyloom.Facts.for_depth('32-bit float', minimum, maximum))")
        facts = greyloom.Facts.for_depth(kinds[array.dtype])
    tables = greyloom.table(settings, facts)
    lut = tables["mapping"][tables["range_table"]]
    return array.map_blocks(_lookup, facts, lut, dtype=np.uint8)


def _lookup(block, facts, lut):
    return _greyloom.lookup(block, facts, lut)
