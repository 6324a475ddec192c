"""loads of JSON text against loads of the same data as YAML text, and against json.loads.

Run with `PYTHONPATH=build:python python3.14 bench/bench_json_text.py` (add `--sizes 1MB`
for a quick look). For each kind and size it prints CPU time (process time, best of the
samples, contenders interleaved sample by sample) of:

- `yaml`: corvane.loads of the data written as block YAML,
- `json`: corvane.loads of the data as minified JSON (one line),
- `json-indented`: corvane.loads of the data as JSON indented by two spaces,
- `json.loads`: the standard library on the minified JSON,

and the ratios json/yaml (goal: at most 1.0) and json/json.loads. With `--memory` it
also prints the growth of the peak resident set of one call, each in a fresh process.
"""

import argparse
import gc
import json
import os
import random
import subprocess
import sys
import tempfile
import time

import corvane
from bench_speed import KINDS, SIZES, to_yaml

READERS = {
    "yaml": corvane.loads,
    "json": corvane.loads,
    "json-indented": corvane.loads,
    "json.loads": json.loads,
}


def texts(kind, size):
    doc = KINDS[kind](SIZES[size], random.Random(20261215))
    return {
        "yaml": to_yaml(kind, doc).encode(),
        "json": json.dumps(doc, separators=(",", ":")).encode(),
        "json-indented": json.dumps(doc, indent=2).encode(),
        "json.loads": json.dumps(doc, separators=(",", ":")).encode(),
    }


def best(fn, data, samples, calls):
    times = []
    for _ in range(samples):
        gc.collect()
        start = time.process_time()
        for _ in range(calls):
            fn(data)
        times.append((time.process_time() - start) / calls)
    return min(times)


def peak_growth(name, path):
    """Growth of the peak resident set over one call, in MB, in a fresh process whose
    peak is reset just before the call (as bench_speed measures)."""
    code = (
        "import corvane, json\n"
        "def status(field):\n"
        "    for line in open('/proc/self/status'):\n"
        "        if line.startswith(field):\n"
        "            return int(line.split()[1])\n"
        f"data = open({path!r}, 'rb').read()\n"
        "open('/proc/self/clear_refs', 'w').write('5')\n"
        "before = status('VmRSS:')\n"
        f"value = {'json.loads' if name == 'json.loads' else 'corvane.loads'}(data)\n"
        "print(status('VmHWM:') - before)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=os.environ)
    return int(out.stdout) / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10KB,1MB,20MB")
    parser.add_argument("--kinds", default="config,records,numbers")
    parser.add_argument("--samples", type=int, default=7)
    parser.add_argument("--memory", action="store_true")
    args = parser.parse_args()
    print("| kind | size | yaml ms | json ms | json-indented ms | json.loads ms | json/yaml | json/json.loads |")
    print("|---|---|---|---|---|---|---|---|")
    memory_rows = []
    for size in args.sizes.split(","):
        calls = max(1, 1_000_000 // SIZES[size])
        for kind in args.kinds.split(","):
            inputs = texts(kind, size)
            results = {name: [] for name in READERS}
            for _ in range(args.samples):
                for name, fn in READERS.items():
                    results[name].append(best(fn, inputs[name], 1, calls))
            t = {name: min(v) * 1000 for name, v in results.items()}
            print(f"| {kind} | {size} | {t['yaml']:.2f} | {t['json']:.2f} | {t['json-indented']:.2f} "
                  f"| {t['json.loads']:.2f} | {t['json'] / t['yaml']:.2f} | {t['json'] / t['json.loads']:.2f} |")
            if args.memory:
                with tempfile.TemporaryDirectory() as tmp:
                    row = [kind, size]
                    for name in READERS:
                        path = os.path.join(tmp, name)
                        with open(path, "wb") as f:
                            f.write(inputs[name])
                        row.append(f"{peak_growth(name, path):.0f}")
                    memory_rows.append(row)
    if memory_rows:
        print()
        print("| kind | size | yaml MB | json MB | json-indented MB | json.loads MB |")
        print("|---|---|---|---|---|---|")
        for row in memory_rows:
            print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
