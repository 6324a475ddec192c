"""Annotated containers (CorvaneAnnotatedDict, CorvaneAnnotatedList) and the
package's annotated scalars: genuine dict/list/str/int/float values whose source
location is read-only and survives copy, deepcopy and pickle."""

import copy
import gc
import json
import pickle
import weakref

import pytest

import corvane
from corvane import (CorvaneAnnotatedDict, CorvaneAnnotatedFloat, CorvaneAnnotatedInt, CorvaneAnnotatedList,
                     CorvaneAnnotatedStr)

STATE = (3, 5, "/srv/app/a.yaml", 4, 1, "!include", "a.yaml", 42, 57)
LOCATION = ["__line__", "__column__", "__file__", "__end_line__", "__end_column__", "__source_tag__",
            "__source_target__", "__offset__", "__end_offset__"]
CONTAINERS = [pytest.param(CorvaneAnnotatedDict, {"a": [1], "b": 2}, id="dict"),
              pytest.param(CorvaneAnnotatedList, [[1], 2], id="list")]


def annotated(cls, items, state=STATE):
    made = cls(items)
    made.__setstate__(state)
    return made


def location(obj):
    return tuple(getattr(obj, name) for name in LOCATION)


@pytest.mark.parametrize("cls, items", CONTAINERS)
def test_fresh_instance_has_empty_annotation(cls, items):
    empty = cls()
    assert empty == type(items)() and isinstance(empty, type(items))
    assert location(empty) == (0, 0, None, 0, 0, None, None, 0, 0)
    assert (empty.is_secret, empty.is_env_var, empty.is_include) == (False, False, False)
    assert cls(items) == items


def test_constructor_arguments_go_to_the_base():
    assert CorvaneAnnotatedDict(a=1) == {"a": 1}
    assert CorvaneAnnotatedDict([("a", 1)], b=2) == {"a": 1, "b": 2}
    assert CorvaneAnnotatedList("ab") == ["a", "b"]


@pytest.mark.parametrize("cls, items", CONTAINERS)
@pytest.mark.parametrize("how", ["copy", "deepcopy", "pickle"])
def test_copies_keep_items_and_annotation(cls, items, how):
    original = annotated(cls, items)
    if how == "copy":
        made = copy.copy(original)
    elif how == "deepcopy":
        made = copy.deepcopy(original)
    else:
        made = pickle.loads(pickle.dumps(original))
    assert type(made) is cls and made is not original
    assert made == items
    assert location(made) == STATE
    first = made["a"] if cls is CorvaneAnnotatedDict else made[0]
    shared = original["a"] if cls is CorvaneAnnotatedDict else original[0]
    assert (first is shared) == (how == "copy")


@pytest.mark.parametrize("cls, items", CONTAINERS)
def test_reduce_shape(cls, items):
    reduced = annotated(cls, items).__reduce__()
    assert len(reduced) == 5
    assert reduced[:3] == (cls, (), STATE)
    if cls is CorvaneAnnotatedDict:
        assert reduced[3] is None and list(reduced[4]) == list(items.items())
    else:
        assert list(reduced[3]) == items and reduced[4] is None


def test_reduce_goes_through_overridden_items():
    class Sub(CorvaneAnnotatedDict):
        def items(self):
            return [("only", 1)]

    sub = Sub(a=1, b=2)
    assert list(sub.__reduce__()[4]) == [("only", 1)]
    assert copy.copy(sub) == {"only": 1} and type(copy.copy(sub)) is Sub


@pytest.mark.parametrize("cls, items", CONTAINERS)
@pytest.mark.parametrize("state, error, message", [
    pytest.param(STATE[:8], TypeError, "expected tuple of length 9, but got tuple of length 8", id="short"),
    pytest.param(list(STATE), TypeError, None, id="list"),
    pytest.param((-1,) + STATE[1:], OverflowError, None, id="negative line"),
    pytest.param((2**32,) + STATE[1:], OverflowError, None, id="line above 32 bits"),
    pytest.param(STATE[:7] + (2**64, 0), OverflowError, None, id="offset above 64 bits"),
    pytest.param(STATE[:2] + (5,) + STATE[3:], TypeError, None, id="int file"),
    pytest.param(("1",) + STATE[1:], TypeError, None, id="str line"),
])
def test_setstate_failures_leave_annotation_intact(cls, items, state, error, message):
    made = annotated(cls, items)
    with pytest.raises(error) as info:
        made.__setstate__(state)
    if message:
        assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'state'"]
    assert location(made) == STATE


def test_setstate_sets_every_field():
    made = CorvaneAnnotatedList()
    assert made.__setstate__((1, 2, None, 3, 4, None, None, 5, 6)) is None
    assert location(made) == (1, 2, None, 3, 4, None, None, 5, 6)
    made.__setstate__((2**32 - 1, 0, "f", 0, 0, "t", "s", 2**64 - 1, 0))
    assert made.__line__ == 2**32 - 1 and made.__offset__ == 2**64 - 1


@pytest.mark.parametrize("tag, secret, env_var, include", [
    ("!secret", True, False, False),
    ("!env_var", False, True, False),
    ("!include", False, False, True),
    ("!include_dir_list", False, False, True),
    ("!include_dir_named", False, False, True),
    ("!include_dir_merge_list", False, False, True),
    ("!include_dir_merge_named", False, False, True),
    ("!include_dir", False, False, False),
    ("!Include", False, False, False),
    ("!mytag", False, False, False),
    (None, False, False, False),
])
def test_provenance_flags(tag, secret, env_var, include):
    state = STATE[:5] + (tag,) + STATE[6:]
    for made in (annotated(CorvaneAnnotatedDict, {}, state), annotated(CorvaneAnnotatedList, [], state),
                 CorvaneAnnotatedStr("v", *state[:5], "plain", *state[5:])):
        assert (made.is_secret, made.is_env_var, made.is_include) == (secret, env_var, include)


@pytest.mark.parametrize("cls, items", CONTAINERS)
def test_attributes_are_read_only(cls, items):
    made = cls()
    for name in LOCATION + ["is_secret", "is_env_var", "is_include"]:
        with pytest.raises(AttributeError):
            setattr(made, name, 5)


@pytest.mark.parametrize("cls, items", CONTAINERS)
def test_python_subclass_instances_are_released(cls, items):
    class Sub(cls):
        pass

    made = annotated(Sub, items)
    assert location(made) == STATE
    made.append(made) if cls is CorvaneAnnotatedList else made.__setitem__("self", made)
    ref = weakref.ref(made)
    del made
    gc.collect()
    assert ref() is None


# ---- annotated scalars ------------------------------------------------------------------

ARGS = (4, 7, "/srv/b.yaml", 4, 9, "double", "!secret", "db_pw", 30, 32)
SCALARS = [pytest.param(CorvaneAnnotatedStr, "pw", str, id="str"),
           pytest.param(CorvaneAnnotatedInt, 8080, int, id="int"),
           pytest.param(CorvaneAnnotatedFloat, 1.5, float, id="float")]
SCALAR_FIELDS = ["__line__", "__column__", "__file__", "__end_line__", "__end_column__", "__style__",
                 "__source_tag__", "__source_target__", "__offset__", "__end_offset__"]


def scalar_location(obj):
    return tuple(getattr(obj, name) for name in SCALAR_FIELDS)


@pytest.mark.parametrize("cls, value, base", SCALARS)
def test_scalar_is_its_value(cls, value, base):
    made = cls(value, *ARGS)
    assert isinstance(made, base) and made == value and hash(made) == hash(value)
    assert repr(made) == repr(value)
    assert scalar_location(made) == ARGS
    assert made.is_secret and not made.is_include
    assert {made: 1}[value] == 1


@pytest.mark.parametrize("cls, value, base", SCALARS)
@pytest.mark.parametrize("how", [copy.copy, copy.deepcopy, lambda v: pickle.loads(pickle.dumps(v))],
                         ids=["copy", "deepcopy", "pickle"])
def test_scalar_copies_keep_annotation(cls, value, base, how):
    made = how(cls(value, *ARGS))
    assert type(made) is cls and made == value
    assert scalar_location(made) == ARGS


@pytest.mark.parametrize("cls, value, base", SCALARS)
def test_scalar_attributes_are_read_only(cls, value, base):
    made = cls(value, *ARGS)
    for name in SCALAR_FIELDS + ["is_secret", "anything"]:
        with pytest.raises(AttributeError):
            setattr(made, name, 1)


def test_scalar_classes_pickle_by_reference_under_the_package():
    for cls in (CorvaneAnnotatedStr, CorvaneAnnotatedInt, CorvaneAnnotatedFloat):
        assert cls.__module__ == "corvane"
    assert b"corvane" in pickle.dumps(CorvaneAnnotatedStr("x", *ARGS))


def test_scalar_arithmetic_gives_plain_values():
    total = CorvaneAnnotatedInt(2, *ARGS) + 3
    assert total == 5 and type(total) is int
    assert type(CorvaneAnnotatedStr("a", *ARGS) + "b") is str


@pytest.mark.parametrize("cls, value", [pytest.param(CorvaneAnnotatedStr, "pw", id="str"),
                                        pytest.param(CorvaneAnnotatedFloat, 1.5, id="float")])
def test_builtin_scalar_classes_hold_the_location_without_a_dict(cls, value):
    made = cls(value, *ARGS)
    assert not hasattr(made, "__dict__")
    # Keywords name the fields as the attributes do; texts must be str or None.
    named = cls(value=value, line=4, column=7, file=None, end_line=4, end_column=9, style="plain",
                source_tag=None, source_target=None, offset=30, end_offset=32)
    assert scalar_location(named) == (4, 7, None, 4, 9, "plain", None, None, 30, 32)
    with pytest.raises(TypeError):
        cls(value, 4, 7, ["not", "text"], 4, 9, "plain", None, None, 30, 32)
    with pytest.raises(OverflowError):
        cls(value, 2**32, 7, None, 4, 9, "plain", None, None, 30, 32)

    class Sub(cls):
        pass

    sub = Sub(value, *ARGS)
    assert scalar_location(sub) == ARGS and type(copy.deepcopy(sub)) is Sub


# Strings a load makes from ASCII text are laid out as the interpreter lays out an exact
# str, with their location after the characters; the others as the constructor makes them.
LOADED = [
    pytest.param("k: ''\n", id="empty"),
    pytest.param("k: a\n", id="one character"),
    pytest.param("abcdefg: abcdefgh\n", id="seven and eight characters"),
    pytest.param("k: '" + "x" * 300 + "'\n", id="long"),
    pytest.param('k: "tab\\there"\n', id="double with an escape"),
    pytest.param("k: |\n  two\n  lines\n", id="literal"),
    pytest.param("k: >\n  folded\n", id="folded"),
    pytest.param("k: [a, {b: c}]\n", id="nested"),
    pytest.param("\u00e9: \u00fc\u20ac\n", id="non-ASCII"),
]


def loaded_strs(text):
    found = []

    def walk(value):
        if isinstance(value, dict):
            for key, item in value.items():
                found.append(key)
                walk(item)
        elif isinstance(value, list):
            for item in value:
                walk(item)
        elif isinstance(value, str):
            found.append(value)

    walk(corvane.loads(text, option=corvane.OPT_ANNOTATED, root_path="conf/a.yaml"))
    return found


@pytest.mark.parametrize("text", LOADED)
def test_loaded_str_behaves_as_a_constructed_one(text):
    strs = loaded_strs(text)
    assert len(strs) >= 2
    for loaded in strs:
        plain = str(loaded)
        made = CorvaneAnnotatedStr(plain, *scalar_location(loaded))
        assert type(loaded) is CorvaneAnnotatedStr and type(plain) is str
        assert loaded.__file__ == "conf/a.yaml" and loaded.__line__ >= 1 and not loaded.is_secret
        assert scalar_location(made) == scalar_location(loaded)
        for value in (loaded, made):
            assert value == plain and hash(value) == hash(plain) and repr(value) == repr(plain)
            assert len(value) == len(plain) and value[1:] == plain[1:] and value.upper() == plain.upper()
            assert value.encode() == plain.encode() and f"{value}" == plain and json.dumps(value) == json.dumps(plain)
            assert {plain: 1}[value] == 1 and {value: 1}[plain] == 1
        for how in (copy.copy, copy.deepcopy, lambda v: pickle.loads(pickle.dumps(v))):
            copied = how(loaded)
            assert type(copied) is CorvaneAnnotatedStr and copied == plain
            assert scalar_location(copied) == scalar_location(loaded)


# A loaded ASCII str leaves out what follows from the rest: the end of a one-line
# scalar whose source span is its length (or two more, for quotes), and the texts of
# one that has only its style. Every form must give back each position as found.
FORMS = [
    pytest.param("k: abc\n", "abc", "plain", (1, 4, 1, 7, 3, 6), id="plain"),
    pytest.param("top: 1\nk: abc\n", "abc", "plain", (2, 4, 2, 7, 10, 13), id="plain on a later line"),
    pytest.param("k: 'abc'\n", "abc", "single", (1, 4, 1, 9, 3, 8), id="single"),
    pytest.param('k: "abc"\n', "abc", "double", (1, 4, 1, 9, 3, 8), id="double"),
    pytest.param("k: ''\n", "", "single", (1, 4, 1, 6, 3, 5), id="empty quoted"),
    pytest.param('k: "a\\tb"\n', "a\tb", "double", (1, 4, 1, 10, 3, 9), id="double with an escape"),
    pytest.param("k: 'it''s'\n", "it's", "single", (1, 4, 1, 11, 3, 10), id="single with a quote"),
    pytest.param("k: a\n  b\n", "a b", "plain", (1, 4, 2, 4, 3, 8), id="plain on two lines"),
    pytest.param('k: "a\n  b"\n', "a b", "double", (1, 4, 2, 5, 3, 10), id="double on two lines"),
    pytest.param("k: |\n  ab\n", "ab\n", "literal", (1, 4, 3, 1, 3, 10), id="literal"),
    pytest.param("k: " + "x" * 300 + "\n", "x" * 300, "plain", (1, 4, 1, 304, 3, 303), id="long"),
    pytest.param("k: [\u00e9, abc]\n", "abc", "plain", (1, 8, 1, 11, 8, 11), id="after non-ASCII text"),
    pytest.param("k: ab\u00e9\n", "ab\u00e9", "plain", (1, 4, 1, 7, 3, 7), id="non-ASCII"),
]


@pytest.mark.parametrize("root_path", [None, "conf/a.yaml"], ids=["style only", "with a file"])
@pytest.mark.parametrize("text, value, style, where", FORMS)
def test_loaded_str_forms_keep_every_position(text, value, style, where, root_path):
    result = corvane.loads(text, option=corvane.OPT_ANNOTATED, root_path=root_path)
    found = result["k"] if isinstance(result["k"], str) else result["k"][-1]
    key = next(k for k in result if k == "k")
    expected = (where[0], where[1], root_path, where[2], where[3], style, None, None, where[4], where[5])
    assert type(found) is CorvaneAnnotatedStr and found == value
    assert scalar_location(found) == expected
    assert scalar_location(key)[1:5] == (1, root_path, key.__line__, 2)
    assert (key.__offset__ + 1, key.__style__) == (key.__end_offset__, "plain")
    for how in (copy.copy, copy.deepcopy, lambda v: pickle.loads(pickle.dumps(v))):
        assert scalar_location(how(found)) == expected


@pytest.mark.parametrize("offsets", [(2**32 - 1, 2**32 - 1), (2**32, 2**32 + 5), (7, 2**64 - 1)],
                         ids=["32 bits", "past 32 bits", "end past 32 bits"])
@pytest.mark.parametrize("cls, items", CONTAINERS)
def test_container_offsets_of_any_width(cls, items, offsets):
    made = annotated(cls, items, STATE[:7] + offsets)
    assert location(made) == STATE[:7] + offsets
    for how in (copy.copy, copy.deepcopy, lambda v: pickle.loads(pickle.dumps(v))):
        assert location(how(made)) == STATE[:7] + offsets
    made.__setstate__(STATE)
    assert location(made) == STATE
    made.__setstate__(STATE[:7] + offsets[::-1])
    assert (made.__offset__, made.__end_offset__) == offsets[::-1]
