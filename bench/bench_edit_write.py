"""Editing one value of a large configuration file: the cost of a round-trip save.

Run with `PYTHONPATH=build:python python3.14 bench/bench_edit_write.py [--size-mb 1 20]`.
A generated, config-like YAML text (comments, blank lines, nested mappings, lists,
quoted strings, a literal block per section) of about the given size is
  - read with a plain `loads` (the reference),
  - read as a round-trip document and written back unedited (`to_yaml`, which hands
    back the source),
  - read as a round-trip document, given one new value (in the first, a middle or the
    last section) and written back,
  - and `to_yaml` alone on that edited document, against the round-trip read and per MB:
    the cost of saving should follow the size of the edit, not of the file.
Figures are the best of a few repeats, per call.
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
    # The size is kept as lines are added: summing the lines each time is quadratic.
    size = sum(len(line) + 1 for line in lines)
    while size < target_bytes:
        mark = len(lines)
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
        size += sum(len(line) + 1 for line in lines[mark:])
    return "\n".join(lines) + "\n"


def edit_places(text):
    """Top-level keys to edit at: the first section, one in the middle, the last."""
    count = text.count("\nsection_")
    return {"first": "section_0", "middle": f"section_{count // 2}", "last": f"section_{count - 1}"}


def edited_document(text, section):
    doc = corvane.loads(text, option=RT)
    entries = doc[section]
    # A one-line value (a number or a quoted text), so that the edit changes one line.
    key = next(k for k in entries.keys()
               if isinstance(entries[k], int) or (isinstance(entries[k], str) and "\n" not in entries[k]))
    entries[key] = "new value"
    return doc


def run(size_mb, repeats):
    text = make_config(int(size_mb * 1024 * 1024))
    megabytes = len(text.encode()) / 1024 / 1024

    def plain():
        corvane.loads(text)

    def load_only():
        corvane.loads(text, option=RT)

    def unedited():
        corvane.loads(text, option=RT).to_yaml()

    reference = best_time(plain, repeats, collect=False)
    load = best_time(load_only, repeats, collect=False)
    rows = [
        ("plain loads", reference),
        ("round-trip load", load),
        ("round-trip load + unedited to_yaml", best_time(unedited, repeats, collect=False)),
    ]
    writes = []
    for place, section in edit_places(text).items():
        doc = edited_document(text, section)
        out = doc.to_yaml()
        # The edit stayed on its line: one line differs from the source.
        assert out.count(b"\n") == text.count("\n")
        changed = [a for a, b in zip(out.decode().split("\n"), text.split("\n")) if a != b]
        assert len(changed) == 1, changed

        def edit_and_write():
            edited_document(text, section).to_yaml()

        rows.append((f"load + one edit ({place}) + to_yaml", best_time(edit_and_write, repeats, collect=False)))
        writes.append((place, best_time(doc.to_yaml, repeats, collect=False)))
    print(f"configuration: {megabytes:.2f} MB, {text.count(chr(10))} lines")
    for name, seconds in rows:
        print(f"{name:44s} {seconds * 1000:9.1f} ms   x{seconds / reference:5.2f} of plain loads")
    for place, seconds in writes:
        print(
            f"{'to_yaml after one edit (' + place + ')':44s} {seconds * 1000:9.1f} ms   "
            f"x{seconds / load:5.2f} of round-trip load   {seconds * 1000 / megabytes:7.1f} ms/MB"
        )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, nargs="+", default=[1.0, 20.0])
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    for size in args.size_mb:
        run(size, args.repeats)


if __name__ == "__main__":
    main()
