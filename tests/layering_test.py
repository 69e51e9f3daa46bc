#!/usr/bin/env python3
"""The folders, and io/'s sub-folders, build on each other in one direction, no header includes
itself through others, and the core folders stay free of Qt."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
# Each room (a folder, or one of io/'s sub-folders) and the rooms it may include from.
IO = {"io/files", "io/bmp", "io/codecs", "io/tables", "io/readers", "io/writers"}
ALLOWED = {
    "picture": {"picture"},
    "mapping": {"picture", "mapping"},
    "io/files": {"picture", "io/files"},
    "io/bmp": {"picture", "io/files", "io/bmp"},
    "io/codecs": {"picture", "io/files", "io/codecs"},
    "io/tables": {"picture", "mapping", "io/files", "io/tables"},
    "io/readers": {"picture", "io/files", "io/bmp", "io/codecs", "io/readers"},
    "io/writers": {"picture", "io/files", "io/bmp", "io/writers"},
    "view": {"picture", "view"},
    "cli": {"picture", "mapping", "view", "cli"} | IO,
    "window": {"picture", "mapping", "view", "window"} | IO,
    "python": {"picture", "mapping", "view", "python"} | IO,
}
QT_FREE = {"picture", "mapping", "view", "python"} | IO


def room(path):
    """The room a path ("io/readers/png_reader.hpp") lies in."""
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] == "io" else parts[0]


OWN = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.M)

faults = []
graph = {}
# Every source in io/ lies in one of its rooms.
for source in sorted((ROOT / "io").glob("*.[ch]pp")):
    faults.append(f"{source.relative_to(ROOT)} lies in io/ itself, in none of its sub-folders")
for folder in ALLOWED:
    for source in sorted((ROOT / folder).rglob("*.[ch]pp")):
        name = source.relative_to(ROOT).as_posix()
        text = source.read_text()
        includes = OWN.findall(text)
        graph[name] = [i for i in includes if (ROOT / i).exists()]
        for included in includes:
            top = room(included)
            if top in ALLOWED and top not in ALLOWED[folder]:
                faults.append(f"{name} includes {included}: {folder}/ does not build on {top}/")
            elif top == "io" or (included.startswith("io/") and top not in ALLOWED):
                faults.append(f"{name} includes {included}, in none of io/'s sub-folders")
        if folder in QT_FREE:
            for header in SYSTEM.findall(text):
                if header.startswith("Q"):
                    faults.append(f"{name} includes <{header}>: {folder}/ is Qt-free")

# Include cycles among our own files.
state = {}


def visit(node, path):
    state[node] = "open"
    for nxt in graph.get(node, []):
        if state.get(nxt) == "open":
            faults.append("include cycle: " + " -> ".join(path[path.index(nxt):] + [nxt]))
        elif nxt not in state:
            visit(nxt, path + [nxt])
    state[node] = "done"


for node in graph:
    if node not in state:
        visit(node, [node])

for f in faults:
    print(f)
print(f"{len(graph)} files checked, {len(faults)} faults")
sys.exit(1 if faults else 0)
