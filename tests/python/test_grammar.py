"""Texts that are not YAML are refused where they go wrong, on every road and in every
mode; the layouts people write by hand and the JSON that json.dumps writes load the
same everywhere."""

import json
import random

import pytest

import corvane
from corvane import CorvaneParseError

MODES = [
    pytest.param(0, id="plain"),
    pytest.param(corvane.OPT_ANNOTATED, id="annotated"),
    pytest.param(corvane.OPT_ROUND_TRIP, id="round-trip"),
    pytest.param(corvane.OPT_PYYAML_COMPAT, id="compatible"),
    pytest.param(corvane.OPT_PYYAML_COMPAT | corvane.OPT_ANNOTATED, id="compatible-annotated"),
]


def read(text, option):
    result = corvane.loads(text, option=option)
    return result.to_dict() if option & corvane.OPT_ROUND_TRIP else result


PERCENT = "'%' cannot start a plain scalar"
ON_KEY_LINE = "a block mapping cannot start on the same line as its mapping key"
NO_COLON = "expected ':' after mapping key"
NO_COMMA = "missing ',' between flow collection entries"
UNDER_INDENTED = "flow content must be indented more than its block context"


@pytest.mark.parametrize("option", MODES)
@pytest.mark.parametrize("text, message, line, column", [
    # Each of these used to load as made-up keys or values.
    pytest.param("a: 1\n[x]\n", NO_COLON, 2, 1, id="flow sequence after a complete mapping"),
    pytest.param("a: 1\n{x: 1}\n", NO_COLON, 2, 1, id="flow mapping after a complete mapping"),
    pytest.param("a: 1\n&x b\n", NO_COLON, 2, 1, id="anchored scalar after a complete mapping"),
    pytest.param("k: %\n", PERCENT, 1, 4, id="percent value"),
    pytest.param("a:\n  %name: x\n", PERCENT, 2, 3, id="percent key"),
    pytest.param("{% else %}\n", PERCENT, 1, 2, id="template block"),
    pytest.param("sensor:\n  name: x\n  {% if foo %}\n", PERCENT, 3, 4, id="template block in a mapping"),
    pytest.param("items: [{% for x in y %}]\n", PERCENT, 1, 10, id="template block in a flow sequence"),
    pytest.param("a: ? x\n", ON_KEY_LINE, 1, 4, id="explicit key on the value line"),
    pytest.param("a: : x\n", ON_KEY_LINE, 1, 4, id="value indicator on the value line"),
    pytest.param("k: :\n", ON_KEY_LINE, 1, 4, id="bare value indicator on the value line"),
    pytest.param("a: b: c\n", ON_KEY_LINE, 1, 5, id="second key on the value line"),
    pytest.param("?\nfoo\n", NO_COLON, 2, 1, id="explicit key content not indented"),
    pytest.param("? a\n:\nb\n", NO_COLON, 3, 1, id="explicit value content not indented"),
    pytest.param("jobs:\n : test:\n", ON_KEY_LINE, 2, 4, id="mapping after a colon without a key"),
    pytest.param("? - a\n  b: c\n", "expected a new key, '\\?' or ':' before this block collection", 2, 3,
                 id="second node in an explicit key"),
    pytest.param("a: !include> x\n", "invalid character in tag: '>'", 1, 12, id="tag with a character URIs lack"),
    pytest.param("{a: b: c}\n", NO_COMMA, 1, 6, id="second colon in a flow mapping entry"),
    pytest.param("{a: 1 b: 2}\n", NO_COMMA, 1, 8, id="missing comma in a flow mapping"),
    pytest.param("[a: b: c]\n", NO_COMMA, 1, 6, id="second colon in a flow pair"),
    pytest.param("flow: [a,\nb,\nc]\n", UNDER_INDENTED, 2, 1, id="flow content at the parent's column"),
    pytest.param("args: [\n  x\ny]\n", UNDER_INDENTED, 3, 1, id="plain continuation at the parent's column"),
    pytest.param("args: [[\n  x\n], y]\n", UNDER_INDENTED, 3, 4, id="content after a closing line"),
    pytest.param("a:\n  k: [\n    x\n]\n", UNDER_INDENTED, 4, 1, id="closing bracket left of its parent"),
    pytest.param('"\\ud83d"\n', r"invalid unicode code point: U\+D83D", 1, 1, id="lone high surrogate"),
    pytest.param('"\\ude00\\ud83d"\n', r"invalid unicode code point: U\+DE00", 1, 1, id="pair in the wrong order"),
])
def test_invalid_text_is_refused_where_it_goes_wrong(text, message, line, column, option):
    with pytest.raises(CorvaneParseError, match=message) as raised:
        read(text, option)
    assert (raised.value.line, raised.value.column) == (line, column)


@pytest.mark.parametrize("option", MODES)
@pytest.mark.parametrize("text, expected", [
    # A closing bracket alone at its parent's column reads the same whatever the items are.
    pytest.param("args: [\n  x\n]\n", {"args": ["x"]}, id="plain item"),
    pytest.param('args: [\n  "x"\n]\n', {"args": ["x"]}, id="double-quoted item"),
    pytest.param("args: [\n  'x',\n  2\n]\n", {"args": ["x", 2]}, id="single-quoted item and a comma"),
    pytest.param("args: [\n  [1]\n]\n", {"args": [[1]]}, id="nested sequence"),
    pytest.param("args: {\n  a: 1\n}\n", {"args": {"a": 1}}, id="flow mapping"),
    pytest.param("args: [\n  &x a, *x\n]\n", {"args": ["a", "a"]}, id="alias item"),
    pytest.param("- [\n  x\n]\n- y\n", [["x"], "y"], id="in a block sequence"),
    pytest.param("a:\n  b: [\n    x\n  ]\n  c: 1\n", {"a": {"b": ["x"], "c": 1}}, id="nested mapping"),
    pytest.param("a: [\n  x\n] # done\nb: 1\n", {"a": ["x"], "b": 1}, id="comment after the bracket"),
    # What may stand at a mapping's own column still loads.
    pytest.param("a: 1\n[x]: 2\n", {"a": 1, ("x",): 2}, id="flow key after a complete mapping"),
    pytest.param("? a\n:\n- b\n", {"a": ["b"]}, id="indentless sequence after :"),
    pytest.param("k: 5%\n", {"k": "5%"}, id="percent inside a plain scalar"),
    pytest.param("a\n%b\n", "a %b", id="percent on a continuation line"),
    # json.dumps writes characters past U+FFFF as surrogate-pair escapes.
    pytest.param(json.dumps({"a": "\U0001F600"}), {"a": "\U0001F600"}, id="surrogate pair from json.dumps"),
    pytest.param('"x\\uD834\\uDD1Ey"', "x\U0001D11Ey", id="upper-case surrogate pair"),
])
def test_hand_written_layouts_load_on_every_road(text, expected, option):
    assert read(text, option) == expected


def test_json_dumps_output_reads_back_whole():
    data = {"emoji": "\U0001F600\U0001F680", "music": "\U0001D11E", "bmp": "\u00e9\u4e2d", "mixed": ["a\U0001F600b"]}
    text = json.dumps(data)
    assert "\\ud83d" in text
    assert corvane.loads(text) == data == json.loads(text)


@pytest.mark.parametrize("option", MODES)
def test_deep_block_nesting_is_refused_at_the_indicator(option):
    # Ten million entries on one line: refused at the 1001st "-", not after the line.
    with pytest.raises(CorvaneParseError, match=r"maximum nesting depth \(1000\) exceeded") as raised:
        read("- " * 10**7, option)
    assert (raised.value.line, raised.value.column) == (1, 2001)


def generated_json_values(count):
    rng = random.Random(20261215)

    def value(depth):
        kind = rng.randrange(9 if depth < 4 else 5)
        if kind == 0:
            return rng.randrange(-10**20, 10**20)
        if kind == 1:
            return rng.random() * 10 ** rng.randrange(-8, 30)
        if kind == 2:
            return rng.choice([True, False, None])
        if kind in (3, 4):
            return "".join(rng.choice('ab "\\/\n\t\u00e9\u20ac\U0001F600\u2028<') for _ in range(rng.randrange(8)))
        if kind in (5, 6):
            return [value(depth + 1) for _ in range(rng.randrange(4))]
        return {"".join(rng.choice('ab"\u00e9\U0001F600') for _ in range(rng.randrange(1, 4))): value(depth + 1)
                for _ in range(rng.randrange(4))}

    return [value(0) for _ in range(count)]


@pytest.mark.parametrize("option", [0, corvane.OPT_ANNOTATED], ids=["plain", "annotated"])
@pytest.mark.parametrize("layout", [
    pytest.param({}, id="default"),
    pytest.param({"indent": 2}, id="indented"),
    pytest.param({"ensure_ascii": False}, id="utf-8"),
    pytest.param({"separators": (",", ":")}, id="minified"),
])
def test_json_text_reads_as_json_loads(layout, option):
    for value in generated_json_values(1500):
        text = json.dumps(value, **layout)
        assert corvane.loads(text, option=option) == json.loads(text), text
