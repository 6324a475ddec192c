"""corvane against PyYAML (libyaml), ruamel.yaml and the stdlib json, in one run.

Run with `make bench` (or `PYTHONPATH=build:python python3.14 bench/bench_python.py`).
Every contender reads the same generated, config-like data (YAML for the YAML
readers, the same data as JSON for json) and writes the same Python objects; the
figures are times per call and ratios against corvane from this one run. Timings
are the best of a few repeats, so a busy machine shows up as noise rather than as
a trend. Peak memory is the growth of the peak resident set of a forked child
that makes one call, so memory the C++ side allocates counts too (tracemalloc
sees only the interpreter's own allocations).
"""

import argparse
import gc
import io
import json
import os
import pathlib
import random
import resource
import sys

import corvane
from bench_data import best_time, make_config


def make_document(target_bytes, seed=7):
    """Nested mappings and lists of strings, ints, floats, bools and nulls."""
    return make_config(target_bytes, random.Random(seed))


def to_yaml(doc):
    import yaml

    return yaml.dump(doc, Dumper=yaml.CSafeDumper, sort_keys=False, default_flow_style=False)


def peak_memory(fn):
    """Bytes by which one call raises the peak resident set, measured in a child."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        gc.collect()
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        fn()
        after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        os.write(write, str((after - before) * 1024).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as pipe:
        value = int(pipe.read() or 0)
    os.waitpid(pid, 0)
    return value


def readers():
    out = {"corvane.loads": lambda text, _json: corvane.loads(text)}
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


def writers():
    out = {"corvane.dumps": corvane.dumps}
    try:
        import yaml

        out["yaml CSafeDumper"] = lambda doc: yaml.dump(doc, Dumper=yaml.CSafeDumper, sort_keys=False)
    except ImportError:
        pass
    try:
        from ruamel.yaml import YAML

        ruamel = YAML(typ="safe", pure=False)

        def ruamel_dump(doc):
            stream = io.StringIO()
            ruamel.dump(doc, stream)
            return stream.getvalue()

        out["ruamel.yaml safe"] = ruamel_dump
    except ImportError:
        pass
    out["corvane.to_json"] = corvane.to_json
    out["json.dumps"] = json.dumps
    return out


def report(results, base_name, size):
    base = results[base_name][0]
    for name, (seconds, peak) in results.items():
        mbps = size / seconds / 1e6
        print(f"  {name:20s} {seconds * 1e3:10.2f} ms  {mbps:8.1f} MB/s  x{seconds / base:7.2f}  "
              f"peak +{peak / 1e6:8.1f} MB")


def suite_texts(root=pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "yaml-test-suite"):
    """The valid inputs of the YAML test suite, as one batch of small documents."""
    texts = []
    for path in sorted(root.rglob("in.yaml")):
        if (path.parent / "error").exists():
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        try:
            corvane.loads_all(text)
            import yaml

            list(yaml.load_all(text, Loader=yaml.CSafeLoader))
        except Exception:
            continue  # only inputs every reader accepts are timed
        texts.append(text)
    return texts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,1000000,20000000")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--skip-slow", action="store_true", help="skip ruamel.yaml above 1 MB")
    parser.add_argument("--no-write", action="store_true", help="time the readers only")
    args = parser.parse_args()
    for size in (int(s) for s in args.sizes.split(",")):
        doc = make_document(size)
        text, js = to_yaml(doc), json.dumps(doc)
        print(f"\nloads: {len(text):,} bytes of YAML ({len(js):,} bytes of JSON)")
        results = {}
        for name, fn in readers().items():
            if args.skip_slow and name.startswith("ruamel") and size > 1_000_000:
                continue
            repeat = args.repeat if size <= 1_000_000 else 2
            results[name] = (best_time(lambda: fn(text, js), repeat), peak_memory(lambda: fn(text, js)))
        report(results, "corvane.loads", len(text))
        if args.no_write:
            continue
        print(f"dumps and to_json of the same objects")
        results = {}
        for name, fn in writers().items():
            if args.skip_slow and name.startswith("ruamel") and size > 1_000_000:
                continue
            repeat = args.repeat if size <= 1_000_000 else 2
            results[name] = (best_time(lambda: fn(doc), repeat), peak_memory(lambda: fn(doc)))
        report(results, "corvane.dumps", len(text))
    texts = suite_texts()
    if texts:
        total = sum(len(t) for t in texts)
        print(f"\nloads_all over {len(texts)} inputs of the YAML test suite ({total:,} bytes)")
        import yaml

        batch = {
            "corvane.loads_all": lambda: [corvane.loads_all(t) for t in texts],
            "yaml CSafeLoader": lambda: [list(yaml.load_all(t, Loader=yaml.CSafeLoader)) for t in texts],
        }
        results = {name: (best_time(fn, args.repeat), peak_memory(fn)) for name, fn in batch.items()}
        report(results, "corvane.loads_all", total)


if __name__ == "__main__":
    main()
