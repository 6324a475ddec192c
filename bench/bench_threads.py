"""Throughput of loads from several threads at once, against one thread.

Run with `PYTHONPATH=build:python python3.14 bench/bench_threads.py` (add
`--sizes 10KB --threads 8` to choose). Each contender loads the same text in a
loop, first in one thread and then in `--threads` threads together, for
`--seconds` of wall-clock time each; the figure is the loads per second of all the
threads over that of one, the better of two rounds. The data are those of
bench_speed.py.

`corvane.loads` hands the interpreter to other threads while it reads the text
and takes it back to build the result; `json.loads` keeps it throughout. Above 1,
threads gain; below 1, they lose to handing over. The gain is bounded by the
machine's cores, which are printed.
"""

import argparse
import json
import os
import sys
import tempfile
import threading
import time

import bench_speed
import corvane


def throughput(fn, text, threads, seconds):
    """Calls per second of `threads` threads calling fn(text) together."""
    counts = [0] * threads
    start = threading.Barrier(threads + 1)
    stop_at = [0.0]

    def work(slot):
        start.wait()
        done = 0
        while time.perf_counter() < stop_at[0]:
            fn(text)
            done += 1
        counts[slot] = done

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for worker in workers:
        worker.start()
    began = time.perf_counter()
    stop_at[0] = began + seconds
    start.wait()
    for worker in workers:
        worker.join()
    return sum(counts) / (time.perf_counter() - began)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10KB,1MB")
    parser.add_argument("--kinds", default="config,records")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=1.5)
    args = parser.parse_args()
    sizes = args.sizes.split(",")
    kinds = args.kinds.split(",")
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print(f"{args.threads} threads, {cores} processors reported")
    contenders = (("corvane.loads", corvane.loads, "yaml"), ("json.loads", json.loads, "json"))
    with tempfile.TemporaryDirectory() as directory:
        paths = bench_speed.write_inputs(directory, sizes)
        print(f"\n| {args.threads} threads / 1 | " + " | ".join(f"{k} {s}" for s in sizes for k in kinds) + " |")
        print("|---|" + "---|" * (len(sizes) * len(kinds)))
        rows = {name: [] for name, _, _ in contenders}
        for size in sizes:
            for kind in kinds:
                yaml_path, json_path = paths[kind, size]
                texts = {}
                for what, path in (("yaml", yaml_path), ("json", json_path)):
                    with open(path, encoding="utf-8") as f:
                        texts[what] = f.read()
                for name, fn, what in contenders:
                    one = max(throughput(fn, texts[what], 1, args.seconds) for _ in range(2))
                    many = max(throughput(fn, texts[what], args.threads, args.seconds) for _ in range(2))
                    rows[name].append(many / one)
        for name, cells in rows.items():
            print(f"| {name} | " + " | ".join(f"{c:.2f}" for c in cells) + " |")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
