"""The first call in a fresh process: corvane.loads against json.loads.

Run with `PYTHONPATH=build:python python3.14 bench/bench_cold.py`. For each kind of
data (config-like nested mappings, a list of records, numbers, long text in block
scalars) and each size, every sample starts a new interpreter that reads the file,
makes one call and reports its CPU time, the best of a few later calls, and how far
that first call raised the peak resident set. The figures are medians over the
samples; the first call pays for the memory the process has not touched yet, which
a steady benchmark never sees.
"""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile

import corvane

CHILD = r"""
import json, resource, sys, time
import corvane
which, path = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
load = corvane.loads if which == "corvane" else json.loads
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.process_time()
value = load(data)
first = time.process_time() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
del value
steady = float("inf")
for _ in range(int(sys.argv[3])):
    start = time.process_time()
    value = load(data)
    steady = min(steady, time.process_time() - start)
    del value
print(first, steady, peak * 1024)
"""


def make(kind, target, rng):
    words = ["alpha", "beta", "gamma", "delta", "service", "host", "port", "enabled", "path", "name"]
    if kind == "config":

        def entry(depth):
            if depth < 3 and rng.random() < 0.3:
                return {f"{rng.choice(words)}_{i}": entry(depth + 1) for i in range(rng.randrange(2, 6))}
            if depth < 3 and rng.random() < 0.2:
                return [entry(depth + 1) for _ in range(rng.randrange(1, 5))]
            return rng.choice([rng.randrange(-(10**6), 10**6), round(rng.uniform(-1e3, 1e3), 3), True, None,
                               " ".join(rng.choice(words) for _ in range(rng.randrange(1, 4)))])

        unit = lambda i: (f"item_{i}", entry(0))
    elif kind == "records":
        unit = lambda i: (i, {"id": i, "name": rng.choice(words), "active": rng.random() < 0.5,
                              "score": round(rng.uniform(0, 100), 2), "tags": rng.sample(words, 2)})
    elif kind == "numbers":
        unit = lambda i: (i, [rng.randrange(-(10**9), 10**9) if j % 2 else rng.uniform(-1e6, 1e6) for j in range(8)])
    else:
        unit = lambda i: (f"section_{i}", "\n".join(
            " ".join(rng.choice(words) for _ in range(12)) for _ in range(rng.randrange(2, 8))) + "\n")
    out, size, i = {}, 0, 0
    while size < target:
        key, value = unit(i)
        out[str(key)] = value
        size += len(json.dumps(value)) + 12
        i += 1
    return out if kind in ("config", "text") else list(out.values())


def sample(which, path, repeat):
    run = subprocess.run([sys.executable, "-c", CHILD, which, path, str(repeat)], capture_output=True, text=True,
                         check=True, env=os.environ)
    first, steady, peak = run.stdout.split()
    return float(first), float(steady), int(peak)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,1000000,20000000")
    parser.add_argument("--kinds", default="config,records,numbers,text")
    parser.add_argument("--samples", type=int, default=5, help="fresh processes per contender")
    parser.add_argument("--repeat", type=int, default=3, help="later calls per process for the steady time")
    args = parser.parse_args()
    print(f"{'kind':8} {'size':>9} | {'first ms':>9} {'json':>8} {'ratio':>6} | {'steady ms':>9} {'json':>8} "
          f"{'ratio':>6} | {'peak MB':>8} {'json':>7}")
    with tempfile.TemporaryDirectory() as tmp:
        for kind in args.kinds.split(","):
            for size in (int(s) for s in args.sizes.split(",")):
                doc = make(kind, size, random.Random(7))
                paths = {}
                for which, text in (("corvane", corvane.dumps(doc)), ("json", json.dumps(doc))):
                    paths[which] = os.path.join(tmp, f"{kind}-{size}.{which}")
                    with open(paths[which], "w", encoding="utf-8") as f:
                        f.write(text)
                results = {w: [] for w in paths}
                for _ in range(args.samples):  # contenders interleaved
                    for which in paths:
                        results[which].append(sample(which, paths[which], args.repeat))
                med = {w: [statistics.median(r[k] for r in results[w]) for k in range(3)] for w in results}
                c, j = med["corvane"], med["json"]
                print(f"{kind:8} {os.path.getsize(paths['corvane']):>9} | {c[0] * 1e3:9.2f} {j[0] * 1e3:8.2f} "
                      f"{c[0] / j[0]:6.2f} | {c[1] * 1e3:9.2f} {j[1] * 1e3:8.2f} {c[1] / j[1]:6.2f} | "
                      f"{c[2] / 2**20:8.1f} {j[2] / 2**20:7.1f}", flush=True)


if __name__ == "__main__":
    main()
