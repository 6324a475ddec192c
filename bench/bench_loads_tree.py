"""Plain `loads` on one kind of data, for instruction counts of the C++ half.

Writes the input once (the generators of bench_speed, same seed) and calls
`corvane.loads` on it a few times. Under callgrind, count only the calls:

    PYTHONPATH=build:python valgrind --tool=callgrind --collect-atstart=no \\
        '--toggle-collect=corvane::ffi::loads_operation*' \\
        python3.14 bench/bench_loads_tree.py --kind config --size 1MB --calls 3

and read the total with `callgrind_annotate --inclusive=yes callgrind.out.<pid>`.
Without valgrind it prints the best CPU time of the calls against json.loads.
"""

import argparse
import gc
import json
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_speed  # noqa: E402

import corvane  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kind", choices=sorted(bench_speed.KINDS), default="config")
    parser.add_argument("--size", choices=sorted(bench_speed.SIZES), default="1MB")
    parser.add_argument("--calls", type=int, default=3)
    args = parser.parse_args()

    doc = bench_speed.KINDS[args.kind](bench_speed.SIZES[args.size], random.Random(7))
    text = bench_speed.to_yaml(args.kind, doc).encode()
    as_json = json.dumps(doc)
    gc.disable()
    best = {"loads": float("inf"), "json": float("inf")}
    for _ in range(args.calls):
        for name, fn, arg in (("loads", corvane.loads, text), ("json", json.loads, as_json)):
            start = time.process_time()
            fn(arg)
            best[name] = min(best[name], time.process_time() - start)
    print(f"{args.kind} {args.size}: {len(text)} bytes; loads {best['loads'] * 1e3:.2f} ms, "
          f"json.loads {best['json'] * 1e3:.2f} ms, ratio {best['loads'] / best['json']:.2f}")


if __name__ == "__main__":
    main()
