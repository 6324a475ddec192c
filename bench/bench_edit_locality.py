"""Per edit kind, the share of edits whose diff touches only the lines the edit must
change (see tests/python/edit_kinds.py), and the edits whose text does not read back,
on the YAML test suite's valid single-document inputs and on the config fixtures in
their LF, CR LF and byte-order-mark forms.

    PYTHONPATH=build:python python bench/bench_edit_locality.py
"""
import collections
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

import corvane  # noqa: E402
import edit_kinds  # noqa: E402

RT = corvane.OPT_ROUND_TRIP


def suite_texts():
    suite = ROOT / "tests" / "data" / "yaml-test-suite"
    for case in sorted(p.parent for p in suite.rglob("in.yaml")):
        if (case / "error").exists():
            continue
        text = (case / "in.yaml").read_bytes()
        try:
            if len(corvane.loads_all(text)) == 1:
                yield text
        except corvane.CorvaneError:
            continue


def config_texts():
    for path in sorted((ROOT / "tests" / "data" / "config").glob("*.yaml")):
        yield from edit_kinds.variants(path.read_bytes())


def measure(texts):
    counts = collections.defaultdict(lambda: [0, 0, 0])  # edits, local, not reading back
    for text in texts:
        for kind, _, outcome in edit_kinds.every_edit(text):
            row = counts[kind]
            row[0] += 1
            row[1] += outcome.local
            row[2] += not outcome.reads_back
    return counts


def main():
    for name, texts in (("yaml-test-suite", suite_texts()), ("config fixtures", config_texts())):
        print(name)
        counts = measure(texts)
        for kind in edit_kinds.KINDS:
            edits, local, unread = counts[kind]
            if edits:
                print(f"  {kind:16} {local:5}/{edits:<5} local {100 * local / edits:5.1f}%   not reading back: {unread}")


if __name__ == "__main__":
    main()
