"""Reading hand-written configuration files: the files in bench/corpus/.

Run with `PYTHONPATH=build:python python3.14 bench/bench_corpus.py`. The files are
of the kinds people keep in repositories (a service's settings, a CI workflow,
chart values, an API description, a compose file, a cloud template with local
tags), with comments, anchors and merge keys, tags, flow collections and block
scalars. Each is read by:

- corvane.loads, plainly, annotated (OPT_ANNOTATED) and for round trips
  (OPT_ROUND_TRIP);
- PyYAML's C loader (CSafeLoader; local tags such as `!Ref` are read as the
  value they tag, as users of such files configure it);
- json.loads, orjson.loads and msgspec.json.decode on the same content as JSON
  text (what corvane.to_json writes for the file's value), when importable.

Times are CPU time per call, best of N samples, the contenders interleaved sample
by sample (bench_speed.steady). The table gives microseconds per file and, in the
last row, the sum over the files; then the ratios over that sum. A ratio of
corvane's time over a peer's is below 1 when corvane is faster.
"""

import argparse
import os
import sys

import bench_speed
import corvane

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def pyyaml_loader():
    import yaml

    class Loader(yaml.CSafeLoader):
        pass

    def tagged(loader, suffix, node):
        if isinstance(node, yaml.ScalarNode):
            return loader.construct_scalar(node)
        if isinstance(node, yaml.SequenceNode):
            return loader.construct_sequence(node, deep=True)
        return loader.construct_mapping(node, deep=True)

    Loader.add_multi_constructor("!", tagged)
    return lambda text: yaml.load(text, Loader=Loader)


def contenders():
    """name -> (input, function), for bench_speed.steady."""
    out = {
        "corvane.loads": ("yaml", corvane.loads),
        "annotated": ("yaml", lambda t: corvane.loads(t, option=corvane.OPT_ANNOTATED)),
        "round trip": ("yaml", lambda t: corvane.loads(t, option=corvane.OPT_ROUND_TRIP)),
        "CSafeLoader": ("yaml", pyyaml_loader()),
        "json.loads": ("json", __import__("json").loads),
    }
    try:
        import orjson

        out["orjson.loads"] = ("json", orjson.loads)
    except ImportError:
        pass
    try:
        import msgspec

        out["msgspec.json"] = ("json", msgspec.json.decode)
    except ImportError:
        pass
    return out


# (label, numerator, denominator) over the summed times.
RATIOS = [
    ("loads / json.loads", "corvane.loads", "json.loads"),
    ("loads / orjson.loads", "corvane.loads", "orjson.loads"),
    ("loads / msgspec.json", "corvane.loads", "msgspec.json"),
    ("CSafeLoader / loads", "CSafeLoader", "corvane.loads"),
    ("annotated / loads", "annotated", "corvane.loads"),
    ("round trip / loads", "round trip", "corvane.loads"),
    ("annotated / json.loads", "annotated", "json.loads"),
    ("round trip / json.loads", "round trip", "json.loads"),
    ("round trip / orjson.loads", "round trip", "orjson.loads"),
]


def corpus_files():
    names = sorted(n for n in os.listdir(CORPUS) if n.endswith(".yaml"))
    if not names:
        raise SystemExit(f"no .yaml files in {CORPUS}")
    return [os.path.join(CORPUS, n) for n in names]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--samples", type=int, default=15)
    args = parser.parse_args()
    table = contenders()
    missing = [name for name in ("orjson.loads", "msgspec.json") if name not in table]
    if missing:
        print(f"not importable, left out: {', '.join(missing)}")
    names = list(table)
    rows, total = [], dict.fromkeys(names, 0.0)
    for path in corpus_files():
        with open(path, encoding="utf-8") as f:
            text = f.read()
        # The same content as JSON: what the file reads as, tags dropped.
        inputs = {"yaml": text, "json": corvane.to_json(corvane.loads(text)).decode()}
        best = bench_speed.steady(names, inputs, args.samples, slow_budget=1.0, table=table)
        rows.append((os.path.basename(path), len(text), len(inputs["json"]), best))
        for name in names:
            total[name] += best[name]
    print("\n| file | YAML bytes | JSON bytes | " + " | ".join(f"{n} µs" for n in names) + " |")
    print("|---|---:|---:|" + "---:|" * len(names))
    for name, yaml_bytes, json_bytes, best in rows:
        cells = " | ".join(f"{best[n] * 1e6:,.1f}" for n in names)
        print(f"| {name} | {yaml_bytes:,} | {json_bytes:,} | {cells} |")
    cells = " | ".join(f"{total[n] * 1e6:,.1f}" for n in names)
    print(f"| all files | {sum(r[1] for r in rows):,} | {sum(r[2] for r in rows):,} | {cells} |")
    print("\n| ratio over all files | value |\n|---|---:|")
    for label, a, b in RATIOS:
        if a in total and b in total:
            print(f"| {label} | {total[a] / total[b]:.2f} |")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
