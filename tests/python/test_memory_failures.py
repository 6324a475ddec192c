"""Allocation failures at every allocation point of each public call: the call
raises MemoryError or behaves as it does with memory to spare, never crashes,
never reports the failure as another error, and leaks no reference on the way.

Each call is swept in a fresh interpreter (a crash there fails the test instead of
ending the run): first with every allocation failing from the N-th on, N = 1, 2, ...
until the call gets through, so a first use (an exception class looked up, a module
imported) meets the failure at each of its points; then with the N-th allocation
alone failing, for every N up to that count. On a debug interpreter each of those
failing calls is repeated and must not leave references behind.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

# Each call is made in the child; an error case names the error it raises. Under
# failing allocations the call must give exactly what it gives with memory to spare
# (the same value, or the same error with the same text and attributes), or raise
# MemoryError.
CASES = {
    "loads": ("corvane.loads('a: {x: 1}\\nb: [1, 2.5, true, null, text]\\n')", None),
    "loads parse error": ("corvane.loads('a: {x: 1}\\nb: [1, 2\\n')", "CorvaneParseError"),
    "loads undecodable bytes": ("corvane.loads(b'a: \\xff\\n')", "CorvaneDecodeError"),
    "loads buffer": ("corvane.loads(memoryview(array.array('B', b'a: [1, x]\\n')))", None),
    "loads annotated": ("corvane.loads('a: {x: 1}\\nb: [1, two]\\n', option=corvane.OPT_ANNOTATED)", None),
    "loads round trip": ("corvane.loads('a: {x: 1}  # c\\nb: [1, two]\\n', option=corvane.OPT_ROUND_TRIP).to_yaml()",
                         None),
    "loads directives": ("corvane.loads('a: !include one.yaml\\nb: !include_dir_named many\\nc: !secret s\\n', "
                         "option=corvane.OPT_INCLUDES | corvane.OPT_SECRETS, include_dir=pathlib.Path(ROOT))",
                         None),
    "loads missing include": ("corvane.loads('a: !include none.yaml\\n', option=corvane.OPT_INCLUDES, "
                              "include_dir=ROOT)", "CorvaneIncludeNotFoundError"),
    "loads_all": ("corvane.loads_all('a: 1\\n---\\n[x, {y: 2}]\\n')", None),
    "dumps": ("corvane.dumps({'a': [1, 2.5, None, 'x'], 'when': datetime.datetime(2020, 1, 2, 3, 4, 5), "
              "'day': datetime.date(2020, 1, 2)})", None),
    "dumps unserializable": ("corvane.dumps({'a': object()})", "CorvaneUnserializableError"),
    "to_json": ("corvane.to_json({'a': [1, 2.5, None], 'when': datetime.datetime(2020, 1, 2, 3, 4, 5)})", None),
    "schema valid": ("corvane.loads('a: 1\\nb: [x]\\n', schema=SCHEMA)", None),
    "schema violation": ("corvane.loads('a: x\\nb: [x]\\n', schema=SCHEMA)", "CorvaneSchemaError"),
    "document edits": ("edit_document()", None),
    "dump_includes_map": ("corvane.dump_includes_map(corvane.loads('a: !include one.yaml\\n', "
                          "option=corvane.OPT_INCLUDES | corvane.OPT_ROUND_TRIP, include_dir=ROOT))", None),
}

CHILD = textwrap.dedent("""
    import array, datetime, gc, json, os, pathlib, sys
    import _testcapi
    import corvane

    ROOT = sys.argv[2]
    SCHEMA = {"type": "object", "properties": {"a": {"type": "integer"}, "b": {"type": "array"}},
              "required": ["a"]}

    def edit_document():
        doc = corvane.loads("a: {x: 1}\\nb: [1, 2]  # c\\n", option=corvane.OPT_ROUND_TRIP)
        doc["a"]["x"] = 2
        doc["b"] = [1, 2, "three"]
        doc.node["a"].comment = "edited"
        return doc.to_yaml()

    call = eval("lambda: " + sys.argv[1])

    def described(error):
        return "raised %s(%r) %r" % (type(error).__name__, str(error), sorted(vars(error).items()))

    # What the call gives with its allocations failing from the one after the
    # `start`-th to the `stop`-th (0: for ever): "memory", or its value or error.
    def outcome(start, stop):
        _testcapi.set_nomemory(start, stop)
        try:
            result = call()
        except BaseException as error:
            _testcapi.remove_mem_hooks()
            if isinstance(error, MemoryError):
                return "memory"
            return described(error)
        _testcapi.remove_mem_hooks()
        return "returned " + repr(result)

    # Cold, with every allocation after the first n failing, n = 0, 1, ...: the
    # first n that lets the call through is its count of allocations (every failure
    # before must be MemoryError). Nothing else runs in this interpreter first, so
    # first uses are among the points.
    points = 0
    last = outcome(0, 0)
    while last == "memory" and points < 100000:
        points += 1
        last = outcome(points, 0)
    # With memory to spare (now warm); the error case's class is checked by the test.
    try:
        reference = "returned " + repr(call())
    except Exception as error:
        reference = described(error)
    faults = [] if last == reference else ["allocations after %d: %s" % (points, last)]

    def sweep():
        # The n-th allocation alone failing.
        for n in range(1, points + 1):
            found = outcome(n - 1, n)
            if found not in ("memory", reference):
                faults.append("allocation %d: %s" % (n, found))

    sweep()
    # Each point's failing call repeated: a reference it leaks on every call shows as
    # at least one per call in every round, while caches the interpreter fills now
    # and then (more of them on a busy machine) stay below that in some round.
    leaks = {}
    if hasattr(sys, "gettotalrefcount") and not faults:
        for n in range(1, points + 1):
            rounds = []
            for _ in range(3):
                gc.collect()
                before = sys.gettotalrefcount()
                for _ in range(100):
                    outcome(n - 1, n)
                gc.collect()
                rounds.append(sys.gettotalrefcount() - before)
            if min(rounds) >= 100:
                leaks[n] = rounds
    print(json.dumps({"reference": reference, "points": points, "faults": faults, "leaks": leaks}))
""")


@pytest.fixture(scope="module")
def include_root(tmp_path_factory):
    root = tmp_path_factory.mktemp("memory")
    (root / "one.yaml").write_text("k: [1, 2]\n")
    (root / "many").mkdir()
    for name in ("a", "b"):
        (root / "many" / f"{name}.yaml").write_text(f"{name}: {{v: 1}}\n")
    (root / "secrets.yaml").write_text("s: hidden\n")
    return root


@pytest.mark.parametrize("case", CASES)
def test_allocation_failures_raise_memory_error(case, include_root):
    call, expected = CASES[case]
    # The extension's own path from this process, so the child loads the same build.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.run([sys.executable, "-c", CHILD, call, str(include_root)],
                           capture_output=True, text=True, env=env, timeout=600)
    assert child.returncode == 0, child.stderr[-3000:]
    report = json.loads(child.stdout.splitlines()[-1])
    assert report["reference"].startswith(f"raised {expected}(" if expected else "returned "), report["reference"]
    assert report["points"] > 0
    assert report["faults"] == []
    assert report["leaks"] == {}
