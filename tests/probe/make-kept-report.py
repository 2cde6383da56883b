#!/usr/bin/env python3
"""A kept report of a traced run as long as asked, for measuring what
reading a kept trace costs: the real report and trace of kept/ with the
trace's records repeated, each copy later by the length of the one before,
until the trace spans MINUTES of measuring. With PROBE, times
PROBE --analyse on it and prints the figures.

    make-kept-report.py DIRECTORY MINUTES [PROBE]
"""
import json
import os
import subprocess
import sys
import time

KEPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kept")
TRACE = "report.traces/qt6-default-traced.trace"


def main():
    directory, minutes = sys.argv[1], float(sys.argv[2])
    probe = sys.argv[3] if len(sys.argv) > 3 else None
    with open(os.path.join(KEPT, TRACE)) as file:
        lines = file.read().splitlines()
    header = lines[:4]
    records = [line.split(" ", 2) for line in lines[4:] if line[0] not in "ce"]
    first, last = int(records[0][1]), int(records[-1][1])
    period = last - first + 1000000
    copies = max(1, int(minutes * 60e9 // period))
    os.makedirs(os.path.join(directory, "report.traces"), exist_ok=True)
    count = 0
    with open(os.path.join(directory, TRACE), "w") as out:
        out.write("\n".join(header) + "\n")
        for copy in range(copies):
            shift = copy * period
            out.write("".join(f"{tag} {int(ns) + shift} {rest}\n" if rest else f"{tag} {int(ns) + shift}\n"
                              for tag, ns, *more in records for rest in [more[0] if more else ""]))
            count += len(records)
        out.write(f"cost 50.0\nend {count}\n")
    with open(os.path.join(KEPT, "report.json")) as file:
        report = json.load(file)
    for run in report["runs"]:
        if run.get("program") == "traced":
            trace = run["trace"]
            trace["readNs"] = last + (copies - 1) * period - int(trace["originNs"]) + 1
    with open(os.path.join(directory, "report.json"), "w") as file:
        json.dump(report, file, indent=4)
    size = os.path.getsize(os.path.join(directory, TRACE))
    print(f"a kept trace of {copies * period / 60e9:.1f} minutes: {count} records, {size / 2**20:.1f} MiB")
    if probe:
        began = time.monotonic()
        subprocess.run([probe, "--analyse", os.path.join(directory, "report.json"), "--force",
                        "--json", os.path.join(directory, "analysed.json"),
                        "--chart", os.path.join(directory, "analysed.png"),
                        "--timeline", os.path.join(directory, "analysed-timeline.png")],
                       check=True, stdout=subprocess.DEVNULL)
        print(f"loadbed-probe --analyse: {time.monotonic() - began:.2f} s")


if __name__ == "__main__":
    main()
