"""Editing speed of round-trip documents against to_dict() of the same document.

Run with `PYTHONPATH=build:python python3.14 bench/bench_editing.py [--keys N]`.
The document has N keys in sections of 1,000 (plus a few anchors and aliases, so the
anchor table is not empty). Measured, each as the best of a few repeats:
  iterate  every leaf reached through views (keys(), then one lookup per key)
  lookup   doc[section][key] for every key
  assign   doc[section][key] = value for every key (the key exists)
  to_dict  the whole document as plain objects, for scale
Every step should grow linearly with N: compare the ratios at two sizes.
"""

import argparse

import corvane
from bench_data import best_time


def make_text(keys, per_section=1000):
    lines = ["base: &base {x: 1, y: 2}"]
    for s in range(max(1, keys // per_section)):
        lines.append(f"s{s}:")
        lines.append("  ref: *base")
        for k in range(min(per_section, keys)):
            lines.append(f"  k{k}: {k}")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keys", type=int, default=100_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    doc = corvane.loads(make_text(args.keys), option=corvane.OPT_ROUND_TRIP)
    sections = [k for k in doc.keys() if k != "base"]

    def iterate():
        count = 0
        for s in sections:
            view = doc[s]
            for k in view.keys():
                value = view[k]
                count += 1 if not hasattr(value, "keys") else len(value.keys())
        return count

    def lookup():
        for s in sections:
            view = doc[s]
            for k in range(min(1000, args.keys)):
                view[f"k{k}"]

    def assign():
        for s in sections:
            view = doc[s]
            for k in range(min(1000, args.keys)):
                view[f"k{k}"] = k + 1

    to_dict = best_time(doc.to_dict, args.repeats, collect=False)
    print(f"{args.keys} keys; to_dict {to_dict * 1e3:.1f} ms")
    for name, function in [("iterate", iterate), ("lookup", lookup), ("assign", assign)]:
        seconds = best_time(function, args.repeats, collect=False)
        print(f"  {name:8} {seconds * 1e3:9.1f} ms  {seconds / to_dict:7.1f} x to_dict")


if __name__ == "__main__":
    main()
