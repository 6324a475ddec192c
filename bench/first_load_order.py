"""Writes cmake/first_load_order.txt: the module's functions that the first plain loads
of a fresh process run (small inputs of each kind bench_cold.py makes, and JSON text,
each given as bytes and as str).

The linker lays these functions out side by side (see CMakeLists.txt), so a first call
brings in a few pages of code instead of a page here and there across the module;
where every fresh page costs microseconds (a virtual machine takes an exit for each),
that was most of a small first load. Run it after a change that moves the plain
road's code to other functions, with a build of the module and valgrind at hand:

    PYTHONPATH=build:python python3.14 bench/first_load_order.py

Names missing from a later build are skipped by the linker, and functions missing
from the list only land elsewhere: a stale list costs time, never correctness.
"""

import bisect
import json
import os
import random
import re
import subprocess
import sys
import tempfile

import _corvane
import corvane
from bench_cold import make

ORDER_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake", "first_load_order.txt")

# The input as bytes, or as str (what a program that read a text file passes).
CHILD = ("import sys, corvane; data = open(sys.argv[1], 'rb').read(); "
         "corvane.loads(data.decode() if sys.argv[2] == 'str' else data)")


def executed_addresses(module, path, form, out):
    """Instruction addresses of the module run inside the first loads of `path` given as `form`."""
    subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=yes", f"--callgrind-out-file={out}",
                    "--toggle-collect=*trampoline*loads_operation*", sys.executable, "-c", CHILD, path, form],
                   check=True, capture_output=True)
    names, current, last, found = {}, None, 0, []
    module = os.path.realpath(module)
    for line in open(out):
        if line.startswith(("ob=", "cob=")):
            ref = re.match(r"c?ob=\((\d+)\)(?: (.*))?", line.strip())
            if ref and ref.group(2):
                names[ref.group(1)] = ref.group(2)
            if line.startswith("ob="):
                current = names.get(ref.group(1)) if ref else line[3:].strip()
            continue
        cost = re.match(r"(0x[0-9a-f]+|[+-]\d+|\*)\s", line)
        if cost is None:
            continue
        token = cost.group(1)
        last = int(token, 16) if token.startswith("0x") else last + int(token) if token != "*" else last
        if current == module:
            found.append(last)
    return found


def main():
    module = _corvane.__file__
    symbols = []
    listing = subprocess.run(["nm", "-S", "--defined-only", module], check=True, capture_output=True, text=True)
    for line in listing.stdout.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "tTwW":
            symbols.append((int(parts[0], 16), int(parts[1], 16), parts[3]))
    symbols.sort()
    starts = [s[0] for s in symbols]
    order = set()
    with tempfile.TemporaryDirectory() as tmp:
        inputs = [b"a: 1\n"]
        for kind in ("config", "records", "numbers", "text"):
            inputs.append(corvane.dumps(make(kind, 10000, random.Random(7))))
        inputs.append(json.dumps(make("records", 10000, random.Random(7))).encode())
        for i, text in enumerate(inputs):
            path = os.path.join(tmp, f"input-{i}")
            with open(path, "wb") as f:
                f.write(text)
            for form in ("bytes", "str"):
                for address in executed_addresses(module, path, form, os.path.join(tmp, "callgrind.out")):
                    at = bisect.bisect_right(starts, address) - 1
                    if at >= 0 and address < symbols[at][0] + max(symbols[at][1], 1):
                        order.add(symbols[at][2])
    # With -ffunction-sections each function has a section of its own, named after
    # it: .text.hot.<name> for those marked hot, .text.<name> for the others. The
    # whole group is brought in by a first load, so its inner order matters little:
    # sorted by name, the file changes only when the set of functions does.
    with open(ORDER_FILE, "w") as f:
        for name in sorted(order):
            f.write(f".text.hot.{name}\n.text.{name}\n")
    print(f"{len(order)} functions written to {os.path.normpath(ORDER_FILE)}")


if __name__ == "__main__":
    main()
