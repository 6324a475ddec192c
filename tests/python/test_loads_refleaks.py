"""Reference leaks of loads, loads_all, dumps and to_json, on success and on every
kind of failure. Needs a debug interpreter (sys.gettotalrefcount); see
test_refleaks.py for how to build and run under python3.14d."""

import datetime
import decimal
import sys

import pytest

import _corvane
import corvane
from support import assert_no_leak, attempt, needs_debug_build

pytestmark = needs_debug_build

ROUNDS = 1000


class Custom:
    pass


TEXT = "a: 1\nb: [x, 2.5, null, true, 9999999999999999999999]\n? [k, {m: 1}]\n: !t v\nd: 2001-12-14t21:59:43Z\n"
VALUE = {"a": [1, 2.5, None, True, "x" * 50, 2**80], (1, "k"): {"n": datetime.datetime(2024, 1, 1)},
         "d": decimal.Decimal("0.1"), "t": _corvane.CorvaneTag("!t", [1])}

MERGES = "b: &b {x: 1}\nl: &l [1]\nm: {<<: [*b, 5], '<<': 6, <<: *l, k: *l}\n"
ANNOTATED = corvane.OPT_ANNOTATED | corvane.OPT_ANNOTATE_NUMBERS | corvane.OPT_PYYAML_COMPAT
# No tag, anchor or alias: read straight from the events, strings laid out compactly.
DIRECT = "a: x\nb: ['q', \"\\u00e9\", 2.5, 7]\nc: |\n  lit\nd:\n  <<: {e: 1}\n"
FORMS = "a: x\nb: ['q', \"t\\tu\", '']\nc: p\n  q\nlong: " + "y" * 40 + "\n"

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
    "annotated direct": lambda: corvane.loads(DIRECT, option=ANNOTATED, root_path="conf/a.yaml"),
    "annotated direct parse error": attempt(lambda: corvane.loads(DIRECT + "e: [\n", option=ANNOTATED)),
    # Strings of every compact form, with and without a texts table entry to give back.
    "annotated forms": lambda: [corvane.loads(FORMS, option=corvane.OPT_ANNOTATED, root_path=path)
                                for path in (None, "conf/a.yaml")],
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
    assert_no_leak(OPERATIONS[name], ROUNDS)


LARGE = "".join(f"k{i}: [{i}, x]\n" for i in range(700))  # built while it is read: several hand-overs

LARGE_OPERATIONS = {
    "built while read": lambda: corvane.loads(LARGE),
    "root merge after hand-over": lambda: corvane.loads(LARGE + "<<: {k0: 1}\n"),
    "error after hand-over": attempt(lambda: corvane.loads(LARGE + "bad: [\n")),
}


@pytest.mark.parametrize("name", LARGE_OPERATIONS)
def test_no_reference_leak_large_roots(name):
    assert_no_leak(LARGE_OPERATIONS[name], 100, warm_up=20)
