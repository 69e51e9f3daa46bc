#!/usr/bin/env python3
"""The shell completions, made from the table of options, offer what the parser takes: each
command's options (every one the parser lists when it refuses another), the words of their values
command by command, and files where a file goes.

    completion_test.py GREYLOOM-CLI BASH-COMPLETION FISH-COMPLETION
"""
import re
import subprocess
import sys

cli, bash_file, fish_file = sys.argv[1:4]
faults = []


def complete(*words):
    """What bash offers for the last of `words` after greyloom-cli."""
    line = " ".join("'" + w + "'" for w in ("greyloom-cli",) + words)
    script = (f"source '{bash_file}'; COMP_WORDS=({line}); COMP_CWORD={len(words)}; "
              "_greyloom_cli; printf '%s\\n' \"${COMPREPLY[@]}\"")
    run = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True)
    return set(w for w in run.stdout.split("\n") if w)


def expect(got, wanted, what):
    if got != wanted:
        faults.append(f"{what}: offered {sorted(got)}, expected {sorted(wanted)}")


def parser_options(command):
    """The options the parser takes for `command`, as it lists them refusing another."""
    run = subprocess.run([cli, command, "--no-such-option"], capture_output=True, text=True)
    listed = re.search(r"\(options: ([^)]*)\)", run.stderr)
    return set(o.strip() for o in listed.group(1).split(",")) - {"none"}


subprocess.run(["bash", "-n", bash_file], check=True)
expect(complete(""), {"lut", "apply", "info", "histogram", "merge-histograms", "auto", "profile",
                      "help", "version", "--help", "--version"}, "the commands")
fish = open(fish_file).read()
for command in ("lut", "apply", "info", "histogram", "merge-histograms", "auto", "profile"):
    offered = complete(command, "-")
    for option in parser_options(command):
        if option not in offered:
            faults.append(f"{command}: bash does not offer {option}")
        spelled = f" -s {option[1:]} " if not option.startswith("--") else f" -l {option[2:]} "
        if not any(f"__fish_seen_subcommand_from " in line and
                   command in line.split("'")[1].split()[1:] and spelled in line + " "
                   for line in fish.splitlines() if line.count("'") >= 2):
            faults.append(f"{command}: fish does not offer {option}")
expect(complete("apply", "--mode", "ga"), {"gaussian"}, "apply --mode ga")
expect(complete("lut", "--format", ""), {"text", "csv", "imagej"}, "lut --format")
expect(complete("apply", "--format", ""), {"bmp", "png"}, "apply --format")
expect(complete("histogram", "--format", ""), {"csv", "json"}, "histogram --format")
expect(complete("histogram", "--range", ""), {"auto", "auto-stack", "full", "data", "zscale"},
       "histogram --range")
if "viridis" not in complete("apply", "--colors", "vir"):
    faults.append("apply --colors vir: no viridis")
expect(complete("apply", "--b", ""), set(), "apply --b (a number)")

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
