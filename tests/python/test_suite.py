"""The public YAML test suite end to end through loads_all: every case with a JSON
twin gives the same documents as json reads from it, and every error case raises
CorvaneParseError. The suite is vendored under tests/data; a missing copy fails."""

import json
import math
import pathlib


import corvane

SUITE = pathlib.Path(__file__).resolve().parents[1] / "data" / "yaml-test-suite"

# Case id to the reason it may differ; an entry that starts passing fails the run
# so the list cannot go stale. Empty: every case passes.
KNOWN_DEVIATIONS = {}


def cases():
    assert SUITE.is_dir(), f"YAML test suite not found at {SUITE}"
    return sorted(p.parent for p in SUITE.rglob("in.yaml"))


def case_id(path):
    return str(path.relative_to(SUITE))


def json_documents(text):
    decoder = json.JSONDecoder()
    docs, at = [], 0
    while True:
        while at < len(text) and text[at] in " \t\r\n":
            at += 1
        if at == len(text):
            return docs
        value, at = decoder.raw_decode(text, at)
        docs.append(value)


def as_json(value):
    """What the loaded value means in JSON: string keys, no tuples."""
    if isinstance(value, dict):
        return {json_key(k): as_json(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [as_json(v) for v in value]
    return value


def json_key(key):
    if key is None:
        return "null"
    if isinstance(key, bool):
        return "true" if key else "false"
    if isinstance(key, (int, float)):
        return json.dumps(key)
    return key if isinstance(key, str) else repr(key)


def same(a, b):
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b and isinstance(a, bool) == isinstance(b, bool)


def outcome(case):
    text = (case / "in.yaml").read_bytes()
    if (case / "error").exists():
        try:
            corvane.loads_all(text)
        except corvane.CorvaneParseError:
            return None
        return "loaded although the case is an error case"
    twin = case / "in.json"
    if not twin.exists():
        corvane.loads_all(text)  # must load; nothing to compare against
        return None
    got = [as_json(d) for d in corvane.loads_all(text)]
    want = json_documents(twin.read_text(encoding="utf-8"))
    if not same(got, want):
        return f"{got!r} != {want!r}"
    return None


def test_yaml_test_suite():
    failures, checked = [], 0
    for case in cases():
        checked += 1
        cid = case_id(case)
        problem = outcome(case)
        if problem and cid not in KNOWN_DEVIATIONS:
            failures.append(f"{cid}: {problem}")
        if not problem and cid in KNOWN_DEVIATIONS:
            failures.append(f"{cid}: listed as a deviation but passes")
    assert checked > 300
    assert failures == []
