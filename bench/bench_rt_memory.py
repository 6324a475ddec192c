"""Peak memory of the round-trip load against plain `loads` on the same text.

Run with `PYTHONPATH=build:python python3.14 bench/bench_rt_memory.py` (add
`--sizes 1MB` for the quick table). Each figure is one call in a fresh process:
the growth of the peak resident set over the resident set just before the call
(the measurement of bench_speed.py), so memory the C++ side takes counts. The
document the round-trip load returns is alive when the peak is read, as the
plain load's objects are. Rows:

- `peak rt / peak loads`: the issue's ratio (goal: at most 2.5);
- `peak loads MB`, `peak rt MB`: the two peaks;
- `rt ms`, `loads ms`: best CPU time per call (bench_speed's steady sampling), so
  a change that saves memory can be checked not to cost speed.
"""

import argparse
import os
import sys
import tempfile

import bench_speed

KINDS = ("config", "records", "config+anchors")
LOADS, ROUND_TRIP = "corvane.loads", "corvane.loads round trip"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1MB,20MB")
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--samples", type=int, default=5)
    parser.add_argument("--no-time", action="store_true", help="peaks only")
    args = parser.parse_args()
    sizes, kinds = args.sizes.split(","), args.kinds.split(",")
    with tempfile.TemporaryDirectory() as directory:
        paths = bench_speed.write_inputs(directory, sizes)
        for size_name in sizes:
            rows = {}
            for kind in kinds:
                yaml_path, json_path = paths[kind, size_name]
                peak = {n: bench_speed.in_fresh_process(n, (yaml_path, json_path), "memory")
                        for n in (LOADS, ROUND_TRIP)}
                column = {"peak rt / peak loads": peak[ROUND_TRIP] / peak[LOADS],
                          "peak loads MB": peak[LOADS] / 1e6, "peak rt MB": peak[ROUND_TRIP] / 1e6}
                if not args.no_time:
                    with open(yaml_path, encoding="utf-8") as f:
                        text = f.read()
                    best = bench_speed.steady([LOADS, ROUND_TRIP], {"yaml": text}, args.samples, slow_budget=5.0)
                    column["rt ms"] = best[ROUND_TRIP] * 1e3
                    column["loads ms"] = best[LOADS] * 1e3
                rows[kind] = column
                print(f"  ({kind} {size_name}: {os.path.getsize(yaml_path):,} bytes of YAML)", file=sys.stderr)
            labels = list(dict.fromkeys(label for column in rows.values() for label in column))
            print(f"\n## {size_name}\n")
            print("| figure | " + " | ".join(kinds) + " |")
            print("|---|" + "---|" * len(kinds))
            for label in labels:
                print(f"| {label} | " + " | ".join(f"{rows[k][label]:.2f}" for k in kinds) + " |")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
