#!/usr/bin/env python3
"""A report of loadbed-probe with as many samples as asked, for measuring
what --compare costs on reports far larger than a probe writes: one run of
one build, its samples split between the key and the wheel, latencies
bimodal as the test bed's are (most within a block, some a block later).
Written as the probe writes its reports, indented.

    make-report.py OUTPUT SAMPLES [SEED] [SHIFT_MS]
"""
import json
import random
import sys


def main():
    output, count = sys.argv[1], int(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    shift = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0
    generator = random.Random(seed)

    def samples(n):
        drawn = []
        for _ in range(n):
            late = generator.random() < 0.3
            latency = (generator.gauss(15.0, 1.5) if late else generator.gauss(3.0, 0.6)) + shift
            drawn.append({"waitMs": round(generator.uniform(0, 10), 6), "latencyMs": round(max(0.1, latency), 6),
                          "echoMs": round(generator.uniform(0.1, 0.5), 6),
                          "serverLatencyMs": round(max(0.1, latency - 0.2), 6)})
        return drawn

    half = count // 2
    report = {"tool": "loadbed-probe", "formatVersion": 3, "samplesPerMeasure": half,
              "runs": [{"build": "qt6", "dispatcher": "default", "program": "loadbed",
                        "keyToPaint": {"samples": samples(half)},
                        "wheelToPaint": {"samples": samples(count - half)}}]}
    with open(output, "w") as file:
        json.dump(report, file, indent=4)


if __name__ == "__main__":
    main()
