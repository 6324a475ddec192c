"""The first call in a fresh process: corvane.loads against json.loads.

Run with `PYTHONPATH=build:python python3.14 bench/bench_cold.py`. For each kind of
data (config-like nested mappings, a list of records, numbers, long text in block
scalars) and each size, every sample starts a new interpreter that reads the file,
makes one call and reports its CPU time, the best of a few later calls, and how far
that first call raised the peak resident set, and the page faults the first call
took; the import of the library comes first and is timed too, so that a change which
only moves work from the first call into the import shows as such. The figures are minima over the samples (other load on the machine only adds
to a time); the first call pays for the memory and code the process has not
touched yet, which a steady benchmark never sees. Where faults are slow (a virtual
machine can take 15-25 us for each), they are most of a small first call, and
their count tells a change apart where the time is too noisy to.
`--baseline DIR` adds another build of the module (say, one from before a change),
interleaved with the others so that both see the same machine.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

import corvane

CHILD = r"""
import resource, sys, time
which = sys.argv[1]
# Both libraries are loaded in every contender, json first; only the import of the
# one under test is timed.
if which == "json":
    start = time.process_time()
    import json
    imported = time.process_time() - start
    import corvane
    load = json.loads
else:
    import json
    start = time.process_time()
    import corvane
    imported = time.process_time() - start
    load = corvane.loads
def high_water():
    # The process's own peak: ru_maxrss would carry the parent's over from the fork.
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
path = sys.argv[2]
if sys.argv[4] == "nogc":
    import gc
    gc.disable()
data = open(path, "rb").read()
before = high_water()
faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
start = time.process_time()
value = load(data)
first = time.process_time() - start
faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
peak = high_water() - before
del value
steady = float("inf")
for _ in range(int(sys.argv[3])):
    start = time.process_time()
    value = load(data)
    steady = min(steady, time.process_time() - start)
    del value
print(first, steady, peak * 1024, faults, imported)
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


def sample(which, path, args):
    env = dict(os.environ)
    if which == "baseline":  # another build of the module, found first
        env["PYTHONPATH"] = os.pathsep.join([args.baseline, env.get("PYTHONPATH", "")])
    gc_mode = "nogc" if args.no_gc else "gc"
    run = subprocess.run([sys.executable, "-c", CHILD, which, path, str(args.repeat), gc_mode], capture_output=True,
                         text=True, check=True, env=env)
    first, steady, peak, faults, imported = run.stdout.split()
    return float(first), float(steady), int(peak), int(faults), float(imported)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,1000000,20000000")
    parser.add_argument("--kinds", default="config,records,numbers,text")
    parser.add_argument("--samples", type=int, default=5, help="fresh processes per contender")
    parser.add_argument("--repeat", type=int, default=3, help="later calls per process for the steady time")
    parser.add_argument("--no-gc", action="store_true", help="the collector off in every contender")
    parser.add_argument("--baseline", help="a directory holding another build of _corvane to compare against")
    args = parser.parse_args()
    head = f"{'kind':8} {'size':>9} | {'first ms':>9} {'json':>8} {'ratio':>6} | {'steady ms':>9} {'json':>8} "
    head += f"{'ratio':>6} | {'peak MB':>8} {'json':>7} | {'faults':>6} {'json':>5} | {'import ms':>9} {'json':>6}"
    if args.baseline:
        head += f" | {'baseline: first':>15} {'steady':>7} {'peak':>6} {'faults':>6} {'import':>7}"
    print(head)
    with tempfile.TemporaryDirectory() as tmp:
        for kind in args.kinds.split(","):
            for size in (int(s) for s in args.sizes.split(",")):
                doc = make(kind, size, random.Random(7))
                paths = {}
                for which, text in (("corvane", corvane.dumps(doc)), ("json", json.dumps(doc))):
                    paths[which] = os.path.join(tmp, f"{kind}-{size}.{which}")
                    with open(paths[which], "wb") as f:
                        f.write(text if isinstance(text, bytes) else text.encode())
                if args.baseline:
                    paths["baseline"] = paths["corvane"]
                results = {w: [] for w in paths}
                for _ in range(args.samples):  # contenders interleaved
                    for which in paths:
                        results[which].append(sample(which, paths[which], args))
                best = {w: [min(r[k] for r in results[w]) for k in range(5)] for w in results}
                c, j = best["corvane"], best["json"]
                line = f"{kind:8} {os.path.getsize(paths['corvane']):>9} | {c[0] * 1e3:9.2f} {j[0] * 1e3:8.2f} "
                line += f"{c[0] / j[0]:6.2f} | {c[1] * 1e3:9.2f} {j[1] * 1e3:8.2f} {c[1] / j[1]:6.2f} | "
                line += f"{c[2] / 2**20:8.1f} {j[2] / 2**20:7.1f} | {c[3]:6} {j[3]:5} | {c[4] * 1e3:9.2f} {j[4] * 1e3:6.2f}"
                if args.baseline:
                    b = best["baseline"]
                    line += f" | {b[0] * 1e3:15.2f} {b[1] * 1e3:7.2f} {b[2] / 2**20:6.1f} {b[3]:6} {b[4] * 1e3:7.2f}"
                print(line, flush=True)


if __name__ == "__main__":
    main()
