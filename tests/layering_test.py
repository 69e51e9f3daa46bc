#!/usr/bin/env python3
"""The folders build on each other in one direction, no header includes itself through others,
and the core folders stay free of Qt (but for the two files of the Qt adapter)."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
# Each folder and the folders it may include from.
ALLOWED = {
    "picture": {"picture"},
    "mapping": {"picture", "mapping"},
    "io": {"picture", "mapping", "io"},
    "view": {"picture", "view"},
    "cli": {"picture", "mapping", "io", "cli"},
    "window": {"picture", "mapping", "io", "view", "window"},
}
QT_ADAPTER = {"io/picture_reader.cpp", "io/picture_reader.hpp", "io/qt_rows.cpp", "io/qt_rows.hpp"}
OWN = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.M)

faults = []
graph = {}
for folder in ALLOWED:
    for source in sorted((ROOT / folder).rglob("*.[ch]pp")):
        name = source.relative_to(ROOT).as_posix()
        text = source.read_text()
        includes = OWN.findall(text)
        graph[name] = [i for i in includes if (ROOT / i).exists()]
        for included in includes:
            top = included.split("/")[0]
            if top in ALLOWED and top not in ALLOWED[folder]:
                faults.append(f"{name} includes {included}: {folder}/ does not build on {top}/")
        if folder in {"picture", "mapping", "io", "view"} and name not in QT_ADAPTER:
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
