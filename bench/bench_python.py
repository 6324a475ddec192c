"""corvane against PyYAML (libyaml), ruamel.yaml and the stdlib json, in one run.

Run with `make bench`. Every contender reads the same generated, config-like data
(YAML for the YAML readers, the same data as JSON for json); the figures are times
per call and ratios against corvane from this one run. Timings are the best of a
few repeats, so a busy machine shows up as noise rather than as a trend.
"""

import argparse
import gc
import io
import json
import random
import sys
import time
import tracemalloc

import corvane


def make_document(target_bytes, seed=7):
    """Nested mappings and lists of strings, ints, floats, bools and nulls."""
    rng = random.Random(seed)
    words = ["alpha", "beta", "gamma", "delta", "service", "host", "port", "enabled", "path", "name"]

    def scalar():
        kind = rng.randrange(6)
        if kind == 0:
            return rng.randrange(-10**6, 10**6)
        if kind == 1:
            return round(rng.uniform(-1000, 1000), 3)
        if kind == 2:
            return rng.random() < 0.5
        if kind == 3:
            return None
        return " ".join(rng.choice(words) for _ in range(rng.randrange(1, 4)))

    def entry(depth):
        if depth < 3 and rng.random() < 0.3:
            return {f"{rng.choice(words)}_{i}": entry(depth + 1) for i in range(rng.randrange(2, 6))}
        if depth < 3 and rng.random() < 0.2:
            return [entry(depth + 1) for _ in range(rng.randrange(1, 5))]
        return scalar()

    doc, size, i = {}, 0, 0
    while size < target_bytes:
        value = entry(0)
        doc[f"item_{i}"] = value
        size += len(json.dumps(value)) + 12
        i += 1
    return doc


def to_yaml(doc):
    import yaml

    return yaml.dump(doc, Dumper=yaml.CSafeDumper, sort_keys=False, default_flow_style=False)


def best_time(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def peak_memory(fn):
    tracemalloc.start()
    fn()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return peak


def contenders():
    out = {}

    def corvane_loads(text, _json):
        return corvane.loads(text)

    out["corvane.loads"] = corvane_loads
    try:
        import yaml

        out["yaml CSafeLoader"] = lambda text, _json: yaml.load(text, Loader=yaml.CSafeLoader)
    except ImportError:
        pass
    try:
        from ruamel.yaml import YAML

        ruamel = YAML(typ="safe", pure=False)
        out["ruamel.yaml safe"] = lambda text, _json: ruamel.load(io.StringIO(text))
    except ImportError:
        pass
    out["json.loads"] = lambda _text, js: json.loads(js)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,1000000,20000000")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-slow", action="store_true", help="skip ruamel.yaml above 1 MB")
    args = parser.parse_args()
    try:
        corvane.loads("a: 1")
    except NotImplementedError:
        sys.exit("corvane.loads is not built yet")
    for size in (int(s) for s in args.sizes.split(",")):
        doc = make_document(size)
        text, js = to_yaml(doc), json.dumps(doc)
        print(f"\n{len(text):,} bytes of YAML ({len(js):,} bytes of JSON)")
        results = {}
        for name, fn in contenders().items():
            if args.skip_slow and name.startswith("ruamel") and size > 1_000_000:
                continue
            repeat = args.repeat if size <= 1_000_000 else 1
            results[name] = (best_time(lambda: fn(text, js), repeat), peak_memory(lambda: fn(text, js)))
        base = results["corvane.loads"][0]
        for name, (seconds, peak) in results.items():
            mbps = len(text) / seconds / 1e6
            print(f"  {name:20s} {seconds * 1e3:10.2f} ms  {mbps:8.1f} MB/s  x{seconds / base:7.2f}  peak {peak / 1e6:8.1f} MB")


if __name__ == "__main__":
    main()
