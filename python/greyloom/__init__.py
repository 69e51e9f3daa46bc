"""Greyloom's exact gray-level tables from Python.

    levels, facts = greyloom.read("plate01.tif")
    settings = greyloom.Settings(mode="gaussian", range="1000:11200", stretch="asinh:0.1")
    indices, palette = greyloom.apply(levels, settings, facts)
    greyloom.write("plate01.png", levels, settings, facts)   # the bytes greyloom-cli writes

An enhancement is a table: `table(settings, facts)` gives the range table (source level to
0..255, 65,536 entries for a deep picture), the mapping and the colours. Histograms of many
pictures over one span merge by summing (`merge`), and `auto` chooses from the merged counts what
`greyloom-cli apply --auto` would choose for one picture holding them all.
"""

import json
import os

import numpy as np

from . import _modules
from ._greyloom import Facts, PictureError, Settings
from . import _greyloom

__all__ = ["Facts", "Histogram", "PictureError", "Settings", "apply", "auto", "histogram",
           "merge", "read", "table", "write"]

_greyloom.use_modules_from(os.path.normpath(os.path.join(os.path.dirname(__file__),
                                                         _modules.FOLDER)))


def read(path, page=1, max_memory=None):
    """The picture's source levels (uint8, uint16, or float32 in the file's units, the values of
    the levels Greyloom maps) with rows top first as shown, and its Facts."""
    return _greyloom.read(os.fspath(path), page, max_memory)


def table(settings, facts, levels=None):
    """The composed tables as numpy arrays: range (in the file's units), range_table, mapping,
    colors (256 x 3), written (the gray table a file carries), palette and the resolved
    settings. A zscale range needs the levels."""
    return _greyloom.table(settings, facts, levels)


def apply(levels, settings, facts, bake=False):
    """The written file's 8-bit pixel indices and its 256 x 3 palette."""
    return _greyloom.apply(levels, settings, facts, bake)


def write(path, levels, settings, facts, overwrite=False, bake=False):
    """Writes the file `greyloom-cli apply` writes (.bmp or .png); an existing file is replaced
    only with overwrite=True (FileExistsError otherwise)."""
    _greyloom.write(os.fspath(path), levels, settings, facts, overwrite, bake)


class Histogram:
    """The 256 counts of the ranged levels and the span (in the file's units) they cover, as
    `greyloom-cli histogram --format json` writes them."""

    def __init__(self, counts, range, depth="8-bit", mode="bright-contrast", b=0, c=255,
                 stretch="linear"):
        self.counts = np.asarray(counts, dtype=np.uint64)
        if self.counts.shape != (256,):
            raise ValueError("a histogram has 256 counts")
        self.range = (float(range[0]), float(range[1]))
        self.depth = depth
        self.mode, self.b, self.c, self.stretch = mode, b, c, stretch

    @classmethod
    def from_json(cls, text_or_path):
        """One histogram from the CLI's JSON (its text, a file name, or a parsed object)."""
        data = text_or_path
        if isinstance(data, (str, bytes, os.PathLike)):
            text = data
            if not (isinstance(data, (str, bytes)) and data.lstrip()[:1] in ("{", b"{")):
                with open(data, "rb") as f:
                    text = f.read()
            data = json.loads(text)
        if isinstance(data, list):
            raise ValueError("the JSON holds several histograms: merge them "
                             "(greyloom.merge([Histogram.from_json(h) for h in ...]))")
        if "error" in data:
            raise PictureError(data["error"])
        return cls(data["counts"], data["range"], data.get("depth", "8-bit"),
                   data.get("mode", "bright-contrast"), data.get("b", 0), data.get("c", 255),
                   data.get("stretch", "linear"))

    @property
    def total(self):
        return int(self.counts.sum())

    def __eq__(self, other):
        return (isinstance(other, Histogram) and self.range == other.range
                and self.depth == other.depth and np.array_equal(self.counts, other.counts))

    def __repr__(self):
        return (f"greyloom.Histogram({self.depth}, range={self.range[0]:g}:{self.range[1]:g}, "
                f"{self.total} pixels)")

    def __reduce__(self):
        return (Histogram, (self.counts, self.range, self.depth, self.mode, self.b, self.c,
                            self.stretch))


def histogram(levels, facts, settings=None):
    """The Histogram of the levels under the settings' range (the picture's default range when
    none is given)."""
    d = _greyloom.histogram_counts(levels, facts, settings)
    s = d["settings"]
    return Histogram(d["counts"], d["range"], d["depth"], s.mode, s.b, s.c, s.stretch)


def merge(histograms):
    """One Histogram, the sum of histograms that share their bins (depth and span)."""
    histograms = list(histograms)
    _greyloom.merge_counts([(h.depth, h.range[0], h.range[1]) for h in histograms])
    first = histograms[0]
    counts = np.sum([h.counts for h in histograms], axis=0, dtype=np.uint64)
    return Histogram(counts, first.range, first.depth, first.mode, first.b, first.c,
                     first.stretch)


def auto(histogram, mode="bright-contrast"):
    """The Settings --auto chooses in `mode` from the counts: the range (in the file's units; to
    within a bin of a deeper span, exact for 8-bit pictures) and the positions."""
    return _greyloom.auto_from_counts(histogram.counts, histogram.depth, histogram.range[0],
                                      histogram.range[1], mode)
