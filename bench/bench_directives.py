"""Directive loads against a Python loop over the same files, in one run.

Run with `PYTHONPATH=build:python python3.14 bench/bench_directives.py`.
Two cases, each over 10,000 small YAML files generated in a temporary directory:

- flat: `!include_dir_list big` over one directory of 10,000 files, against a
  Python loop of os.scandir plus reading and corvane.loads per file;
- tree: a configuration tree of 10,000 files (directory includes of several
  kinds, nested `!include` chains, subdirectories, and `!secret` lookups in a
  secrets.yaml), against the same Python loop over every file of the tree.

Times are the best of a few repeats; the ratio is corvane's directive load over
the loop, from this one run (below 1 means the directive load is faster).
"""

import argparse
import os
import pathlib
import tempfile

import corvane
from bench_data import best_time

OPT = corvane.OPT_INCLUDES | corvane.OPT_SECRETS | corvane.OPT_INCLUDE_DIR_RECURSIVE


def small_file(i):
    return (f"name: item_{i}\nplatform: template\nid: {i}\nenabled: {'true' if i % 2 else 'false'}\n"
            f"options: [a, b, {i % 7}]\n")


def make_flat(root, count):
    big = root / "big"
    big.mkdir()
    for i in range(count):
        (big / f"f{i:05d}.yaml").write_text(small_file(i))
    return "items: !include_dir_list big\n"


def make_tree(root, count):
    """A home-automation-like layout: packages, automations, scripts, sensors."""
    (root / "secrets.yaml").write_text("".join(f"token_{i}: secret-value-{i}\n" for i in range(50)))
    per = count * 10 // 41  # four kinds, and one nested include per ten packages
    made = 0
    for kind, tag in (("packages", None), ("automations", None), ("scripts", None), ("sensors", None)):
        for i in range(per):
            sub = root / kind / f"group{i % 20:02d}"
            sub.mkdir(parents=True, exist_ok=True)
            if kind == "automations":
                text = f"- alias: a{i}\n  trigger: {{platform: state, entity_id: s.{i}}}\n  action: [x, y]\n"
            elif kind == "packages" and i % 10 == 0 and i + 1 < per:
                # A nested include inside a package, to a file kept outside the listed tree.
                (root / "shared").mkdir(exist_ok=True)
                (root / "shared" / f"p{i}.yaml").write_text(small_file(i))
                text = f"pkg_{i}:\n  shared: !include ../../shared/p{i}.yaml\n  token: !secret token_{i % 50}\n"
                made += 1
            elif kind == "scripts":
                text = f"script_{i}:\n  sequence: [{{service: light.on}}, {{delay: {i % 60}}}]\n"
            else:
                text = f"sensor_{i}:\n  " + small_file(i).replace("\n", "\n  ").rstrip() + "\n"
            (sub / f"{kind[:-1]}_{i:05d}.yaml").write_text(text)
            made += 1
    main = ("homeassistant:\n  name: Home\n  token: !secret token_1\n"
            "packages: !include_dir_merge_named packages\n"
            "automation: !include_dir_merge_list automations\n"
            "script: !include_dir_merge_named scripts\n"
            "sensor: !include_dir_named sensors\n")
    return main


def python_loop(directory):
    out = []
    stack = [directory]
    while stack:
        with os.scandir(stack.pop()) as it:
            for entry in it:
                if entry.is_dir():
                    stack.append(entry.path)
                elif entry.name.endswith(".yaml") and entry.name != "secrets.yaml":
                    with open(entry.path, "rb") as f:
                        out.append(corvane.loads(f.read()))
    return out


def run_case(name, make, count, repeat):
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        main = make(root, count)
        files = sum(1 for p in root.rglob("*.yaml"))
        result = corvane.loads(main, option=OPT, include_dir=root)
        assert result, "the directive load returned nothing"
        directive = best_time(lambda: corvane.loads(main, option=OPT, include_dir=root), repeat, collect=False)
        loop = best_time(lambda: python_loop(str(root)), repeat, collect=False)
        print(f"{name:5} {files:6d} files  directive load {directive * 1000:8.1f} ms   "
              f"python loop {loop * 1000:8.1f} ms   ratio {directive / loop:5.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    run_case("flat", make_flat, args.files, args.repeat)
    run_case("tree", make_tree, args.files, args.repeat)


if __name__ == "__main__":
    main()
