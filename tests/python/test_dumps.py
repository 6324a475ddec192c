"""dumps and to_json: arguments and option bits, the documented outputs, and the
round trip as a property: whatever dumps writes under a rule set and a layout
option reads back with loads under the same rule set as the value it was given,
and json.loads reads what to_json writes."""

import collections
import dataclasses
import datetime
import json
import math
import os
import typing

import pytest
import yaml
from ruamel.yaml import YAML
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import corvane
from corvane import CorvaneEncodeError
from support import DUMPS_LAYOUTS, run_with_small_stack

O = corvane


# ---- arguments and documented outputs -----------------------------------------------------

@pytest.mark.parametrize("obj, option, expected", [
    pytest.param(None, 0, b"null\n", id="None blank style"),
    pytest.param(None, O.OPT_NULL_AS_KEYWORD, b"null\n", id="None keyword"),
    pytest.param(None, O.OPT_NULL_AS_TILDE, b"~\n", id="None tilde"),
    pytest.param({}, 0, b"{}\n", id="empty dict"),
    pytest.param([], 0, b"[]\n", id="empty list"),
    pytest.param({"a": 1}, 0, b"a: 1\n", id="block mapping"),
    pytest.param({"a": 1}, O.OPT_EXPLICIT_START | O.OPT_EXPLICIT_END, b"---\na: 1\n...\n", id="explicit start end"),
    pytest.param({"b": 1, "a": [None]}, O.OPT_SORT_KEYS | O.OPT_NULL_AS_TILDE, b"a:\n  - ~\nb: 1\n", id="sorted tilde"),
    pytest.param({"a": [1]}, O.OPT_FLOW_STYLE, b"{a: [1]}\n", id="flow"),
])
def test_dumps_outputs(obj, option, expected):
    assert corvane.dumps(obj, option=option) == expected


def test_dumps_root_multiline_string_is_a_literal_block():
    assert corvane.dumps("one\ntwo\n").startswith(b"|")


def test_dumps_null_conflict_and_width():
    with pytest.raises(ValueError, match="^OPT_NULL_AS_KEYWORD and OPT_NULL_AS_TILDE are mutually exclusive$"):
        corvane.dumps({"a": None}, option=O.OPT_NULL_AS_KEYWORD | O.OPT_NULL_AS_TILDE)
    # to_json ignores both null options.
    assert corvane.to_json(None, option=O.OPT_NULL_AS_KEYWORD | O.OPT_NULL_AS_TILDE) == b"null"
    long = {"k": [f"item{i}" for i in range(30)]}
    flow = O.OPT_FLOW_STYLE
    assert corvane.dumps(long, option=flow, width=0) == corvane.dumps(long, option=flow, width=None)
    assert corvane.dumps(long, option=flow).count(b"\n") == 1
    assert corvane.dumps(long, option=flow, width=40).count(b"\n") > 1
    with pytest.raises(OverflowError) as info:
        corvane.dumps(1, width=-1)
    assert info.value.__notes__ == ["while processing 'width'"]


@pytest.mark.parametrize("option, expected", [
    pytest.param(0, b'{"a":[1,null]}', id="compact"),
    pytest.param(O.OPT_INDENT_2, b'{\n  "a": [\n    1,\n    null\n  ]\n}', id="indent 2"),
    pytest.param(O.OPT_INDENT_2 | O.OPT_INDENT_4, b'{\n    "a": [\n        1,\n        null\n    ]\n}', id="indent 4 wins"),
])
def test_to_json_layout(option, expected):
    assert corvane.to_json({"a": [1, float("nan")]}, option=option) == expected


def test_to_json_collection_key_fails():
    with pytest.raises(CorvaneEncodeError):
        corvane.to_json({(1, 2): 3})


def test_to_json_has_no_serializers_but_has_default():
    class Thing:
        pass

    assert corvane.to_json([Thing()], default=lambda t: "thing") == b'["thing"]'
    with pytest.raises(TypeError):
        corvane.to_json(1, serializers={})


def test_string_that_reads_as_a_timestamp_is_quoted():
    text = "2001-12-14t21:59:43z"
    for option in (O.OPT_PYYAML_COMPAT, O.OPT_YAML_1_1):
        out = corvane.dumps(text, option=option)
        assert corvane.loads(out, option=option | O.OPT_TIMESTAMPS) == text


# ---- what other readers read ----------------------------------------------------------------

def pyyaml_reads(text):
    return yaml.load(text, Loader=yaml.CSafeLoader)


def ruamel_reads(text):
    return YAML(typ="safe", pure=True).load(text)


# The readers that share our files: PyYAML for the YAML 1.1 modes, ruamel.yaml for 1.2.
READERS = {
    "1.2": (0, [ruamel_reads]),
    "1.1": (O.OPT_YAML_1_1, [pyyaml_reads]),
    "compat": (O.OPT_PYYAML_COMPAT, [pyyaml_reads]),
}


def assert_every_reader_reads(value, rules, option=0, width=None):
    mode, readers = READERS[rules]
    text = corvane.dumps(value, option=mode | option, width=width)
    assert corvane.loads(text, option=mode) == value, text
    for read in readers:
        assert read(text) == value, text
    return text


@pytest.mark.parametrize("rules", READERS)
@pytest.mark.parametrize("option", [0, O.OPT_SINGLE_QUOTES, O.OPT_FLOW_STYLE], ids=["default", "single", "flow"])
@pytest.mark.parametrize("text", ["\u2028-", "x\x85y", "a\u2029b", "two\nlines\u2028", "\x85", "it's\u2028"],
                         ids=["LS dash", "NEL", "PS", "literal candidate", "NEL alone", "single quote"])
def test_unicode_line_breaks_are_escaped(rules, option, text):
    # Written raw, PyYAML and ruamel broke the scalar at U+0085, U+2028 and U+2029
    # ({'k': [None]} for '\u2028-') or failed: they are line breaks in YAML 1.1.
    out = assert_every_reader_reads({"k": text, text: [text]}, rules, option)
    assert b"\xc2\x85" not in out and b"\xe2\x80\xa8" not in out and b"\xe2\x80\xa9" not in out


@pytest.mark.parametrize("rules", READERS)
@pytest.mark.parametrize("text", [
    "2024-01-15", "10:20:30", "2024-11-32", "2001-12-14 21:59:43.10 -5", "1:30.5", "08901", "09", "0O17", "-0o17",
    "=", "0x_", "0b_", "._", "+_", "+._", "1_e5", "y", "N", "1e5", "+.5",
])
def test_strings_other_readers_take_for_values_are_quoted(rules, text):
    # These were written plain in 1.2 output (and '=' and the crashing number texts
    # everywhere): PyYAML or ruamel read a date, an int, or raised.
    assert_every_reader_reads({"k": text, text: 1}, rules)


LONG = "k" * 1025


@pytest.mark.parametrize("rules", READERS)
@pytest.mark.parametrize("value, option", [
    pytest.param({LONG: 1, "b": 2}, 0, id="root"),
    pytest.param({"m": {"a": 1, LONG: [1]}}, 0, id="nested"),
    pytest.param([{LONG: None, "b": 2}], 0, id="sequence item"),
    pytest.param({"a": 1, LONG: 2}, O.OPT_FLOW_STYLE, id="flow"),
    pytest.param({"é" * 600: 1}, 0, id="wide characters under the limit"),
])
def test_long_keys_are_explicit(rules, value, option):
    # Keys past 1024 characters were written inline, which YAML readers refuse.
    text = assert_every_reader_reads(value, rules, option)
    assert (b"? " in text) is (LONG in str(value))


@pytest.mark.parametrize("rules", READERS)
def test_width_never_folds_a_flow_key(rules):
    # With OPT_FLOW_STYLE and a width, flow-mapping keys were folded over lines.
    value = {"alpha beta gamma delta": {"epsilon zeta eta": [1, 2, 3, 4, 5, 6]}, "k": "theta iota kappa lambda"}
    text = assert_every_reader_reads(value, rules, O.OPT_FLOW_STYLE, width=8)
    assert text.startswith(b"{alpha beta gamma delta: {epsilon zeta eta: [1,")


AWARE = datetime.datetime(2024, 1, 2, 3, 4, 5, 120000, tzinfo=datetime.timezone(datetime.timedelta(hours=-5, minutes=-30)))


@pytest.mark.parametrize("rules", ["1.1", "compat"])
def test_dates_are_plain_timestamps_in_the_1_1_modes(rules):
    # They were quoted strings, so every YAML 1.1 reader read a str back.
    value = {"d": datetime.date(2024, 1, 2), "naive": datetime.datetime(2024, 1, 2, 3, 4, 5), "aware": AWARE,
             datetime.date(1, 1, 1): [datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)]}
    mode, readers = READERS[rules]
    text = corvane.dumps(value, option=mode)
    assert text == (b"d: 2024-01-02\nnaive: 2024-01-02T03:04:05\naware: 2024-01-02T03:04:05.120000-05:30\n"
                    b"0001-01-01:\n  - 9999-12-31T23:59:59.999999\n")
    assert corvane.loads(text, option=mode | O.OPT_TIMESTAMPS) == value
    for read in readers:
        assert read(text) == value
    # YAML 1.2 has no timestamps: there they stay quoted text.
    assert corvane.dumps({"d": datetime.date(2024, 1, 2)}) == b'd: "2024-01-02"\n'


def zone(**offset):
    return datetime.timezone(datetime.timedelta(**offset))


@pytest.mark.parametrize("rules", READERS)
@pytest.mark.parametrize("value", [
    pytest.param(datetime.datetime(1900, 1, 1, 12, 0, tzinfo=zone(minutes=19, seconds=32)), id="local mean time"),
    pytest.param(datetime.datetime(1880, 6, 30, 23, 59, 59, 999999, tzinfo=zone(hours=-4, seconds=-56)),
                 id="west, across midnight"),
    pytest.param(datetime.datetime(2000, 3, 1, 0, 0, 0, 5, tzinfo=zone(seconds=1, microseconds=7)),
                 id="offset with microseconds, across a month"),
])
def test_offset_with_seconds_reads_back_as_the_same_instant(rules, value):
    # "+00:19:32" is no timestamp offset: the 1.1 modes wrote a text that read back
    # as a string. The same instant in UTC reads back as a timestamp.
    mode, readers = READERS[rules]
    text = corvane.dumps({"t": value}, option=mode)
    if rules == "1.2":
        assert corvane.loads(text) == {"t": value.isoformat()}
        return
    assert b"+00:00" in text, text
    for read in (lambda t: corvane.loads(t, option=mode | O.OPT_TIMESTAMPS), *readers):
        back = read(text)["t"]
        assert back == value and back.utcoffset() == datetime.timedelta(0), text


def test_offset_with_seconds_outside_the_years_of_a_timestamp_is_refused():
    early = datetime.datetime(1, 1, 1, 0, 0, tzinfo=zone(seconds=1))
    for option in (O.OPT_YAML_1_1, O.OPT_PYYAML_COMPAT):
        with pytest.raises(CorvaneEncodeError, match="UTC offset has seconds"):
            corvane.dumps(early, option=option)
    assert corvane.loads(corvane.dumps(early)) == early.isoformat()


@pytest.mark.parametrize("digits", [4301, 100_000], ids=["just over the interpreter's limit", "100,000"])
@pytest.mark.parametrize("sign", ["", "-"], ids=["positive", "negative"])
def test_ints_past_the_interpreter_digit_limit_are_written(digits, sign):
    # dumps went through str(), which refuses more than 4300 digits; loads reads them.
    text = sign + ("9" + "31415926" * (digits // 8 + 1))[:digits]
    number = corvane.loads(text.encode())
    assert corvane.dumps(number) == text.encode() + b"\n"
    assert corvane.dumps([number], option=O.OPT_PYYAML_COMPAT) == b"- " + text.encode() + b"\n"
    assert corvane.to_json({"n": number}) == b'{"n":' + text.encode() + b"}"
    assert corvane.loads(corvane.dumps({"n": number})) == {"n": number}


def test_ordered_dict_is_written_in_iteration_order():
    # After move_to_end the storage order was written, not the iteration order.
    value = collections.OrderedDict([("a", 1), ("b", 2), ("c", 3)])
    value.move_to_end("a")
    value.move_to_end("c", last=False)
    assert corvane.dumps(value) == b"c: 3\nb: 2\na: 1\n"
    assert corvane.to_json({"x": value}) == b'{"x":{"c":3,"b":2,"a":1}}'


def test_dataclass_pseudo_fields_are_not_written():
    # ClassVar and InitVar entries were written, and an InitVar without a default
    # raised AttributeError.
    @dataclasses.dataclass
    class Job:
        name: str
        retries: dataclasses.InitVar[int]
        limit: typing.ClassVar[int] = 5
        done: bool = False

    assert corvane.dumps(Job("build", 3)) == b"name: build\ndone: false\n"
    assert corvane.to_json([Job("x", 1)]) == b'[{"name":"x","done":false}]'


# ---- round trip property --------------------------------------------------------------------

RESERVED = ["null", "Null", "NULL", "~", "true", "True", "TRUE", "false", "False", "FALSE", "yes", "Yes", "YES",
            "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF", "y", "Y", "n", "N", ".inf", ".Inf", "-.INF",
            ".nan", ".NaN", "NAN", "<<", "=", ""]
NUMBERS = ["0", "-0", "+1", "012", "0o17", "0x1F", "0b101", "1_000", "+_1", "1e5", "1E+5", "1.5e-3", ".5", "5.",
           "1:30", "190:20:30.15", "-1:30", "0.", "1__0", "9223372036854775808", "0x" + "f" * 20, "1.0e+400"]
SHAPES = ["2001-12-14", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10", "2001-12-14T21:59:43Z",
          "2001-12-14t21:59:43z", "2001-1-1 1:02:03", " lead", "trail ", "\tlead", "trail\t", "a: b", "a #b", "#c",
          "-x", "- x", "-", "---", "...", "--- x", "... x", "[", "]", "{", "}", ",", "a,b", "?", "? x", ":", "x:",
          "&a", "*a", "!t", "|", ">", "'", '"', "%YAML", "@", "`", "\x00", "\x07", "\x1b", "\x7f", "\x85", "\u2028",
          "\u2029", "\ufeff", "\ufeffx", "a\nb", "a\n\nb\n", "\n", "\n\n", "a\n", "a\n\n", " a\nb", "a\r\nb", "\r",
          "tab\tin", "x" * 200, "word " * 40, "é中\U0001f600"]
HOSTILE = RESERVED + NUMBERS + SHAPES

scalar_strings = st.one_of(st.sampled_from(HOSTILE), st.text(max_size=30).filter(
    lambda s: not any("\ud800" <= c <= "\udfff" for c in s)))
ints = st.one_of(st.integers(min_value=-2**63, max_value=2**63 - 1), st.sampled_from([2**63, -2**63 - 1, 10**30, -1]))
floats = st.one_of(st.floats(allow_nan=True, allow_infinity=True),
                   st.sampled_from([0.0, -0.0, 5e-324, 2.2250738585072014e-308, 1e16, 1e-5, 0.1, 1.5]))
scalars = st.one_of(st.none(), st.booleans(), ints, floats, scalar_strings)
key_scalars = st.one_of(st.none(), st.booleans(), ints, st.floats(allow_nan=False), scalar_strings)
keys = st.one_of(key_scalars, st.tuples(key_scalars, key_scalars))
values = st.recursive(scalars, lambda inner: st.one_of(st.lists(inner, max_size=4),
                                                         st.dictionaries(keys, inner, max_size=4)), max_leaves=20)

RULES = {
    "1.2": (0, 0),
    "1.1": (O.OPT_YAML_1_1, O.OPT_YAML_1_1),
    "compat+timestamps": (O.OPT_PYYAML_COMPAT, O.OPT_PYYAML_COMPAT | O.OPT_TIMESTAMPS),
}
LAYOUTS = {
    **DUMPS_LAYOUTS,
    "flow width 20": (O.OPT_FLOW_STYLE, 20),
}


def same(a, b):
    """Equality where NaN equals NaN and -0.0 differs from 0.0, types included."""
    if isinstance(a, float):
        if not isinstance(b, float):
            return False
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


@pytest.mark.parametrize("rules", RULES)
@pytest.mark.parametrize("layout", LAYOUTS)
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(value=values)
def test_dumps_reads_back(rules, layout, value):
    dump_option, load_option = RULES[rules]
    layout_option, width = LAYOUTS[layout]
    text = corvane.dumps(value, option=dump_option | layout_option, width=width)
    assert same(corvane.loads(text, option=load_option), value), text
    # Plain data is written straight from the objects, anything else through the
    # value tree (a list subclass takes that road): both follow one set of layout
    # rules, so the same data must come out byte for byte the same.
    option = dump_option | layout_option
    assert corvane.dumps([value], option=option, width=width) == corvane.dumps(
        _ListSubclass([value]), option=option, width=width)


def _nested(value, depth):
    for _ in range(depth):
        value = {"k": [value]}
    return value


class _ListSubclass(list):
    pass


class _DictSubclass(dict):
    pass


_LONG_KEYS = {f"{i:06}" + "k" * 1100: [i, "x"] for i in range(200)}
_BLOCKS = {f"key{i}": "line one\n" + "word " * (i % 50) + "\nlast\n" for i in range(5000)}


@pytest.mark.parametrize("value, option, width", [
    pytest.param(_LONG_KEYS, 0, None, id="explicit keys"),
    pytest.param({f"k{i}": [{"a": i}, None, 1.5] for i in range(20000)}, 0, None, id="block lines"),
    pytest.param(_BLOCKS, 0, None, id="literal blocks"),
    pytest.param(_nested(["x" * 100] * 300, 40), O.OPT_INDENT_4, None, id="deep indentation"),
    pytest.param({f"k{i}": ["a b c"] * 10 for i in range(5000)}, O.OPT_FLOW_STYLE, None, id="one long flow line"),
    pytest.param({f"k{i}": ["a b c"] * 10 for i in range(5000)}, O.OPT_FLOW_STYLE, 40, id="wrapped flow lines"),
    pytest.param(_LONG_KEYS, O.OPT_FLOW_STYLE, 30, id="explicit keys in flow"),
])
def test_dumps_roads_agree_on_large_documents(value, option, width):
    # The plain road sets finished lines aside as it goes; keys, block scalars and
    # flow lines that straddle those points must come out as the tree road (which a
    # dict subclass takes) writes them.
    text = corvane.dumps(value, option=option, width=width)
    assert text == corvane.dumps(_DictSubclass(value), option=option, width=width)
    assert corvane.loads(text) == value


@pytest.mark.parametrize("make, expected", [
    pytest.param(lambda: [1, "a", {"b": [_Opaque()]}], [1, "a", {"b": ["x"]}], id="object deep in plain data"),
    pytest.param(lambda: {"k": list(range(1000)), "z": _Opaque()}, {"k": list(range(1000)), "z": "x"},
                 id="object after a long prefix"),
    pytest.param(lambda: [2**64, _Opaque()], [2**64, "x"], id="big int first"),
    pytest.param(lambda: {"k": "line\n" * 200_000, "z": _Opaque()}, {"k": "line\n" * 200_000, "z": "x"},
                 id="object after a megabyte of text"),
])
def test_dumps_leaving_the_plain_road_calls_back_once(make, expected):
    # The plain road gives up at the first object it does not write, before any
    # callback has run; the general road then writes the whole document once.
    calls = []

    def default(o):
        calls.append(o)
        return "x"

    text = corvane.dumps(make(), default=default)
    assert corvane.loads(text) == expected and len(calls) == 1


def _self_containing():
    loop = [1]
    loop.append(loop)
    return {"a": loop}


@pytest.mark.parametrize("make, message", [
    pytest.param(lambda: {"a": ["ok", "bad \ud800"]}, "unpaired surrogates", id="surrogate value"),
    pytest.param(lambda: {"ok": 1, "\udfff": 2}, "unpaired surrogates", id="surrogate key"),
    pytest.param(lambda: _nested(1, 1000), "too deeply nested", id="too deep"),
    pytest.param(_self_containing, "too deeply nested", id="contains itself"),
])
def test_dumps_refusals_of_plain_data(make, message):
    with pytest.raises(CorvaneEncodeError, match=message):
        corvane.dumps(make())


def json_meaning(value):
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, list):
        return [json_meaning(v) for v in value]
    if isinstance(value, dict):
        return {k: json_meaning(v) for k, v in value.items()}
    return value


json_values = st.recursive(scalars, lambda inner: st.one_of(st.lists(inner, max_size=4),
                                                              st.dictionaries(scalar_strings, inner, max_size=4)),
                           max_leaves=20)


@pytest.mark.parametrize("option", [0, O.OPT_INDENT_2, O.OPT_INDENT_4 | O.OPT_SORT_KEYS], ids=["compact", "2", "4 sorted"])
@settings(max_examples=150, deadline=None)
@given(value=json_values)
def test_to_json_reads_back(option, value):
    assert same(json.loads(corvane.to_json(value, option=option)), json_meaning(value))


@pytest.mark.parametrize("value", [
    pytest.param("\x01" * 100_000, id="escapes past the room set aside"),
    pytest.param(["a" * 70_000, {"k": "\u2028" * 5_000}], id="long runs and multi-byte escapes"),
    pytest.param([2.2250738585072014e-308] * 10_000, id="longest floats"),
    pytest.param([10**30, -2**63] * 1_000, id="big ints"),
])
def test_to_json_text_that_outgrows_its_first_room(value):
    # Compact output is written into a result sized in advance; text that needs more
    # room than that must come out whole.
    text = corvane.to_json(value)
    assert json.loads(text) == value and text == json.dumps(value, ensure_ascii=False,
                                                            separators=(",", ":")).encode().replace(
        "\u2028".encode(), b"\\u2028")


def _json_of_size(size):
    value = ["ab\"c" * 10, list(range(7)), "x" * (size - 73)]
    return value, json.dumps(value, separators=(",", ":")).encode()


def _yaml_of_size(size):
    return ["ab", "x" * (size - 8)], b"- ab\n- " + b"x" * (size - 8) + b"\n"


@pytest.mark.parametrize("write, make", [(corvane.to_json, _json_of_size), (corvane.dumps, _yaml_of_size)],
                         ids=["to_json", "dumps"])
@pytest.mark.parametrize("size", [4095, 4096, 4097, 8193, 2**17 - 1, 2**17 + 1, 3 * 2**17, 4 * 2**20 - 1,
                                  4 * 2**20 + 1, 9 * 2**20])
def test_sizes_where_the_result_changes_storage(write, make, size):
    # The text starts on the stack and moves into the result as it grows: every
    # byte must arrive once, in order, at each of these edges. A large result
    # keeps the room past its text: it must still be a bytes object of exactly
    # that text, whose copies, hash and concatenations see nothing of the room.
    value, want = make(size)
    text = write(value)
    assert len(text) == size and text == want and hash(text) == hash(want)
    assert (text + b"!")[-2:] == want[-1:] + b"!" and bytes(bytearray(text)) == want


@pytest.mark.parametrize("value", [
    pytest.param("\x01" * 100_000, id="escapes past the room set aside"),
    pytest.param(_nested("a\n" * 20_000, 60), id="indented block lines"),
    pytest.param(_nested([1] * 5_000, 100), id="deeply indented items"),
])
def test_dumps_text_that_outgrows_its_first_room(value):
    # The text is written into a result sized from the conversion's count; what
    # needs more room than that must still come out whole.
    text = corvane.dumps(value)
    assert text.endswith(b"\n") and corvane.loads(text) == value


def _long_run(count):
    # Plain items of every width, with a long name and a long text now and then.
    items = [[7, -1234567890, 0.1, -925.009, 2.2250738585072014e-308, None, True, "ab", "x" * 40][i % 9]
             for i in range(count)]
    items[count // 3] = "y" * 5_000
    return items


def _long_record_run(count):
    record = {"id": 123456789, "score": 81.61, "name": "alpha beta", "tags": None, "k" * 300: False}
    return {f"member_{i}": record[key] for i, key in zip(range(count), __import__("itertools").cycle(record))}


@pytest.mark.parametrize("value", [
    pytest.param(_long_run(600), id="list past the first stretch"),
    pytest.param(_long_run(400_000), id="list past the direct limit"),
    pytest.param(_long_record_run(300), id="dict past the first stretch"),
    pytest.param(_long_record_run(300_000), id="dict past the direct limit"),
    pytest.param([_long_record_run(20)] * 2_000, id="many dicts in a list"),
])
def test_to_json_long_runs_of_plain_items(value):
    # A container's plain items are written one after another into room set
    # aside for the run and counted when it ends or the room runs short: the
    # text must come out whole across every change of storage on the way.
    assert corvane.to_json(value) == json.dumps(value, separators=(",", ":")).encode()


@pytest.mark.parametrize("stop", ["", "\"", "\\", "\n", "\x1f", "\u2028", "\xe9", "\U0001f600"],
                         ids=["none", "quote", "backslash", "newline", "control", "line separator", "latin", "emoji"])
def test_to_json_short_strings_of_every_length(stop):
    # Short names and values are read in blocks of the same size whatever their
    # length: a stop must be found at every place in them and nothing past them
    # may count, for str values and member names alike.
    texts = ["".join(chr(97 + i % 26) for i in range(n)) for n in range(34)]
    texts += [t[:at] + stop + t[at:] for t in texts for at in range(len(t) + 1)]
    value = [texts, {t: t for t in texts}]
    want = json.dumps(value, ensure_ascii=False, separators=(",", ":")).replace("\u2028", "\\u2028")
    assert corvane.to_json(value) == want.encode()


def _dict_with_holes(count, middle=None):
    value = {f"key {i}": [i, {"inner": i}][i % 2] for i in range(count)}
    for i in range(0, count, 3):
        del value[f"key {i}"]
    if middle is not None:
        value[f"key {count // 3 + 1}"] = middle
    return value


def _instance_dict():
    thing = type("Thing", (), {})()
    thing.name, thing.size = "x", 2
    return thing.__dict__


def _str_keys_left_after_another():
    value = {1: "one", "a": 1, "b": [2]}
    del value[1]
    return value


class _Unknown:
    pass


@pytest.mark.parametrize("make", [
    pytest.param(lambda: _dict_with_holes(7), id="holes, small table"),
    pytest.param(lambda: _dict_with_holes(400), id="holes, two-byte index"),
    pytest.param(lambda: _dict_with_holes(70_000), id="holes, four-byte index"),
    pytest.param(lambda: _dict_with_holes(400, _Unknown()), id="holes, callback midway"),
    pytest.param(lambda: {"a": _instance_dict(), "b": _instance_dict()}, id="values held apart"),
    pytest.param(_str_keys_left_after_another, id="table of another kind"),
])
def test_to_json_dicts_of_every_table(make):
    # A dict of str keys is read straight from its table, any other pair by pair:
    # the pairs deleted from it, a callback that takes over the rest, values held
    # apart from the keys and a table kept for other keys must all come out as
    # json writes them.
    value = make()
    want = json.dumps(value, default=lambda o: "x", separators=(",", ":")).encode()
    assert corvane.to_json(value, default=lambda o: "x") == want


class _Colour(__import__("enum").Enum):
    RED = "red"


@__import__("dataclasses").dataclass
class _Point:
    x: int
    y: list


_MIXED = {
    "plain": [None, True, False, 0, -2**63, 2**63 - 1, 1.5, float("inf"), "text \u2028 \"q\""],
    "big": [2**64, -2**100],
    "other types": [__import__("datetime").date(2024, 1, 2), _Colour.RED, _Point(1, [2, {"z": 3}]), (4, 5),
                    b"raw", __import__("collections").OrderedDict(b=1, a=2)],
    "keys": {1: "int", 2.5: "float", None: "none", True: "bool"},
    "nested": [[[{"deep": [{}]}]], {"": []}],
}


@pytest.mark.parametrize("value", [pytest.param(_MIXED, id="mixed"), pytest.param([_MIXED] * 3, id="repeated"),
                                   pytest.param(_Point(7, [_MIXED]), id="dataclass root")])
def test_to_json_compact_and_laid_out_agree(value):
    # Compact output is written straight from the objects, laid-out output through
    # the value tree: every type must mean the same on both roads.
    compact = corvane.to_json(value, default=repr)
    assert json.loads(compact) == json.loads(corvane.to_json(value, default=repr, option=corvane.OPT_INDENT_2))
    assert b"\n" not in compact


@pytest.mark.parametrize("value", [pytest.param(["ok", "\ud800"], id="surrogate value"),
                                   pytest.param({"ok": 1, "\udfff": 2}, id="surrogate key"),
                                   pytest.param({"a": [(1, 2)], (1, 2): 3}, id="collection key")])
def test_to_json_refusals_are_the_same_on_both_roads(value):
    messages = []
    for option in (0, corvane.OPT_INDENT_2):
        with pytest.raises(CorvaneEncodeError) as info:
            corvane.to_json(value, option=option)
        messages.append(str(info.value))
    assert messages[0] == messages[1]


def test_to_json_nesting_limit_and_mutating_default():
    deep = []
    for _ in range(2000):
        deep = [deep]
    with pytest.raises(CorvaneEncodeError, match="too deeply nested"):
        corvane.to_json(deep)
    # A default that empties the list being written changes nothing already read.
    holder = [object(), 1, "two"]
    assert json.loads(corvane.to_json(holder, default=lambda o: holder.clear() or "x")) == ["x", 1, "two"]


@pytest.mark.parametrize("write, read", [
    pytest.param(corvane.to_json, json.loads, id="to_json"),
    pytest.param(lambda v, **kw: corvane.to_json(v, option=corvane.OPT_INDENT_2, **kw), json.loads, id="to_json indented"),
    pytest.param(corvane.dumps, corvane.loads, id="dumps"),
])
def test_callback_that_frees_what_is_being_written(write, read):
    # Containers read before the callback ran stay as they were when opened, even
    # when the callback drops the last reference to them.
    root = [{"x": 1, "inner": [1, "a", _Opaque(), "after"], "more": {"k": [5, 6]}}, "tail", {"z": None}]

    def default(o):
        root.clear()
        return "gone"

    assert read(write(root, default=default)) == [
        {"x": 1, "inner": [1, "a", "gone", "after"], "more": {"k": [5, 6]}}, "tail", {"z": None}]

    grows = {"a": 1, "b": _Opaque(), "c": 3}

    def add(o):
        grows["d"] = 4
        return "x"

    assert read(write(grows, default=add)) == {"a": 1, "b": "x", "c": 3}


@pytest.mark.parametrize("make, expected", [
    (lambda: {"a": _Opaque(), 1: "b"}, {"a": "x", "1": "b"}),
    (lambda: {"outer": {"a": _Opaque(), "c": 2}, 2: "y"}, {"outer": {"a": "x", "c": 2}, "2": "y"}),
    (lambda: [1, {"a": [_Opaque()], (1, 2): 3}], None),
])
def test_to_json_dict_with_other_keys_calls_back_once(make, expected):
    # A dict with any key other than a str is converted whole by the general rules,
    # so a callback for one of its values runs once however far the writing got.
    calls = []

    def default(o):
        calls.append(o)
        return "x"

    if expected is None:
        with pytest.raises(CorvaneEncodeError):
            corvane.to_json(make(), default=default)
    else:
        assert json.loads(corvane.to_json(make(), default=default)) == expected
    assert len(calls) == 1


_WIDE = {f"k{i}": ["v" * 40, i, 1.5] for i in range(5000)}
# Compact text of a few megabytes, grown in the result over many steps.
_HUGE = {f"k{i}": ["v" * 40, i, 1.5] for i in range(90_000)}


@pytest.mark.parametrize("make, refused", [
    pytest.param(lambda: {**_WIDE, 7: "late int key"}, False, id="root"),
    pytest.param(lambda: ["before", {**_WIDE, None: "late null key"}, "after"], False, id="nested"),
    pytest.param(lambda: [_WIDE, {**_WIDE, (1, 2): "late tuple key"}], True, id="refused after a large sibling"),
    pytest.param(lambda: ["before", {**_HUGE, 3: "late int key"}], False, id="back into the result's own room"),
])
def test_to_json_large_dict_with_a_late_other_key(make, refused):
    # Compact text goes into the result as it grows; a dict that turns out to need
    # the general rules late is cut back and written again whole, as the laid-out
    # road (through the value tree) writes it.
    value = make()
    if refused:
        for option in (0, O.OPT_INDENT_2):
            with pytest.raises(CorvaneEncodeError, match="key"):
                corvane.to_json(value, option=option)
    else:
        assert json.loads(corvane.to_json(value)) == json.loads(corvane.to_json(value, option=O.OPT_INDENT_2))


def _resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class _Opaque:
    pass


def test_trees_holding_heap_storage_are_freed():
    # The writers' lists and dicts come from a region that goes whole with the call
    # when nothing else in the tree reached the heap. Texts the tree owns (big
    # integers), tag boxes, collections made outside the region (a set, a tuple
    # subclass) and a load run by a callback all do, and must then be freed one by
    # one: leaking them would keep over a megabyte per round here.
    class Pair(tuple):
        pass

    value = {
        "big": [10**40 + i for i in range(4000)],
        "tags": [corvane.CorvaneTag("!t", {"k": [i]}) for i in range(500)],
        "set": set(range(500)),
        "pairs": [Pair((i, str(i))) for i in range(500)],
        "opaque": [_Opaque() for _ in range(50)],
    }

    def default(obj):
        return corvane.loads(b"a: [1, 2]\nb: text\n")

    # And a tree that lives in the region alone, which goes with it.
    plain = [{"b": i, "c": "x"} for i in range(5000)]

    def round_():
        corvane.dumps(value, default=default)
        corvane.to_json(value, default=default, option=corvane.OPT_SORT_KEYS)
        corvane.dumps(plain)

    for _ in range(5):
        round_()
    before = _resident_bytes()
    for _ in range(40):
        round_()
    assert _resident_bytes() - before < 16 << 20


@pytest.mark.parametrize("size", [10, 5_000, 300_000], ids=["small", "past the first stretch", "large"])
def test_to_json_alike_with_and_without_room_on_the_stack(size):
    # A call with little stack left starts its text on the heap instead of in room
    # on the stack; the text is the same either way, for dumps as for to_json.
    value = {"text": ["x" * size, 1.5, None], "numbers": list(range(50)), "name": "a\"b"}
    expected = json.dumps(value, separators=(",", ":")).encode()
    assert corvane.to_json(value) == expected
    assert run_with_small_stack(lambda: corvane.to_json(value), 112 * 1024) == expected
    yaml_text = corvane.dumps(value)
    assert corvane.loads(yaml_text) == value
    assert run_with_small_stack(lambda: corvane.dumps(value), 112 * 1024) == yaml_text
