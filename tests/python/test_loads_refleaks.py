"""Reference leaks of loads, loads_all, dumps and to_json, on success and on every
kind of failure. Needs a debug interpreter (sys.gettotalrefcount); see
test_refleaks.py for how to build and run under python3.14d."""

import datetime
import decimal
import gc
import sys

import pytest

import _corvane
import corvane

pytestmark = pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"), reason="needs a debug build of Python")

ROUNDS = 1000


def attempt(call):
    def run():
        try:
            call()
        except Exception:
            pass
    return run


class Custom:
    pass


TEXT = "a: 1\nb: [x, 2.5, null, true, 9999999999999999999999]\n? [k, {m: 1}]\n: !t v\nd: 2001-12-14t21:59:43Z\n"
VALUE = {"a": [1, 2.5, None, True, "x" * 50, 2**80], (1, "k"): {"n": datetime.datetime(2024, 1, 1)},
         "d": decimal.Decimal("0.1"), "t": _corvane.CorvaneTag("!t", [1])}

MERGES = "b: &b {x: 1}\nl: &l [1]\nm: {<<: [*b, 5], '<<': 6, <<: *l, k: *l}\n"
ANNOTATED = corvane.OPT_ANNOTATED | corvane.OPT_ANNOTATE_NUMBERS | corvane.OPT_PYYAML_COMPAT

OPERATIONS = {
    "loads": lambda: corvane.loads(TEXT, option=corvane.OPT_TIMESTAMPS),
    "loads passthrough": lambda: corvane.loads(TEXT, option=corvane.OPT_PASSTHROUGH_TAG),
    "loads tags": lambda: corvane.loads(TEXT, tags={"!t": str}, tag_handler=lambda t, v: v),
    "loads_all": lambda: corvane.loads_all(TEXT + "---\n" + TEXT),
    "parse error": attempt(lambda: corvane.loads("a: [")),
    "duplicate key": attempt(lambda: corvane.loads("a: 1\na: 2", option=corvane.OPT_DUPLICATE_KEYS_ERROR)),
    "unhashable key": attempt(lambda: corvane.loads("? !k a\n: 1", tags={"!k": lambda v: [v]})),
    "callback raises": attempt(lambda: corvane.loads_all("- !k a\n---\n- !k b", tags={"!k": lambda v: 1 / 0})),
    "annotated": lambda: corvane.loads(TEXT + MERGES, option=ANNOTATED, tags={"!t": str}),
    "annotated loads_all": lambda: corvane.loads_all(TEXT + "---\n" + MERGES, option=ANNOTATED, tags={"!t": str}),
    "annotated tag raises": attempt(lambda: corvane.loads(TEXT, option=ANNOTATED, tags={"!t": lambda v: 1 / 0})),
    "annotated duplicate": attempt(lambda: corvane.loads("a: 1\na: 2", option=ANNOTATED
                                                         | corvane.OPT_DUPLICATE_KEYS_ERROR)),
    "nodes to values": lambda: _corvane._node_value(MERGES, key="m"),
    "values to nodes": lambda: _corvane._py_to_node([None, 1, 2**80, 1.5, "a: b", {"k": [True]}]),
    "value to node refused": attempt(lambda: _corvane._py_to_node([1, (2,)])),
    "schema auto": lambda: corvane.loads("# yaml-language-server: $schema=x\na: 1", schema="auto",
                                         schema_resolver=lambda r: None),
    "dumps": lambda: corvane.dumps(VALUE),
    "to_json": lambda: corvane.to_json({"a": VALUE["a"], "n": VALUE[(1, "k")]}),
    "dumps serializers": lambda: corvane.dumps([Custom()], serializers={Custom: lambda c: ("!c", [1])}),
    "dumps default": lambda: corvane.dumps([Custom()], default=lambda c: {"c": 1}),
    "unserializable": attempt(lambda: corvane.dumps([1, Custom()])),
    "too deep": attempt(lambda: corvane.dumps(Custom(), default=lambda c: c)),
    "bad tag": attempt(lambda: corvane.dumps(_corvane.CorvaneTag("x", 1))),
    "json key error": attempt(lambda: corvane.to_json({(1,): 1})),
    "value tree": lambda: _corvane._value_tree(VALUE),
}


@pytest.mark.parametrize("name", OPERATIONS)
def test_no_reference_leak(name):
    operation = OPERATIONS[name]
    # Warm-up fills the interpreter's caches and free lists (decimal's among them).
    for _ in range(500):
        operation()
    # A leak shows in every round; the interpreter's own bookkeeping around
    # detaching and re-attaching may add a little to one round now and then.
    growth = []
    for _ in range(3):
        gc.collect()
        before = sys.gettotalrefcount()
        for _ in range(ROUNDS):
            operation()
        gc.collect()
        growth.append(sys.gettotalrefcount() - before)
    assert min(growth) < ROUNDS // 10, growth
