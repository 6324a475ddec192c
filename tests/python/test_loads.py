"""loads and loads_all on the plain road: argument conversion and its order, the
version and rule set chosen by a leading %YAML or the option bits, loads_all
refusing the directive and round-trip options by name, decoder failures as
exceptions with positions, and one document per call (a second one refused before
anything is converted)."""

import ast
import gc
import json
import logging
import math
import os
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import corvane
from support import block_texts, run_with_small_stack
from corvane import (
    CorvaneComplexKeyError,
    CorvaneDuplicateKeyError,
    CorvaneParseError,
)


def notes(error):
    return getattr(error, "__notes__", [])


# ---- arguments ----------------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    pytest.param(lambda **kw: corvane.loads("a: 1", **kw), id="loads"),
    pytest.param(lambda **kw: corvane.loads_all("a: 1", **kw), id="loads_all"),
])
@pytest.mark.parametrize("option, error", [
    pytest.param(-1, OverflowError, id="-1"),
    pytest.param(2**64, OverflowError, id="2**64"),
    pytest.param(1.5, TypeError, id="1.5"),
])
def test_option_refused_with_note(call, option, error):
    with pytest.raises(error) as info:
        call(option=option)
    assert notes(info.value) == ["while processing 'option'"]


def test_option_none_zero_absent_and_true_agree():
    text = "a: yes\nb: [1, 012]\n"
    expected = {"a": "yes", "b": [1, "012"]}
    assert corvane.loads(text) == corvane.loads(text, option=None) == corvane.loads(text, option=0) == expected
    # True is the integer 1: OPT_YAML_1_1.
    assert corvane.loads(text, option=True) == {"a": True, "b": [1, 10]}


def test_argument_order_option_before_paths_before_data_before_tags():
    with pytest.raises(OverflowError):
        corvane.loads(5, option=-1, include_dir=5, tags=[])
    with pytest.raises(TypeError) as info:
        corvane.loads(5, include_dir=5, tags=[])
    assert notes(info.value) == ["while processing 'include_dir'"]
    with pytest.raises(TypeError, match="requires str, bytes"):
        corvane.loads(5, tags=[])
    # The resolver check comes before the tags check.
    with pytest.raises(ValueError, match="schema_resolver requires"):
        corvane.loads("a", schema_resolver=print, tags=[])


TAGS_MESSAGE = "tags must be a dict (or Tags) mapping each tag name to a callable"


class Tags(dict):
    pass


@pytest.mark.parametrize("call", [
    pytest.param(lambda tags: corvane.loads("a", tags=tags), id="loads"),
    pytest.param(lambda tags: corvane.loads("a", tags=tags, option=corvane.OPT_ROUND_TRIP), id="loads round trip"),
    pytest.param(lambda tags: corvane.loads_all("a", tags=tags), id="loads_all"),
])
def test_tags_must_be_a_dict(call):
    with pytest.raises(TypeError) as info:
        call([])
    assert str(info.value) == TAGS_MESSAGE


def test_tags_dict_and_subclass_accepted():
    # A custom tag makes its scalar a string, whatever its text.
    assert corvane.loads("!t 1", tags={}) == "1"
    assert corvane.loads("!t 1", tags=Tags({"!t": lambda v: v + "+"})) == "1+"
    assert corvane.loads_all("!t 1", tags=Tags({"!t": int})) == [1]


@pytest.mark.parametrize("schema, resolver, message", [
    pytest.param("auto", None, 'schema="auto" requires a schema_resolver callable to resolve the in-file reference',
                 id="auto without resolver"),
    pytest.param(None, print, 'schema_resolver requires schema="auto"', id="resolver without schema"),
])
def test_schema_argument_errors(schema, resolver, message):
    with pytest.raises(ValueError) as info:
        corvane.loads("a: 1", schema=schema, schema_resolver=resolver)
    assert str(info.value) == message


def test_schema_auto_resolver_calls():
    calls = []

    def resolver(reference):
        calls.append(reference)
        return None

    assert corvane.loads("a: 1", schema="auto", schema_resolver=resolver) == {"a": 1}
    assert calls == []  # no reference comment: never called
    text = "# yaml-language-server: $schema=./s.json\na: 1\n"
    assert corvane.loads(text, schema="auto", schema_resolver=resolver) == {"a": 1}
    assert calls == ["./s.json"]
    assert corvane.loads("\ufeff" + text, schema="auto", schema_resolver=resolver) == {"a": 1}
    assert calls == ["./s.json"]  # a byte-order mark hides the reference

    def failing(reference):
        raise LookupError(reference)

    with pytest.raises(LookupError):
        corvane.loads(text + "[", schema="auto", schema_resolver=failing)


def test_empty_stream_never_consults_the_schema():
    assert corvane.loads("", schema={"type": "string"}) is None
    assert corvane.loads("# only a comment\n", schema=object()) is None


def test_null_options_conflict_only_on_round_trip():
    both = corvane.OPT_NULL_AS_KEYWORD | corvane.OPT_NULL_AS_TILDE
    assert corvane.loads("a: 1", option=both) == {"a": 1}
    with pytest.raises(ValueError, match="mutually exclusive"):
        corvane.loads("a: 1", option=both | corvane.OPT_ROUND_TRIP)


@pytest.mark.parametrize("option", [corvane.OPT_INCLUDES, corvane.OPT_SECRETS, corvane.OPT_ENV_VAR,
                                    corvane.OPT_ROUND_TRIP], ids=["includes", "secrets", "env var", "round trip"])
def test_loads_all_refuses_other_roads_after_reading_data(option):
    with pytest.raises(ValueError, match=r"^loads_all\(\) does not support OPT_INCLUDES, OPT_SECRETS, OPT_ENV_VAR, "
                                         r"or OPT_ROUND_TRIP; use loads\(\) for include resolution"):
        corvane.loads_all("a", option=option)
    with pytest.raises(TypeError, match="requires str, bytes"):
        corvane.loads_all(5, option=option)


def test_loads_all_ignores_directive_settings():
    ignored = corvane.OPT_INCLUDE_DIR_RECURSIVE | corvane.OPT_SECRET_NOT_FOUND_WARN | corvane.OPT_SORT_KEYS
    assert corvane.loads_all("a: 1", option=ignored) == [{"a": 1}]


# ---- version and rule set -----------------------------------------------------------------

Y11 = corvane.OPT_YAML_1_1
COMPAT = corvane.OPT_PYYAML_COMPAT
UPGRADE = corvane.OPT_UPGRADE_1_1


@pytest.mark.parametrize("prefix, option, expected", [
    # yes, 012, 1_000, y
    pytest.param("", 0, ["yes", "012", "1_000", "y"], id="1.2 default"),
    pytest.param("", Y11, [True, 10, 1000, True], id="OPT_YAML_1_1"),
    pytest.param("", UPGRADE, [True, 10, 1000, True], id="OPT_UPGRADE_1_1 reads 1.1"),
    pytest.param("", COMPAT, [True, 10, 1000, "y"], id="compat: y is a string"),
    pytest.param("%YAML 1.1\n---\n", 0, [True, 10, 1000, True], id="directive 1.1"),
    pytest.param("%YAML 1.2\n---\n", Y11, ["yes", "012", "1_000", "y"], id="directive 1.2 beats option"),
    pytest.param("%YAML 1.2\n---\n", COMPAT, [True, 10, 1000, "y"], id="compat beats directive"),
    pytest.param("%YAML 1.3\n---\n", Y11, ["yes", "012", "1_000", "y"], id="other version is not 1.1"),
])
def test_version_and_rule_set(prefix, option, expected):
    assert corvane.loads(prefix + "[yes, 012, 1_000, y]", option=option) == expected
    assert corvane.loads_all(prefix + "[yes, 012, 1_000, y]", option=option) == [expected]


@pytest.mark.parametrize("text, option, warns", [
    pytest.param("a: yes", Y11 | corvane.OPT_YAML_1_1_WARN, True, id="1.1 warns"),
    pytest.param("%YAML 1.1\n---\na: yes", corvane.OPT_YAML_1_1_WARN, True, id="directive 1.1 warns"),
    pytest.param("%YAML 1.2\n---\na: yes", COMPAT | corvane.OPT_YAML_1_1_WARN, False,
                 id="compat under 1.2 directive is silent"),
    pytest.param("a: yes", corvane.OPT_YAML_1_1_WARN, False, id="1.2 is silent"),
    pytest.param("a: 1\na: 2", corvane.OPT_DUPLICATE_KEYS_WARN, True, id="duplicate warns"),
    pytest.param("a: 1\na: 2", corvane.OPT_DUPLICATE_KEYS_WARN | corvane.OPT_DUPLICATE_KEYS_ERROR, None,
                 id="duplicate error wins"),
])
def test_warnings_go_to_the_logger(caplog, text, option, warns):
    caplog.set_level(logging.WARNING, logger="corvane")
    if warns is None:
        with pytest.raises(CorvaneDuplicateKeyError):
            corvane.loads(text, option=option)
        assert caplog.records == []
        return
    corvane.loads(text, option=option)
    records = [r for r in caplog.records if r.name == "corvane"]
    assert bool(records) == warns
    assert all(r.levelno == logging.WARNING for r in records)


def test_timestamps_by_option():
    text = "[2001-12-14, 2001-12-14 21:59:43.10, 2001-12-14t21:59:43.10-05:00]"
    assert corvane.loads(text) == ["2001-12-14", "2001-12-14 21:59:43.10", "2001-12-14t21:59:43.10-05:00"]
    for option in (corvane.OPT_TIMESTAMPS, COMPAT):
        date, naive, aware = corvane.loads(text, option=option)
        assert type(date).__name__ == "date" and (date.year, date.month, date.day) == (2001, 12, 14)
        assert naive.tzinfo is None and naive.microsecond == 100000
        assert aware.utcoffset().total_seconds() == -5 * 3600
        assert (aware.hour, aware.minute, aware.second) == (21, 59, 43)


# ---- YAML to Python -------------------------------------------------------------------------

def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


@pytest.mark.parametrize("text, option, expected", [
    pytest.param("[.nan, .inf, -.Inf, 1.5, -0.0]", 0, [math.nan, math.inf, -math.inf, 1.5, -0.0], id="floats"),
    pytest.param("[null, ~, true, False, 0x1F, 0o17]", 0, [None, None, True, False, 31, 15], id="core scalars"),
    pytest.param("[9223372036854775807, -9223372036854775808, 9223372036854775808]", 0,
                 [2**63 - 1, -2**63, 2**63], id="64-bit edges"),
    pytest.param("1_000_000_000_000_000_000_000", Y11, 10**21, id="big int with underscores"),
    pytest.param("0x" + "f" * 40, 0, 16**40 - 1, id="big hex"),
    pytest.param("1" + "0" * 4400, 0, 10**4400, id="over the digit limit still a number"),
    pytest.param("a: 1\nb: 2\na: 3", 0, {"a": 3, "b": 2}, id="repeated key keeps the first place"),
    pytest.param("{a: 1, b: 2, a: 3, 1: x, 1.0: y}", 0, {"a": 3, "b": 2, 1: "y"},
                 id="repeated flow key keeps the first place"),
    pytest.param("? [1, [2, 3]]\n: x\n? {a: 1}\n: y\n? []\n: z", 0,
                 {(1, (2, 3)): "x", (("a", 1),): "y", (): "z"}, id="collection keys"),
    pytest.param("{}", 0, {}, id="empty mapping"),
    pytest.param("- !custom [1]\n- !custom {a: 1}", 0, [[1], {"a": 1}], id="tags dropped without callbacks"),
    pytest.param("'multi\n\n  line'", 0, "multi\nline", id="folded quoted"),
    pytest.param("- \u00e9\u4e2d\U0001f600", 0, ["\u00e9\u4e2d\U0001f600"], id="non-ascii"),
])
def test_yaml_to_python(text, option, expected):
    assert same(corvane.loads(text, option=option), expected)


def test_equal_keys_keep_the_first_key_object():
    result = corvane.loads("1: a\ntrue: b\n1.0: c")
    assert result == {1: "c"}
    assert type(next(iter(result))) is int


def test_keys_are_interned_and_shared_across_mappings_and_documents():
    result = corvane.loads("- {name: 1, other: 2}\n- {name: 3}\n- {other: 4}")
    keys = [k for mapping in result for k in mapping]
    assert keys[0] is keys[2] and keys[1] is keys[3]
    docs = corvane.loads_all("name: 1\n---\nname: 2\n")
    assert next(iter(docs[0])) is next(iter(docs[1]))
    # Values are not interned: the same text as a value is a separate object.
    value = corvane.loads("[name, name]")
    assert value[0] == value[1] == "name"


def test_keys_made_by_earlier_calls_come_back_as_their_own_text():
    # Key strings are kept across calls in a table that grows to a bound, past which
    # later keys push earlier ones out: every key must still come back as its own
    # interned text, across the growth, past the bound, beyond ASCII and when long.
    keys = [f"k{i}" for i in range(40000)] + ["ключ", "é" * 3, "x" * 63, "y" * 64, "x" * 100, ""]
    text = "".join(f"'{k}': {i}\n" for i, k in enumerate(keys))
    for _ in range(2):
        result = corvane.loads(text)
        assert list(result) == keys and list(result.values()) == list(range(len(keys)))
        assert all(sys.intern(k) is k for k in result)
    # A key holding a NUL character is its whole text, not the part before the NUL.
    result = corvane.loads('"a\\0b": 1\n"a": 2\n')
    assert list(result) == ["a\x00b", "a"] and all(sys.intern(k) is k for k in result)


def _one_byte_apart(length):
    """A text of `length` distinct characters and every text that differs from it in one place."""
    base = "".join(chr(ord("a") + i % 26) for i in range(length))
    return [base] + [base[:i] + "Z" + base[i + 1:] for i in range(length)]


@pytest.mark.parametrize("length", [1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 31, 32, 33])
def test_short_keys_and_values_are_told_apart_and_copied_whole(length):
    # Short texts are read, compared and copied a few overlapping words at a time:
    # a byte those words missed would let two keys one byte apart pass for one, or
    # leave a stray byte in a value. Keys of neighbouring lengths share the table.
    base = _one_byte_apart(length)[0]
    keys = _one_byte_apart(length) + [base + "x", base[:-1] or "q"]
    text = "".join(f"{k}: {k.upper()}\n" for k in keys)
    for _ in range(2):  # the second load finds the keys the first one kept
        result = corvane.loads(text)
        assert list(result) == keys and all(result[k] == k.upper() for k in keys)
        assert all(sys.intern(k) is k for k in result)


@pytest.mark.parametrize("where", ["start", "middle", "end"])
@pytest.mark.parametrize("length", [4, 5, 8, 11, 16, 17, 24, 32, 33])
def test_short_values_beyond_ascii_keep_their_characters(length, where):
    at = {"start": 0, "middle": (length - 2) // 2, "end": length - 2}[where]
    value = "a" * at + "\u00e9" + "b" * (length - 2 - at)  # two bytes of UTF-8 among ASCII ones
    assert len(value.encode()) == length
    assert corvane.loads(f"k: {value}\nl: [{value}]\n") == {"k": value, "l": [value]}


def test_keys_found_ahead_survive_mappings_that_push_kept_keys_out():
    # Each key is looked up among those earlier calls kept while the value before it
    # is made; a nested mapping of new keys in between may push it out of that table.
    inner = "".join(f"  fresh_{{j}}_{i}: {i}\n" for i in range(400))
    text = "".join(f"outer_{j}: 1\nnext_{j}:\n" + inner.replace("{j}", str(j)) for j in range(120))
    expected = {}
    for j in range(120):
        expected[f"outer_{j}"] = 1
        expected[f"next_{j}"] = {f"fresh_{j}_{i}": i for i in range(400)}
    for _ in range(3):  # no result kept between loads: a key pushed out is released
        assert list(corvane.loads(text).items()) == list(expected.items())


def test_mappings_in_a_list_keep_their_keys_as_keys_change_places():
    # Keys of list items are found a pair ahead while the value before them is made,
    # or at a new item while its dict is made: a key one byte apart, keys that swap
    # places, fewer of them, a key that is no str, a long one, and a list of mappings
    # inside an item must each come back as written, on a first load and a later one.
    text = (
        "- id: 1\n  name: a\n  tags:\n  - 1\n"
        "- id: 2\n  nAme: b\n  tags:\n  - 2\n"
        "- name: c\n  id: 3\n"
        "- id: 4\n"
        f"- 1: one\n  id: 5\n  {'k' * 40}: 6\n"
        "- id: 6\n  name: d\n  tags:\n  - id: 7\n    name: nested\n  - name: 8\n  tail: 9\n"
        "- id: 10\n  name: e\n  tail: 11\n"
    )
    expected = [
        {"id": 1, "name": "a", "tags": [1]},
        {"id": 2, "nAme": "b", "tags": [2]},
        {"name": "c", "id": 3},
        {"id": 4},
        {1: "one", "id": 5, "k" * 40: 6},
        {"id": 6, "name": "d", "tags": [{"id": 7, "name": "nested"}, {"name": 8}], "tail": 9},
        {"id": 10, "name": "e", "tail": 11},
    ]
    for _ in range(2):
        result = corvane.loads(text)
        assert [list(item.items()) for item in result] == [list(item.items()) for item in expected]
        assert all(sys.intern(k) is k for item in result for k in item if isinstance(k, str))


@pytest.mark.parametrize("option", [0, corvane.OPT_INCLUDES], ids=["plain", "directives"])
def test_string_keys_are_one_object_per_text_and_other_keys_keep_their_type(option):
    result = corvane.loads("- {name: 1, true: b, '2': s, 2: i, null: n, &k a: 2}\n- {name: 3, *k : 4}\n",
                           option=option)
    assert result == [{"name": 1, True: "b", "2": "s", 2: "i", None: "n", "a": 2}, {"name": 3, "a": 4}]
    assert next(iter(result[0])) is next(iter(result[1]))


@pytest.mark.parametrize("option", [0, corvane.OPT_PYYAML_COMPAT, corvane.OPT_ANNOTATED],
                         ids=["plain", "compat", "annotated"])
def test_aliases_are_the_object_of_their_anchor(option):
    # Symptom: on the plain road r["a"] is r["b"] was False and the tag handler ran per alias.
    # Cause: the decoder copied the anchored tree for every alias.
    calls = []

    def handler(tag, value):
        calls.append(tag)
        return value

    text = "a: &x !t [1, {k: v}]\nb: *x\nc: &x [2]\nd: *x\ns: &s text\nt: *s\n"
    result = corvane.loads(text, option=option, tag_handler=handler)
    assert _plain(result) == {"a": [1, {"k": "v"}], "b": [1, {"k": "v"}], "c": [2], "d": [2], "s": "text",
                              "t": "text"}
    assert result["a"] is result["b"] and result["c"] is result["d"] and result["s"] is result["t"]
    assert result["a"] is not result["c"]  # the later definition serves the later alias
    assert calls == ["!t"]


def _plain(value):
    """Annotated results compared as the plain values they stand for."""
    if isinstance(value, dict):
        return {_plain(k): _plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_plain(v) for v in value]
    return value.value if hasattr(value, "value") and not isinstance(value, (str, int, float)) else value


def test_alias_chain_converts_each_anchor_once():
    # Symptom: a few hundred bytes of anchors doubling each other took seconds and
    # hundreds of MB. Cause: every alias was expanded into its own copy.
    calls = []
    lines = ["a0: &a0 !t [x]"] + [f"a{i}: &a{i} [*a{i - 1}, *a{i - 1}]" for i in range(1, 16)]
    result = corvane.loads("\n".join(lines), tag_handler=lambda tag, value: calls.append(tag) or value)
    assert calls == ["!t"]
    assert result["a15"][0] is result["a15"][1] is result["a14"]
    # The alias budget still counts what the aliases stand for.
    lines += [f"a{i}: &a{i} [*a{i - 1}, *a{i - 1}]" for i in range(16, 40)]
    with pytest.raises(corvane.CorvaneParseError):
        corvane.loads("\n".join(lines))


def test_merged_values_are_the_anchored_objects():
    result = corvane.loads("base: &b {x: [1, 2], y: 1}\nd: {<<: *b, y: 2}\ne: {<<: [*b]}\n")
    assert result["d"] == {"x": [1, 2], "y": 2} and result["e"] == {"x": [1, 2], "y": 1}
    assert result["d"]["x"] is result["base"]["x"] is result["e"]["x"]


# ---- tags -------------------------------------------------------------------------------------

def test_tag_lookup_order_and_verbatim_tags():
    seen = []

    def handler(tag, value):
        seen.append((tag, value))
        return ("handled", tag, value)

    tags = {"x": lambda v: ("x", v), "!y": lambda v: ("!y", v)}
    text = "[!<x> 1, !x 2, !y 3, !z 4]"
    result = corvane.loads(text, tags=tags, tag_handler=handler)
    assert result[0] == ("x", "1")  # verbatim tag looked up by its content
    assert result[1] == ("handled", "!x", "2")  # shorthand looked up as written
    assert result[2] == ("!y", "3")
    assert result[3] == ("handled", "!z", "4")
    # Found in tags: never passed to the handler.
    assert seen == [("!x", "2"), ("!z", "4")]


def test_tag_handler_gets_verbatim_content_and_collections():
    seen = []
    result = corvane.loads("- !<tag:example.com,2000:x> [1]\n- !m {a: 1}",
                           tag_handler=lambda tag, value: seen.append((tag, value)) or len(seen))
    assert result == [1, 2]
    assert seen == [("tag:example.com,2000:x", [1]), ("!m", {"a": 1})]


def test_passthrough_tag():
    result = corvane.loads("- !custom 5\n- !<tag:x> [1]\n- !handled 1", option=corvane.OPT_PASSTHROUGH_TAG,
                           tags={"!handled": str})
    assert type(result[0]) is corvane.CorvaneTag
    assert result[0].tag == "!custom" and result[0].value == "5"
    assert result[1].tag == "!<tag:x>" and result[1].value == [1]
    assert corvane.loads("!custom 5") == "5"  # no callbacks, no passthrough: the tag is dropped
    assert result[2] == "1"


def test_tag_callbacks_receive_converted_values_and_errors_propagate():
    def boom(value):
        raise KeyError("boom")

    with pytest.raises(KeyError, match="boom"):
        corvane.loads("a: !b 1", tags={"!b": boom})
    with pytest.raises(ZeroDivisionError):
        corvane.loads("a: !b 1", tag_handler=lambda tag, value: 1 / 0)


def test_unhashable_tagged_key():
    with pytest.raises(corvane.CorvaneDecodeError, match="^mapping key is not hashable in Python$"):
        corvane.loads("? !k a\n: 1", tags={"!k": lambda v: [v]})
    with pytest.raises(corvane.CorvaneDecodeError, match="not hashable"):
        corvane.loads("? [!k a]\n: 1", tags={"!k": lambda v: {v: 1}})


# Regression: loads() on a stream of several documents returned the first and silently dropped
# the rest; the plain road converted document 0 of whatever the decoder produced.
def test_a_second_document_is_refused_before_anything_is_converted():
    calls = []
    tags = {"!t": lambda v: calls.append(v) or v}
    with pytest.raises(CorvaneParseError, match=r"loads\(\) reads a single document.*loads_all\(\).* at line 2, column 1"):
        corvane.loads("!t 1\n---\n!t 2\n---\n!t 3\n", tags=tags)
    assert calls == []
    assert corvane.loads_all("!t 1\n---\n!t 2\n", tags=tags) == ["1", "2"]


def test_loads_all_documents():
    assert corvane.loads_all("") == []
    assert corvane.loads_all("a: 1\n---\nb: 2\n") == [{"a": 1}, {"b": 2}]
    assert corvane.loads_all("a: 1\n---\n") == [{"a": 1}, None]
    assert corvane.loads("") is None
    assert corvane.loads("a: 1\n...\n") == {"a": 1}


def test_loads_all_failure_in_a_later_document_discards_earlier_results():
    def second_fails(value):
        if value == "2":
            raise RuntimeError("second")
        return value

    with pytest.raises(RuntimeError, match="second"):
        corvane.loads_all("!t 1\n---\n!t 2\n", tags={"!t": second_fails})


# ---- failures ------------------------------------------------------------------------------

@pytest.mark.parametrize("text, option, cls, line, column", [
    pytest.param("]", 0, CorvaneParseError, 1, 1, id="syntax error at the start"),
    pytest.param("a: 1\n---\nb: 2\n---\n[", 0, CorvaneParseError, 5, 2, id="error in document 3 fails loads"),
    pytest.param("a: 1\nb: 2\na: 3\n", corvane.OPT_DUPLICATE_KEYS_ERROR, CorvaneDuplicateKeyError, 3, 1,
                 id="duplicate key at the later key"),
    pytest.param("? [1]\n: 2\n", corvane.OPT_REJECT_COMPLEX_KEYS, CorvaneComplexKeyError, 1, 1,
                 id="complex key"),
    pytest.param("a: *nope\n", 0, CorvaneParseError, 1, 4, id="unknown alias"),
])
def test_failures_carry_class_and_position(text, option, cls, line, column):
    for call in (corvane.loads, corvane.loads_all):
        with pytest.raises(cls) as info:
            call(text, option=option)
        error = info.value
        assert type(error) is cls
        assert (error.file, error.line, error.column) == (None, line, column)
        assert str(error).endswith(f" at line {line}, column {column}")


def test_anchors_do_not_cross_documents():
    with pytest.raises(CorvaneParseError):
        corvane.loads_all("a: &x 1\n---\nb: *x\n")


# ---- deep input ---------------------------------------------------------------------------

@pytest.mark.parametrize("opener, closer", [("[", "]"), ("{a: ", "}")], ids=["sequences", "mappings"])
def test_deep_nesting_on_a_small_stack(opener, closer):
    depth = 999
    text = opener * (depth - 1) + "!deep x" + closer * (depth - 1)
    handled = []
    result = run_with_small_stack(lambda: corvane.loads(text, tag_handler=lambda t, v: handled.append(t) or v))
    assert handled == ["!deep"]
    for _ in range(depth - 1):
        result = result[0] if isinstance(result, list) else result["a"]
    assert result == "x"
    with pytest.raises(CorvaneParseError):
        run_with_small_stack(lambda: corvane.loads(opener * 1001 + "x" + closer * 1001))


@pytest.mark.parametrize("data", [
    pytest.param("k: é\n", id="str"),
    pytest.param("k: é\n".encode(), id="bytes"),
    pytest.param(bytearray("k: é\n".encode()), id="bytearray"),
    pytest.param(memoryview("k: é\n".encode()), id="memoryview"),
    pytest.param("k: é\n".encode("utf-16"), id="utf-16 with mark"),
    pytest.param("k: é\n".encode("utf-32-be"), id="utf-32 without mark"),
])
def test_every_input_kind_loads(data):
    assert corvane.loads(data) == {"k": "é"}
    assert corvane.loads_all(data) == [{"k": "é"}]


def test_mutable_input_changed_by_a_callback_does_not_disturb_the_load():
    data = bytearray(b"a: !t 1\nb: 2\n")
    result = corvane.loads(data, tags={"!t": lambda v: data.clear() or v})
    assert result == {"a": "1", "b": 2}


def _containers(value):
    if isinstance(value, (list, dict)):
        yield value
        for item in value.values() if isinstance(value, dict) else value:
            yield from _containers(item)


def _tracked_as_needed(value):
    """Lists, and dicts that hold containers, are tracked (a dict of scalars need not be)."""
    return all(gc.is_tracked(c) for c in _containers(value)
               if isinstance(c, list) or any(isinstance(v, (list, dict)) for v in c.values()))


@pytest.mark.parametrize("option", [0, corvane.OPT_ANNOTATED, corvane.OPT_PYYAML_COMPAT | corvane.OPT_INCLUDES],
                         ids=["plain", "annotated", "directives"])
def test_result_containers_are_tracked_by_the_collector(option):
    # Symptom: a crash in a later collection. Cause: containers are built untracked and
    # tracked at the end; a value that a repeated key replaced was freed before that.
    seen = []
    pad = "pad: [" + "{k: [0]}, " * 100 + "]\n"
    result = corvane.loads(pad + "a: [1]\na: [2]\nb: {c: [3]}\nb: {}\nd: &x [4]\ne: *x\nf: !t {g: [5]}\n",
                           option=option,
                           tag_handler=lambda tag, value: seen.append(_tracked_as_needed(value)) or value)
    gc.collect()
    assert result == {"pad": [{"k": [0]}] * 100, "a": [2], "b": {}, "d": [4], "e": [4], "f": {"g": [5]}}
    assert _tracked_as_needed(result)
    assert seen == [True]  # what a callback is handed is tracked before it runs


def _many(n, middle="", tail="", block=False):
    """A root mapping of n entries, large enough that it is built while it is read;
    `block` writes them in the forms the quick reader takes, and the tag keeps the
    others on the full decoder."""
    lines = [f"k{i}:\n- {i}\n- x\n" if block else f"k{i}: [{i}, !!str x]\n" for i in range(n)]
    lines.insert(n // 2, middle)
    return "".join(lines) + tail


def _many_expected(n, **extra):
    out = {f"k{i}": [i, "x"] for i in range(n)}
    out.update(extra)
    return out


@pytest.mark.parametrize("text, kwargs, check", [
    (_many(3000), {}, lambda r: r == _many_expected(3000) and list(r)[:2] == ["k0", "k1"]),
    ("".join(f"- {{v: {i}}}\n" for i in range(3000)), {}, lambda r: r == [{"v": i} for i in range(3000)]),
    # A repeated key keeps its first place and its last value, across batches.
    (_many(3000, tail="k0: last\n"), {}, lambda r: r["k0"] == "last" and next(iter(r)) == "k0" and len(r) == 3000),
    # An anchor in the middle: what follows may refer to it.
    (_many(3000, "a: &a {x: 1}\n", "z: *a\n"), {}, lambda r: r["z"] is r["a"] and r["a"] == {"x": 1}),
    # A merge key of the root at the end: the keys written out still win.
    (_many(3000, tail="<<: {k0: merged, new: 1}\n"), {}, lambda r: r == _many_expected(3000, new=1)),
    (_many(3000, "m: {<<: {x: 1}, y: 2}\n"), {}, lambda r: r["m"] == {"x": 1, "y": 2} and len(r) == 3001),
    (_many(3000, tail="t: !t v\n"), {"tags": {"!t": str.upper}}, lambda r: r["t"] == "V" and len(r) == 3001),
    # The same with root entries handed over by the quick reader before it gives up.
    (_many(6000, block=True), {}, lambda r: r == _many_expected(6000) and list(r)[:2] == ["k0", "k1"]),
    ("".join(f"- v: {i}\n" for i in range(6000)) + "- !!str x\n",
     {}, lambda r: r == [{"v": i} for i in range(6000)] + ["x"]),
    (_many(6000, tail="k0: last\n", block=True), {},
     lambda r: r["k0"] == "last" and next(iter(r)) == "k0" and len(r) == 6000),
    (_many(6000, "a: &a {x: 1}\n", "z: *a\n", block=True), {}, lambda r: r["z"] is r["a"] and r["a"] == {"x": 1}),
    (_many(6000, tail="<<: {k0: merged, new: 1}\n", block=True), {}, lambda r: r == _many_expected(6000, new=1)),
    (_many(6000, tail="t: !t v\n", block=True), {"tags": {"!t": str.upper}},
     lambda r: r["t"] == "V" and len(r) == 6001),
    # A small document goes over in small batches: the same cases, a few kilobytes long.
    (_many(300, tail="k0: last\n", block=True), {},
     lambda r: r["k0"] == "last" and next(iter(r)) == "k0" and len(r) == 300),
    (_many(300, "a: &a {x: 1}\n", "z: *a\n", block=True), {}, lambda r: r["z"] is r["a"] and r["a"] == {"x": 1}),
    (_many(300, tail="<<: {k0: merged, new: 1}\n", block=True), {}, lambda r: r == _many_expected(300, new=1)),
], ids=["mapping", "sequence", "repeated key", "late anchor", "root merge last", "merge inside", "tags",
        "quick mapping", "quick sequence", "quick repeated key", "quick late anchor", "quick root merge last",
        "quick tags", "small quick repeated key", "small quick late anchor", "small quick root merge last"])
def test_large_roots_read_as_small_ones(text, kwargs, check):
    # A large root is built batch by batch while it is decoded; these are the cases
    # where that must not show: order, repeated keys, aliases and merges reaching back.
    result = corvane.loads(text, **kwargs)
    assert check(result)
    assert _tracked_as_needed(result)


_FIRST_LOAD_CHILD = """
import sys, corvane
text = sys.stdin.read()
first = corvane.loads(text)
later = corvane.loads(text)
assert first == later, (first, later)
assert list(first) == list(later)
assert all(a is b for a, b in zip(first, later))  # one interned str per key text
assert "z" not in first or first["z"] is first["a"]
print(repr(first))
"""


@pytest.mark.parametrize("text, expected", [
    (_many(300, block=True), _many_expected(300)),
    (_many(300, tail="k0: last\n", block=True), {**_many_expected(300), "k0": "last"}),
    (_many(300, "a: &a {x: 1}\n", "z: *a\n", block=True), _many_expected(300, a={"x": 1}, z={"x": 1})),
    (_many(300, tail="<<: {k0: merged, new: 1}\n", block=True), _many_expected(300, new=1)),
], ids=["plain", "repeated key", "late anchor", "root merge last"])
def test_first_load_of_a_process_reads_as_later_ones(text, expected):
    # A process's first load hands even a small document over in batches; later ones
    # take it whole. Neither may show in the result, its order or its keys.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", _FIRST_LOAD_CHILD], input=text, env=env, capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stderr
    result = ast.literal_eval(run.stdout)
    assert result == expected


@pytest.mark.parametrize("block", [False, True], ids=["flow entries", "block entries"])
@pytest.mark.parametrize("tail, option, error, at_end", [
    ("bad: [\n", 0, corvane.CorvaneParseError, False),
    ("k0: again\n", corvane.OPT_DUPLICATE_KEYS_ERROR, corvane.CorvaneDuplicateKeyError, True),
    ("--- 2\n", 0, corvane.CorvaneParseError, True),
], ids=["parse error", "duplicate key", "second document"])
def test_large_roots_fail_as_small_ones(tail, option, error, at_end, block):
    n = 6000 if block else 3000  # enough for batches on either road
    with pytest.raises(error) as info:
        corvane.loads(_many(n, tail=tail, block=block), option=option)
    if at_end:
        assert info.value.line == n * (3 if block else 1) + 1


@pytest.mark.parametrize("sections, width", [(3, 40), (12, 500), (300, 500)],
                         ids=["within the room", "across its end", "far past it"])
def test_block_texts_read_alike_with_and_without_room_on_the_stack(sections, width):
    # A load builds its first texts in room on the stack when there is stack to spare,
    # and the rest on the heap; a thread with a small stack has none to spare.
    expected = {f"s{i}": "".join(chr(97 + (i + j) % 26) * width + "\n" for j in range(3)) for i in range(sections)}
    text = "".join(f"{key}: |\n" + "".join(f"  {line}\n" for line in value.splitlines())
                   for key, value in expected.items())
    assert corvane.loads(text) == expected
    assert run_with_small_stack(lambda: corvane.loads(text), 112 * 1024) == expected


def _roads_outcomes(text):
    # Asking for duplicate-key warnings keeps a load on the full decoder; values,
    # errors and their places must not depend on the road.
    def outcome(option):
        try:
            return ("value", corvane.loads(text, option=option))
        except corvane.CorvaneError as e:
            return ("error", type(e), str(e))

    logging.disable(logging.WARNING)
    try:
        full = outcome(corvane.OPT_DUPLICATE_KEYS_WARN)
    finally:
        logging.disable(logging.NOTSET)
    return outcome(0), full


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(block_texts())
def test_quick_and_full_roads_read_block_lines_alike(text):
    quick, full = _roads_outcomes(text)
    assert quick == full


# JSON texts as json.dumps lays them out, some with one piece put in at some place, or
# in place of the byte there: a token out of turn, a comment, a tab, a stray quote or
# escape, a cut.
# Mostly letters, with the bytes a string must escape or the quick reader leaves alone.
_JSON_STRINGS = st.text(alphabet=st.sampled_from(list("abcdefghijklmn opq") + list('"\\/\n\t\x01\x7f\u00e9\u2028\U0001F600')),
                        max_size=20)
_JSON_VALUES = st.recursive(
    st.none() | st.booleans() | st.integers(-10**20, 10**20) | st.floats(allow_nan=False, allow_infinity=False)
    | _JSON_STRINGS,
    lambda inner: st.lists(inner, max_size=4) | st.dictionaries(_JSON_STRINGS, inner, max_size=4),
    max_leaves=12)
_JSON_PIECES = ["", "", "", "", ":", ",", "]", "}", "[", "{", '"', "\\", "#c", " #c\n", "\t", "\r\n", "\n", " ", "x",
                "-", "1e", "CUT"]


@st.composite
def _json_texts(draw):
    value = draw(st.lists(_JSON_VALUES, max_size=4) | st.dictionaries(_JSON_STRINGS, _JSON_VALUES, max_size=4))
    text = json.dumps(value, indent=draw(st.sampled_from([None, 2, 17])), ensure_ascii=draw(st.booleans()),
                      separators=draw(st.sampled_from([(",", ":"), (", ", ": "), None])))
    piece, at, drop = draw(st.sampled_from(_JSON_PIECES)), draw(st.integers(0, len(text))), draw(st.integers(0, 1))
    return text[:at] if piece == "CUT" else text[:at] + piece + text[at + drop:]


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(_json_texts())
def test_quick_and_full_roads_read_json_texts_alike(text):
    quick, full = _roads_outcomes(text)
    assert quick == full
