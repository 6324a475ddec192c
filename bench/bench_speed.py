"""The speed ratios corvane is held to, on four kinds of data at three sizes.

Run with `PYTHONPATH=build:python python3.14 bench/bench_speed.py` (add
`--sizes 1MB` for the quick table). For each kind (config-like nested mappings,
a list of records, numbers, long text in block scalars, config with anchors,
aliases, tags and comments) and size it prints:

- steady ratios: CPU time (process time, so waiting on a busy machine does not
  count), best of N samples, the contenders of one ratio interleaved sample by
  sample so that drifts in machine state hit both alike;
- the first call in a fresh process (the import is not timed, the call is), the
  best of `--fresh-runs` processes per contender, taking turns (with `--baseline
  DIR`, the first loads of another build of the module, from DIR, take turns too);
- peak memory of one call, each contender in a fresh process: the growth of the
  peak resident set over the resident set just before the call, after the peak
  was reset, so memory the C++ side takes counts and earlier work does not hide
  it.

Ratios above 1 mean corvane is faster except where the name says otherwise:
`loads/json` and `to_json/json` are corvane's time over json's (goal: at most 1
and 0.5), `annotated/loads` is OPT_ANNOTATED over plain loads (goal: at most 3).
orjson is reported when it can be imported (`loads / orjson.loads` and
`to_json / orjson.dumps` are corvane's time over orjson's). The `ms/MB` rows give
the time per MB of data; when one run holds several sizes, a last table gives each
writer's time per MB at each size over its figure at the smallest size of at least
1 MB (the growth with size). That table is timed on its own, in a fresh process
per kind that reads the inputs of every size alike, in rounds that time each size
once, back to back, and it reports the median of the rounds' ratios: the per-size
tables are minutes apart, on a shared machine the load moves by more than the
growth in that time, and the heap those tables leave behind moves every writer's
ratio too.
"""

import argparse
import gc
import json
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import bench_data
import corvane

SIZES = {"10KB": 10_000, "1MB": 1_000_000, "20MB": 20_000_000}
WORDS = ["alpha", "beta", "gamma", "delta", "service", "host", "port", "enabled", "path", "name", "timeout"]


# ---- data ------------------------------------------------------------------------------


def make_config(target, rng):
    return bench_data.make_config(target, rng, words=WORDS, overhead=14)


def make_records(target, rng):
    records, size = [], 0
    while size < target:
        record = {
            "id": len(records),
            "name": f"{rng.choice(WORDS)} {rng.choice(WORDS)}",
            "email": f"user{rng.randrange(10**6)}@example.com",
            "active": rng.random() < 0.7,
            "score": round(rng.uniform(0, 100), 2),
            "tags": [rng.choice(WORDS) for _ in range(rng.randrange(0, 4))],
            "parent": None if rng.random() < 0.5 else rng.randrange(10**4),
        }
        records.append(record)
        size += len(json.dumps(record)) + 30
    return records


def make_numbers(target, rng):
    rows, size = [], 0
    while size < target:
        row = [rng.randrange(-10**9, 10**9) if rng.random() < 0.5 else rng.uniform(-1e6, 1e6) for _ in range(10)]
        rows.append(row)
        size += len(json.dumps(row)) + 40
    return rows


def make_text(target, rng):
    doc, size = {}, 0
    while size < target:
        lines = [" ".join(rng.choice(WORDS) for _ in range(rng.randrange(4, 14))) for _ in range(rng.randrange(5, 40))]
        text = "\n".join(lines) + "\n"
        doc[f"section_{len(doc)}"] = text
        size += len(text) + 2 * len(lines) + 16
    return doc


# Config as people write it: shared defaults under an anchor, aliases to them (the
# dumper writes one anchor for the one object), tagged values and comments; the plain
# config kind has none of these. The JSON twin holds the same values.
DEFAULTS = {"retries": 3, "backoff": 1.5, "region": "eu-west"}


def make_config_anchored(target, rng):
    doc = {"defaults": DEFAULTS}
    for i, (key, value) in enumerate(make_config(target * 0.85, rng).items()):
        doc[key] = {"shared": DEFAULTS, **value} if isinstance(value, dict) and i % 3 == 0 else value
    return doc


def decorate_config(text):
    lines = ["# generated configuration: shared defaults first\n"]
    for line in text.splitlines(keepends=True):
        if not line.startswith(" ") and line.endswith(":\n"):
            lines.append(f"# section {line[:-2]}\n")
        elif line.endswith((": alpha\n", ": beta\n")):
            line = line.replace(": ", ": !!str ", 1)
        lines.append(line)
    return "".join(lines)


KINDS = {"config": make_config, "records": make_records, "numbers": make_numbers, "text": make_text,
         "config+anchors": make_config_anchored}


def to_yaml(kind, doc):
    if kind == "text":
        # Literal block scalars, as people write long text.
        parts = []
        for key, text in doc.items():
            parts.append(f"{key}: |\n")
            parts.extend(f"  {line}\n" for line in text.splitlines())
        return "".join(parts)
    import yaml

    text = yaml.dump(doc, Dumper=yaml.CSafeDumper, sort_keys=False, default_flow_style=False)
    return decorate_config(text) if kind == "config+anchors" else text


def write_inputs(directory, sizes):
    """Writes data.yaml and data.json per kind and size; returns {(kind, size): (yaml path, json path)}."""
    paths = {}
    for size_name in sizes:
        for kind, make in KINDS.items():
            doc = make(SIZES[size_name], random.Random(7))
            base = os.path.join(directory, f"{kind}-{size_name}")
            with open(base + ".yaml", "w", encoding="utf-8") as f:
                f.write(to_yaml(kind, doc))
            with open(base + ".json", "w", encoding="utf-8") as f:
                f.write(json.dumps(doc))
            paths[kind, size_name] = (base + ".yaml", base + ".json")
    return paths


# ---- contenders ------------------------------------------------------------------------


def contenders():
    """name -> (input, function); input says what the function is given."""
    import yaml

    out = {
        "corvane.loads": ("yaml", corvane.loads),
        "corvane.loads annotated": ("yaml", lambda t: corvane.loads(t, option=corvane.OPT_ANNOTATED)),
        "json.loads": ("json", json.loads),
        "yaml CSafeLoader": ("yaml", lambda t: yaml.load(t, Loader=yaml.CSafeLoader)),
        "corvane.dumps": ("object", corvane.dumps),
        "yaml CSafeDumper": ("object", lambda d: yaml.dump(d, Dumper=yaml.CSafeDumper, sort_keys=False)),
        "corvane.to_json": ("object", corvane.to_json),
        "json.dumps": ("object", json.dumps),
        "corvane.loads round trip": ("yaml", lambda t: corvane.loads(t, option=corvane.OPT_ROUND_TRIP)),
    }
    try:
        from ruamel.yaml import YAML

        ruamel = YAML()  # the round-trip loader, the peer of OPT_ROUND_TRIP
        out["ruamel.yaml round trip"] = ("yaml", ruamel.load)
    except ImportError:
        pass
    try:
        import orjson

        out["orjson.loads"] = ("json", orjson.loads)
        out["orjson.dumps"] = ("object", orjson.dumps)
    except ImportError:
        pass
    return out


# (label, numerator, denominator): the ratios, numerator time over denominator time.
RATIOS = [
    ("loads / json.loads", "corvane.loads", "json.loads"),
    ("CSafeLoader / loads", "yaml CSafeLoader", "corvane.loads"),
    ("CSafeDumper / dumps", "yaml CSafeDumper", "corvane.dumps"),
    ("to_json / json.dumps", "corvane.to_json", "json.dumps"),
    ("annotated / loads", "corvane.loads annotated", "corvane.loads"),
    ("ruamel rt / corvane rt", "ruamel.yaml round trip", "corvane.loads round trip"),
    ("loads / orjson.loads", "corvane.loads", "orjson.loads"),
    ("to_json / orjson.dumps", "corvane.to_json", "orjson.dumps"),
]

# Time per MB of the data (its size as JSON text) at each size, for the rows whose
# growth with size is watched: (label, contender).
PER_MB = [
    ("dumps ms/MB", "corvane.dumps"),
    ("to_json ms/MB", "corvane.to_json"),
    ("json.dumps ms/MB", "json.dumps"),
    ("orjson.dumps ms/MB", "orjson.dumps"),
]


def sample(fn, arg, calls):
    gc.collect()
    start = time.process_time()
    for _ in range(calls):
        fn(arg)
    return (time.process_time() - start) / calls


def steady(names, inputs, samples, slow_budget, table=None):
    """Best CPU time per call of each name, samples interleaved across the names;
    `table` maps a name to (input, function), contenders() by default."""
    table = contenders() if table is None else table
    names = [n for n in names if n in table]
    calls = {}
    for name in names:
        kind, fn = table[name]
        once = sample(fn, inputs[kind], 1)
        calls[name] = max(1, int(0.05 / max(once, 1e-7)))  # about 50 ms per sample
    best = {name: float("inf") for name in names}
    for i in range(samples):
        for name in names:
            kind, fn = table[name]
            if i > 0 and best[name] > slow_budget:
                continue  # one sample of a contender this slow is enough
            best[name] = min(best[name], sample(fn, inputs[kind], calls[name]))
    return best


# ---- fresh processes -------------------------------------------------------------------

CHILD = r"""
import gc, json, sys, time
sys.path[:0] = {path!r}
import bench_speed
name, yaml_path, json_path, what = sys.argv[1:5]
kind, fn = bench_speed.contenders()[name]
text = open(yaml_path if kind == "yaml" else json_path, encoding="utf-8").read()
arg = json.loads(text) if kind == "object" else text
del text
gc.collect()
import ctypes
ctypes.CDLL(None).malloc_trim(0)  # what reading the input freed goes back, so it cannot hide growth
if what == "first":
    start = time.process_time()
    result = fn(arg)
    print(time.process_time() - start)
else:
    def status(field):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1]) * 1024
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak resident set starts again from here
    before = status("VmRSS:")
    result = fn(arg)
    print(status("VmHWM:") - before)
"""


def in_fresh_process(name, paths, what, module_dir=None):
    """`module_dir`, if given, holds another build of the module, found first."""
    here = os.path.dirname(os.path.abspath(__file__))
    code = CHILD.format(path=[here])
    env = dict(os.environ)
    if module_dir:
        env["PYTHONPATH"] = os.pathsep.join([module_dir, env.get("PYTHONPATH", "")])
    out = subprocess.run([sys.executable, "-c", code, name, *paths, what], capture_output=True, text=True, env=env)
    if out.returncode != 0:
        raise RuntimeError(f"{name}: {out.stderr.strip()}")
    return float(out.stdout)


def first_calls(names, paths, runs, baseline=None):
    """The best first call of each contender; their processes take turns, so a busy
    stretch of the machine falls on all. With `baseline` (a directory holding another
    build of the module), its corvane.loads takes turns too, as "baseline loads"."""
    turns = [(name, None) for name in names]
    if baseline:
        turns.append(("corvane.loads", baseline))
    best = {name if module_dir is None else "baseline loads": float("inf") for name, module_dir in turns}
    for _ in range(runs):
        for name, module_dir in turns:
            key = name if module_dir is None else "baseline loads"
            best[key] = min(best[key], in_fresh_process(name, paths, "first", module_dir))
    return best


# ---- report ----------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10KB,1MB,20MB")
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--samples", type=int, default=7)
    parser.add_argument("--fresh-runs", type=int, default=9, help="fresh processes per first-call figure")
    parser.add_argument("--baseline", help="a directory holding another build of _corvane, whose first loads "
                                           "take turns with the others")
    parser.add_argument("--no-memory", action="store_true")
    parser.add_argument("--no-ruamel-above", default="1MB", help="ruamel.yaml is skipped above this size")
    parser.add_argument("--ratios", default="",
                        help="only the ratios whose label contains one of these comma-separated words "
                             "(e.g. 'annotated'), and the growth of the writers whose row label does; "
                             "the first-call figures are then left out")
    args = parser.parse_args()
    wanted = [w for w in args.ratios.split(",") if w]
    ratios = [r for r in RATIOS if not wanted or any(w in r[0] for w in wanted)]
    sizes = args.sizes.split(",")
    kinds = args.kinds.split(",")
    try:
        import orjson  # noqa: F401

        print("orjson: present")
    except ImportError:
        print("orjson: not importable by this interpreter; its rows are left out")
    with tempfile.TemporaryDirectory() as directory:
        paths = write_inputs(directory, sizes)
        for size_name in sizes:
            rows = {}
            for kind in kinds:
                yaml_path, json_path = paths[kind, size_name]
                with open(yaml_path, encoding="utf-8") as f:
                    yaml_text = f.read()
                with open(json_path, encoding="utf-8") as f:
                    json_text = f.read()
                inputs = {"yaml": yaml_text, "json": json_text, "object": json.loads(json_text)}
                names = [n for _, a, b in ratios for n in (a, b)]
                if SIZES[size_name] > SIZES[args.no_ruamel_above]:
                    names = [n for n in names if "round trip" not in n]
                best = steady(list(dict.fromkeys(names)), inputs, args.samples, slow_budget=1.0)
                column = {}
                for label, a, b in ratios:
                    if a in best and b in best:
                        column[label] = best[a] / best[b]
                if not wanted:
                    first = first_calls(("corvane.loads", "json.loads"), (yaml_path, json_path), args.fresh_runs,
                                        args.baseline)
                    column["first loads / first json.loads"] = first["corvane.loads"] / first["json.loads"]
                    if "baseline loads" in first:
                        column["baseline: first loads / first json.loads"] = first["baseline loads"] / first["json.loads"]
                for label, name in (("loads ms", "corvane.loads"), ("json.loads ms", "json.loads"),
                                    ("dumps ms", "corvane.dumps"), ("to_json ms", "corvane.to_json"),
                                    ("annotated ms", "corvane.loads annotated")):
                    if name in best:
                        column[label] = best[name] * 1e3
                for label, name in PER_MB:
                    if name in best:
                        column[label] = best[name] * 1e3 / (len(json_text) / 1e6)
                if not args.no_memory:
                    measured = set(best)
                    peak = {n: in_fresh_process(n, (yaml_path, json_path), "memory")
                            for n in ("corvane.loads", "json.loads", "corvane.loads annotated",
                                      "corvane.to_json", "json.dumps") if n in measured}
                    # Below a megabyte the growth is mostly whole arenas: no ratio is shown there.
                    def ratio(a, b):
                        return peak[a] / peak[b] if peak[b] >= 1e6 else None

                    for label, a, b in (("peak loads / json.loads", "corvane.loads", "json.loads"),
                                        ("peak annotated / loads", "corvane.loads annotated", "corvane.loads"),
                                        ("peak to_json / json.dumps", "corvane.to_json", "json.dumps")):
                        if a in peak and b in peak and (value := ratio(a, b)) is not None:
                            column[label] = value
                    for label, name in (("peak loads MB", "corvane.loads"), ("peak json.loads MB", "json.loads"),
                                        ("peak annotated MB", "corvane.loads annotated")):
                        if name in peak:
                            column[label] = peak[name] / 1e6
                rows[kind] = column
                print(f"  ({kind} {size_name}: {len(yaml_text):,} bytes of YAML, {len(json_text):,} of JSON)",
                      file=sys.stderr)
            labels = list(dict.fromkeys(label for column in rows.values() for label in column))
            print(f"\n## {size_name}\n")
            print("| ratio | " + " | ".join(kinds) + " |")
            print("|---|" + "---|" * len(kinds))
            for label in labels:
                cells = [f"{rows[k][label]:.2f}" if label in rows[k] else "-" for k in kinds]
                print(f"| {label} | " + " | ".join(cells) + " |")
            sys.stdout.flush()
        print_growth(paths, sizes, kinds, 3 * args.samples, wanted)


def growth_ratios(plan):
    """The rounds behind the growth table, for one kind; run in a fresh process.
    `plan` holds the JSON paths by size (smallest first), the writers' names and
    the count of rounds; returns {name: {size: [ratio of each round]}} and
    {name: {size: median of the minor page faults per call}}."""
    every = contenders()
    sizes = list(plan["paths"])
    inputs, megabytes = {}, {}
    for size_name, path in plan["paths"].items():
        with open(path, encoding="utf-8") as f:
            json_text = f.read()
        megabytes[size_name] = len(json_text) / 1e6
        inputs[size_name] = json.loads(json_text)
    del json_text
    out, faults = {}, {}
    for name in plan["names"]:
        fn = every[name][1]
        calls = {s: max(1, int(0.05 / max(sample(fn, inputs[s], 1), 1e-7))) for s in sizes}
        ratios = {s: [] for s in sizes[1:]}
        faulted = {s: [] for s in sizes}
        for i in range(plan["rounds"]):
            # Every other round the other way round, so neither size always
            # finds the caches as the other left them.
            order = sizes if i % 2 == 0 else sizes[::-1]
            per_mb = {}
            for s in order:
                before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
                per_mb[s] = sample(fn, inputs[s], calls[s]) / megabytes[s]
                faulted[s].append((resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before) / calls[s])
            for s in sizes[1:]:
                ratios[s].append(per_mb[s] / per_mb[sizes[0]])
        out[name] = ratios
        faults[name] = {s: statistics.median(f) for s, f in faulted.items()}
    return out, faults


GROWTH_CHILD = r"""
import json, sys
sys.path[:0] = {path!r}
import bench_speed
print(json.dumps(bench_speed.growth_ratios(json.loads(sys.argv[1]))))
"""


def print_growth(paths, sizes, kinds, rounds, wanted):
    """Each writer's time per MB at each size over its figure at the smallest size
    of at least 1 MB: the median of paired rounds, each timing every size once
    back to back (about 50 ms each, as in steady), with the middle half of the
    rounds' ratios in brackets. A busy stretch of the machine then falls on both
    sides of a ratio, or on few rounds. Beside each ratio, the page faults per call
    at the larger size: a result the allocator maps afresh at each call (glibc
    does so past 32 MiB, or when the heap was handed back) costs a fault per 4 KiB
    page, which on a virtual machine can outweigh the writing itself. The inputs
    are read in a fresh process, one after the other, so that they lie in the heap
    alike: in the process that ran the tables above, with the heap as they left
    it, every writer's ratio came out a tenth to a third lower than in a fresh
    one, json.dumps's as much as ours."""
    sizes = sorted((s for s in sizes if SIZES[s] >= 1_000_000), key=SIZES.get)
    if len(sizes) < 2:
        return
    base = sizes[0]
    every = contenders()
    writers = [(label, name) for label, name in PER_MB
               if name in every and (not wanted or any(w in label for w in wanted))]
    if not writers:
        return
    here = os.path.dirname(os.path.abspath(__file__))
    cells = {}
    for kind in kinds:
        plan = {"paths": {s: paths[kind, s][1] for s in sizes}, "names": [n for _, n in writers], "rounds": rounds}
        out = subprocess.run([sys.executable, "-c", GROWTH_CHILD.format(path=[here]), json.dumps(plan)],
                             capture_output=True, text=True)
        if out.returncode != 0:
            raise RuntimeError(f"growth of {kind}: {out.stderr.strip()}")
        by_name, faults = json.loads(out.stdout)
        for name, by_size in by_name.items():
            for size_name, ratios in by_size.items():
                low, middle, high = statistics.quantiles(ratios, n=4)
                cells[name, size_name, kind] = (f"{middle:.2f} ({low:.2f}-{high:.2f}; "
                                                f"{faults[name][size_name]:.0f} faults)")
    print(f"\n## time per MB over {base}'s (median of {rounds} paired rounds, middle half and "
          f"minor page faults per call in brackets)\n")
    print("| ratio | " + " | ".join(kinds) + " |")
    print("|---|" + "---|" * len(kinds))
    for size_name in sizes[1:]:
        for label, name in writers:
            row = [cells[name, size_name, k] for k in kinds]
            print(f"| {label} {size_name} / {base} | " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
