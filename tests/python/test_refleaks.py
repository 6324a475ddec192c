"""Reference leaks at the module boundary. Needs a debug interpreter, whose
sys.gettotalrefcount counts every live reference; run for example with
  PYTHONPATH=build-dbg:python python3.14d -m pytest tests/python/test_refleaks.py
after building the module against python3.14d into build-dbg."""

import array
import copy
import pickle
import sys

import pytest

import _corvane
import corvane
from support import assert_no_leak, attempt, needs_debug_build

pytestmark = needs_debug_build

ROUNDS = 2000


STATE = (1, 2, "f.yaml", 3, 4, "!include", "t.yaml", 5, 6)
DICT = _corvane.CorvaneAnnotatedDict(a=[1])
DICT.__setstate__(STATE)
LIST = _corvane.CorvaneAnnotatedList([1])
LIST.__setstate__(STATE)

OPERATIONS = {
    "yaml_version str": lambda: _corvane.yaml_version("%YAML 1.1\n"),
    "yaml_version utf-16": lambda: _corvane.yaml_version("%YAML 1.1\n".encode("utf-16")),
    "schema_ref buffer": lambda: _corvane.schema_ref(array.array("B", b"# yaml-language-server: $schema=x")),
    "schema_ref bytearray": lambda: _corvane.schema_ref(bytearray(b"# yaml-language-server: $schema=x")),
    "decode error": attempt(lambda: _corvane.yaml_version(b"\xff")),
    "refused data": attempt(lambda: _corvane.schema_ref(array.array("b", b"x"))),
    "option note": attempt(lambda: _corvane.loads("a", option=-1)),
    "path note": attempt(lambda: _corvane.loads("a", include_dir=5)),
    "both path arguments": attempt(lambda: _corvane.loads("a", include_dir="/x", root_path=b"/y")),
    "unknown keyword": attempt(lambda: _corvane.dumps(1, nope=1)),
    "tag": lambda: repr(_corvane.CorvaneTag("!x", [1]).tag),
    "tag cycle": lambda: (lambda box: box.append(_corvane.CorvaneTag("!x", box)))([]),
    "tag refused": attempt(lambda: _corvane.CorvaneTag(5, 1)),
    "dict pickle": lambda: pickle.loads(pickle.dumps(DICT)),
    "dict deepcopy": lambda: copy.deepcopy(DICT),
    "list pickle": lambda: pickle.loads(pickle.dumps(LIST)),
    "setstate": lambda: DICT.__setstate__(STATE),
    "setstate refused": attempt(lambda: DICT.__setstate__(STATE[:8] + (-1,))),
    "attributes": lambda: (DICT.__file__, DICT.__source_tag__, DICT.is_include, LIST.__offset__),
    "annotated scalar": lambda: pickle.loads(pickle.dumps(corvane.CorvaneAnnotatedStr("v", *STATE[:5], "plain",
                                                                                        *STATE[5:]))),
}


@pytest.mark.parametrize("name", OPERATIONS)
def test_no_reference_leak(name):
    assert_no_leak(OPERATIONS[name], ROUNDS)
