#!/usr/bin/env python3
"""Pairs each engine benchmark with its peer and prints the ratio.

Benchmarks are named "<workload>/corvane" and "<workload>/peer:<name>"
(any further arguments of the workload come before the last part).  The
ratio is engine time divided by peer time: below 1.0 the engine is faster.
"""
import json
import sys


def main(path):
    with open(path) as f:
        data = json.load(f)
    ctx = data.get("context", {})
    runs = {}
    sizes = {}  # workload -> side -> the "file_bytes" counter, when reported
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            continue
        name = b["name"]
        head, _, side = name.rpartition("/")
        # Arguments appended by Google Benchmark (e.g. "/1024") follow the side.
        parts = name.split("/")
        side_idx = next((i for i, p in enumerate(parts)
                         if p == "corvane" or p.startswith("peer:")), None)
        if side_idx is None:
            continue
        side = parts[side_idx]
        workload = "/".join(p for p in parts[:side_idx] + parts[side_idx + 1:]
                            if p != "real_time")
        runs.setdefault(workload, {})[side] = (b["real_time"], b["time_unit"])
        if "file_bytes" in b:
            sizes.setdefault(workload, {})[side] = b["file_bytes"]
    print(f"machine: {ctx.get('num_cpus', '?')} cores, "
          f"{ctx.get('mhz_per_cpu', '?')} MHz")
    print(f"{'workload':44} {'corvane':>14} {'peer':>26} {'ratio':>7}")
    for workload, sides in sorted(runs.items()):
        ours = sides.get("corvane")
        for side, (t, unit) in sorted(sides.items()):
            if side == "corvane":
                continue
            if ours is None:
                print(f"{workload:44} {'-':>14} {side[5:]:>14} {t:9.1f}{unit:>2} {'-':>7}")
                continue
            ratio = ours[0] / t if t else float("inf")
            size = ""
            s = sizes.get(workload, {})
            if "corvane" in s and side in s:
                size = f"  file MB {s['corvane'] / 1e6:.1f} vs {s[side] / 1e6:.1f}"
            print(f"{workload:44} {ours[0]:12.1f}{ours[1]:>2} "
                  f"{side[5:]:>14} {t:9.1f}{unit:>2} {ratio:7.2f}{size}")


if __name__ == "__main__":
    main(sys.argv[1])
