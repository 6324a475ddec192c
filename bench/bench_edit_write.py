"""Editing one value of a large configuration file: the cost of a round-trip save.

Run with `PYTHONPATH=build:python python3.14 bench/bench_edit_write.py [--size-mb 1]`.
A generated, config-like YAML text (comments, blank lines, nested mappings, lists,
quoted strings, a literal block per section) of about the given size is
  - read with a plain `loads` (the reference),
  - read as a round-trip document and written back unedited (`to_yaml`, which hands
    back the source),
  - read as a round-trip document, given one new value and written back: the edit is
    written into the source text, which is composed again to find where each node
    stood, and the top-level entries the edit touched are read back to check it.
Figures are the best of a few repeats, per call, with ratios against the plain read.
"""

import argparse
import random

import corvane
from bench_data import best_time

RT = corvane.OPT_ROUND_TRIP


def make_config(target_bytes, seed=11):
    rng = random.Random(seed)
    words = ["alpha", "beta", "gamma", "delta", "service", "host", "port", "enabled", "path", "name"]
    lines = ["# Generated configuration", "## with comments of every shape", ""]
    section = 0
    while sum(len(line) + 1 for line in lines) < target_bytes:
        lines.append(f"# section {section}")
        lines.append(f"section_{section}:")
        for i in range(rng.randrange(4, 12)):
            kind = rng.randrange(5)
            key = f"{rng.choice(words)}_{i}"
            if kind == 0:
                lines.append(f"  {key}: {rng.randrange(10**6)}   # a number")
            elif kind == 1:
                lines.append(f"  {key}: '{rng.choice(words)} {rng.choice(words)}'")
            elif kind == 2:
                lines.append(f"  {key}: [{', '.join(rng.choice(words) for _ in range(3))}]")
            elif kind == 3:
                lines.append(f"  {key}:")
                lines.extend(f"    - {rng.choice(words)}" for _ in range(rng.randrange(1, 4)))
            else:
                lines.append(f"  {key}: |")
                lines.extend(f"    {rng.choice(words)} {rng.choice(words)}" for _ in range(3))
        lines.append("")
        section += 1
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, default=1.0)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    text = make_config(int(args.size_mb * 1024 * 1024))
    middle = f"section_{text.count('section_') // 4}"

    def plain():
        corvane.loads(text)

    def unedited():
        corvane.loads(text, option=RT).to_yaml()

    def edited():
        doc = corvane.loads(text, option=RT)
        section = doc[middle]
        section[next(iter(section.keys()))] = "new value"
        out = doc.to_yaml()
        assert out.count(b"\n") == text.count("\n")  # the edit stayed on its line

    def load_only():
        corvane.loads(text, option=RT)

    rows = [
        ("plain loads", best_time(plain, args.repeats, collect=False)),
        ("round-trip load", best_time(load_only, args.repeats, collect=False)),
        ("round-trip load + unedited to_yaml", best_time(unedited, args.repeats, collect=False)),
        ("round-trip load + one edit + to_yaml", best_time(edited, args.repeats, collect=False)),
    ]
    reference = rows[0][1]
    print(f"configuration: {len(text) / 1024 / 1024:.2f} MB, {text.count(chr(10))} lines")
    for name, seconds in rows:
        print(f"{name:40s} {seconds * 1000:9.1f} ms   x{seconds / reference:5.2f}")


if __name__ == "__main__":
    main()
