"""loads and loads_all with OPT_ANNOTATED: annotated containers and scalars with
their positions, plain objects where nothing is annotated, merge keys, anchors,
tags, timestamps, and the checks that run before conversion."""

import datetime
import pathlib
import logging
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import corvane
from support import block_texts
from corvane import (CorvaneAnnotatedDict, CorvaneAnnotatedFloat, CorvaneAnnotatedInt, CorvaneAnnotatedList,
                     CorvaneAnnotatedStr, CorvaneComplexKeyError, CorvaneDuplicateKeyError, CorvaneParseError)

A = corvane.OPT_ANNOTATED
NUMBERS = A | corvane.OPT_ANNOTATE_NUMBERS


def where(obj):
    return (obj.__line__, obj.__column__, obj.__end_line__, obj.__end_column__, obj.__offset__, obj.__end_offset__)


def test_mapping_and_key_are_annotated_value_is_plain():
    result = corvane.loads("a: 1\n", option=A)
    assert type(result) is CorvaneAnnotatedDict and result == {"a": 1}
    assert (result.__line__, result.__column__, result.__file__) == (1, 1, None)
    (key,) = result
    assert type(key) is CorvaneAnnotatedStr and key == "a"
    assert (key.__line__, key.__column__, key.__style__) == (1, 1, "plain")
    assert type(result["a"]) is int


def test_annotated_numbers():
    result = corvane.loads("a: 1\nb: 1.5\n", option=NUMBERS)
    assert type(result["a"]) is CorvaneAnnotatedInt and result["a"] == 1
    assert where(result["a"]) == (1, 4, 1, 5, 3, 4)
    assert type(result["b"]) is CorvaneAnnotatedFloat and result["b"] == 1.5


@pytest.mark.parametrize("text, style", [
    pytest.param("'x'", "single", id="single"),
    pytest.param('"x"', "double", id="double"),
    pytest.param("|\n  x\n", "literal", id="literal"),
    pytest.param(">\n  x\n", "folded", id="folded"),
])
def test_scalar_styles(text, style):
    assert corvane.loads(f"v: {text}", option=A)["v"].__style__ == style


@pytest.mark.parametrize("option", [A, NUMBERS], ids=["annotated", "numbers"])
def test_what_stays_plain(option):
    result = corvane.loads("[123456789012345678901234567890, true, null, 1.5]", option=option)
    assert type(result) is CorvaneAnnotatedList
    kinds = [type(item) for item in result]
    if option == A:
        assert kinds == [int, bool, type(None), float]
    else:
        assert kinds == [int, bool, type(None), CorvaneAnnotatedFloat]


def test_sequence_positions():
    result = corvane.loads("top:\n  - x\n  - [y]\n", option=A)
    items = result["top"]
    assert type(items) is CorvaneAnnotatedList and (items.__line__, items.__column__) == (2, 3)
    assert (items[1].__line__, items[1].__column__, items[1][0].__column__) == (3, 5, 6)


def test_anchor_shares_the_annotated_object():
    result = corvane.loads("base: &b {x: 1}\ncopy: *b\n", option=A)
    assert result["base"] is result["copy"] and type(result["copy"]) is CorvaneAnnotatedDict


@pytest.mark.parametrize("text", ["m:\n  <<: {a: 1}\n  a: 2\n", "m:\n  a: 2\n  <<: {a: 1}\n"],
                         ids=["merge first", "merge last"])
def test_written_key_beats_merged(text):
    assert corvane.loads(text, option=A)["m"] == {"a": 2}


def test_merge_leftover_key_is_annotated():
    result = corvane.loads("m: {<<: 5}\n", option=A)["m"]
    (key,) = result
    assert type(key) is CorvaneAnnotatedStr and key == "<<" and result[key] == 5


def test_collection_key_becomes_tuple():
    assert corvane.loads("? [1, 2]\n: a\n", option=A) == {(1, 2): "a"}


# Regression: OPT_TIMESTAMPS was honoured on the plain road only; this road read the date
# as text unless the compatible mode was on.
def test_timestamps_follow_the_mode():
    assert corvane.loads("d: 2001-02-03\n", option=A | corvane.OPT_PYYAML_COMPAT)["d"] == datetime.date(2001, 2, 3)
    assert corvane.loads("d: 2001-02-03\n", option=A | corvane.OPT_TIMESTAMPS)["d"] == datetime.date(2001, 2, 3)
    stays = corvane.loads("d: 2001-02-03\n", option=A)["d"]
    assert type(stays) is CorvaneAnnotatedStr
    # Not a date at all, as on the plain road: it stays text.
    impossible = corvane.loads("d: 2001-02-30\n", option=A | corvane.OPT_PYYAML_COMPAT)["d"]
    assert type(impossible) is CorvaneAnnotatedStr and impossible == "2001-02-30"


def test_custom_tag_gets_the_annotated_value():
    seen = []

    def tag(value):
        seen.append((type(value), value.__source_tag__, value))
        return "tagged"

    result = corvane.loads("v: !mytag foo\nw: &a !mytag bar\nx: *a\n", option=A, tags={"!mytag": tag})
    assert result == {"v": "tagged", "w": "tagged", "x": "tagged"}
    assert seen == [(CorvaneAnnotatedStr, "!mytag", "foo"), (CorvaneAnnotatedStr, "!mytag", "bar")]


def test_passthrough_tag_and_handler_on_collections():
    result = corvane.loads("v: !pt [1]\n", option=A | corvane.OPT_PASSTHROUGH_TAG)
    assert isinstance(result["v"], corvane.CorvaneTag)
    handled = corvane.loads("v: !h {a: 1}\n", option=A, tag_handler=lambda tag, value: (tag, type(value)))
    assert handled["v"] == ("!h", CorvaneAnnotatedDict)


def test_root_path_names_the_file(tmp_path):
    path = str(tmp_path / "app.yaml")
    result = corvane.loads("a: [x]\n", option=A, root_path=path)
    assert result.__file__ == path and result["a"].__file__ == path and next(iter(result)).__file__ == path


@pytest.mark.parametrize("text, expected", [
    pytest.param("", None, id="empty"),
    pytest.param("# only a comment\n", None, id="comment only"),
    pytest.param("a: 1\n...\n# c\n", {"a": 1}, id="one document and its end marker"),
])
def test_documents(text, expected):
    assert corvane.loads(text, option=A) == expected


def test_precheck_reports_later_documents():
    with pytest.raises(CorvaneParseError) as raised:
        corvane.loads("a: 1\n---\n[b\n", option=A)
    assert raised.value.file is None


def test_complex_key_refused_before_composing():
    with pytest.raises(CorvaneComplexKeyError):
        corvane.loads("? [1]\n: a\n", option=A | corvane.OPT_REJECT_COMPLEX_KEYS)


def test_duplicate_keys(caplog):
    with pytest.raises(CorvaneDuplicateKeyError) as raised:
        corvane.loads("a: 1\na: 2\n", option=A | corvane.OPT_DUPLICATE_KEYS_ERROR)
    assert (raised.value.file, raised.value.line, raised.value.column) == (None, 2, 1)
    with caplog.at_level(logging.WARNING, logger="corvane"):
        assert corvane.loads("a: 1\na: 2\n", option=A | corvane.OPT_DUPLICATE_KEYS_WARN) == {"a": 2}
    assert [r.getMessage() for r in caplog.records] == [
        "duplicate mapping key 'a' at line 2, column 1; keeping the last value"]


def test_yaml11_warnings_are_logged(caplog):
    with caplog.at_level(logging.WARNING, logger="corvane"):
        corvane.loads("a: yes\n", option=A | corvane.OPT_YAML_1_1 | corvane.OPT_YAML_1_1_WARN)
    assert len(caplog.records) == 1 and "yes" in caplog.records[0].getMessage()


def test_schema_checks_the_tree():
    with pytest.raises(corvane.CorvaneSchemaError):
        corvane.loads("a: x\n", option=A, schema={"type": "object", "properties": {"a": {"type": "integer"}}})
    assert corvane.loads("a: 1\n", option=A, schema={"type": "object"}) == {"a": 1}


# ---- loads_all -----------------------------------------------------------------------


def test_loads_all_annotated():
    result = corvane.loads_all("a: 1\n---\nb: 2\n---\n", option=A)
    assert result == [{"a": 1}, {"b": 2}, None]
    assert [type(d) for d in result[:2]] == [CorvaneAnnotatedDict] * 2
    assert result[1].__line__ == 3 and result[1].__file__ is None
    assert corvane.loads_all("", option=A) == []


def test_loads_all_anchors_stay_in_their_document():
    with pytest.raises(CorvaneParseError):
        corvane.loads_all("a: &x 1\n---\nb: *x\n", option=A)


def test_loads_all_conversion_failure_discards_everything():
    def fail(value):
        raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="boom"):
        corvane.loads_all("a: 1\n---\nb: !bad x\n", option=A, tags={"!bad": fail})


def test_only_annotated_ints_import_the_package():
    # The str and float classes are built in; with the package gone, only a text
    # that needs an annotated int fails.
    script = (
        "import sys, _corvane\n"
        "sys.modules['corvane'] = None\n"
        "numbers = _corvane.OPT_ANNOTATED | _corvane.OPT_ANNOTATE_NUMBERS\n"
        "print(_corvane.loads('[1, null, x]', option=_corvane.OPT_ANNOTATED))\n"
        "print(_corvane.loads('[2.5]', option=numbers))\n"
        "try:\n"
        "    _corvane.loads('[1]', option=numbers)\n"
        "except ImportError:\n"
        "    print('import failed')\n"
    )
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=None)
    assert run.stdout.splitlines() == ["[1, None, 'x']", "[2.5]", "import failed"], run.stderr


def test_nesting_limit():
    result = corvane.loads("[" * 1000 + "]" * 1000, option=A)
    depth = 1
    while result:
        result = result[0]
        depth += 1
    assert depth == 1000
    with pytest.raises(CorvaneParseError, match="maximum nesting depth"):
        corvane.loads("[" * 1001 + "]" * 1001, option=A)


def test_unresolved_directive_tag_is_custom(tmp_path):
    # Without OPT_INCLUDES, !include is a tag like any other and reaches the handler.
    result = corvane.loads("a: !include x.yaml\nb: !!str 1\n", option=A,
                           tag_handler=lambda tag, value: (tag, value.__source_tag__))
    assert result == {"a": ("!include", "!include"), "b": "1"}
    assert result["b"].__source_tag__ is None


@pytest.mark.parametrize("option", [A, corvane.OPT_ENV_VAR], ids=["annotated", "directive road"])
def test_anchor_on_collection_key_serves_later_aliases(option):
    # The key became a tuple, so the aliases are served by one converted copy.
    result = corvane.loads("? &k [1, 2]\n: a\nb: *k\nc: *k\n", option=option)
    assert result == {(1, 2): "a", "b": [1, 2], "c": [1, 2]}
    assert result["b"] is result["c"] and isinstance(result["b"], list)


# ---- the direct road and the tree road ------------------------------------------------

SUITE = pathlib.Path(__file__).resolve().parents[1] / "data" / "yaml-test-suite"


def suite_texts():
    assert SUITE.is_dir(), f"YAML test suite not found at {SUITE}"
    return [(str(p.parent.relative_to(SUITE)), p.read_text(encoding="utf-8")) for p in sorted(SUITE.rglob("in.yaml"))]


ANNOTATIONS = ("__line__", "__column__", "__end_line__", "__end_column__", "__offset__", "__end_offset__", "__file__",
               "__source_tag__", "__source_target__", "__style__")


def shape(value):
    """Everything an annotated result shows: classes, values, every annotation, order."""
    notes = tuple(getattr(value, name, None) for name in ANNOTATIONS)
    if isinstance(value, dict):
        return (type(value).__name__, notes, [(shape(k), shape(v)) for k, v in value.items()])
    if isinstance(value, list):
        return (type(value).__name__, notes, [shape(v) for v in value])
    if isinstance(value, float) and value != value:
        return (type(value).__name__, notes, "nan")
    return (type(value).__name__, notes, repr(value))


def outcome(load):
    try:
        return shape(load())
    except Exception as error:  # both roads must fail alike too
        return (type(error).__name__, str(error))


@pytest.mark.parametrize("extra", [
    pytest.param({"option": A}, id="annotated"),
    pytest.param({"option": NUMBERS, "root_path": "conf/main.yaml"}, id="numbers-file"),
    pytest.param({"option": A | corvane.OPT_PYYAML_COMPAT}, id="compat"),
])
def test_direct_road_equals_tree_road(extra):
    # Symptom guarded: an annotated result whose positions or values depend on the road taken.
    # Cause: texts without custom tags are read straight from their events (anchors, aliases and standard
    # tags on scalars included); a schema sends the same text through the node tree, so an accept-all
    # schema shows what the tree road gives.
    differing = []
    texts = suite_texts() + [
        ("flow pairs", "[a: 1, : 2, ? b, {c: d}: e]\n"),
        ("merge", "a: {x: 1}\nb:\n  <<: {x: 2, y: 3}\n  z: 4\n"),
        ("empty values", "a:\nb: []\nc: {}\n? d\ne: ''\n"),
        ("dash items", "- - 1\n  - 2\n-\n- [3]\n- x: 1\n  y: 2\n"),
        ("anchors", "d: &d {a: 1, b: [x]}\nc: *d\nm:\n  <<: *d\n  b: 2\ns: &s k\n*s : v\nn: &n\no: *n\nr: &d 5\nq: *d\n"),
        ("alias of a collection as key", "k: &k [1, 2]\n*k : v\n"),
        ("standard tags", "a: !!str 12\nb: !!int '7'\nc: !!float 1\nd: !!null ''\ne: !!bool true\nf: !!str\n"),
        ("tags the direct road leaves", "a: !t 1\nb: !!map {x: 1}\nc: !!merge <<\nd: !!binary aGk=\n"),
        ("multi-line", "k: |\n  one\n  two\nq: 'a\n  b'\nr: x\n  y\n"),
        ("utf8", "é: ü€\nk: [\U0001f600, 'ñ', \"\\u00e9\"]\n"),
        # Far more events than the scan hands over at once, so composing crosses many window edges.
        ("long", "%YAML 1.2\n---\n" + "".join(
            f"r{i}:\n  id: {i}\n  tags: [a, 'b c', {{k: {i}.5}}]\n  note: |\n    line {i}\n  list:\n  - x\n  - - y\n"
            for i in range(3000))),
    ]
    for name, text in texts:
        direct = outcome(lambda: corvane.loads(text, **extra))
        tree = outcome(lambda: corvane.loads(text, schema=True, **extra))
        if direct != tree:
            differing.append((name, direct, tree))
    assert differing == []


def refusal(load):
    try:
        load()
    except Exception as error:
        return (type(error).__name__, str(error))
    return None


def test_annotated_load_refuses_what_plain_load_refuses():
    # Guarded: an annotated load taking a text plain loads refuses, or refusing it in other words. The
    # decoder's own check of the text is skipped where the direct road shows that the check would pass.
    texts = suite_texts() + [
        ("second document", "a: 1\n--- b\n"),
        ("second empty document", "a: 1\n---\n"),
        ("directive after a document", "--- a\n...\n%YAML 1.2\n---\n"),
        ("repeated directive", "%YAML 1.2\n%YAML 1.2\n--- a\n"),
        ("directive without a document", "%YAML 1.2\n"),
        ("deep", "a:\n" + "".join("  " * i + "- \n" for i in range(1, 1200))),
        ("deep flow", "[" * 1001 + "]" * 1001),
        ("deep pairs", "[a: " * 501 + "x" + "]" * 501),
        ("alias bomb", "a: &a [" + ",".join(["x"] * 100) + "]\n" + "".join(
            f"{chr(98 + i)}: &{chr(98 + i)} [" + ",".join([f"*{chr(97 + i)}"] * 100) + "]\n" for i in range(3))),
    ]
    refused, differing = [], []
    for name, text in texts:
        plain = refusal(lambda: corvane.loads(text))
        annotated = refusal(lambda: corvane.loads(text, option=A))
        if plain != annotated:
            differing.append((name, plain, annotated))
        elif plain is not None:
            refused.append(name)
    assert differing == []
    assert len(refused) > 50  # the comparison covers many refusals, not only accepted texts


def expected_position(data, offset):
    """1-based line and column of a byte offset: LF, CR and CRLF end a line (a CRLF once, after its
    LF); columns count characters, and a leading BOM none."""
    line, start = 1, 3 if data.startswith(b"\xef\xbb\xbf") and offset >= 3 else 0
    for i in range(start, offset):
        if data[i] == 0x0A or (data[i] == 0x0D and data[i + 1:i + 2] != b"\n"):
            line, start = line + 1, i + 1
    return line, 1 + sum(1 for b in data[start:offset] if b & 0xC0 != 0x80)


def annotated_nodes(value):
    yield value
    if isinstance(value, dict):
        for key, item in value.items():
            yield from annotated_nodes(key)
            yield from annotated_nodes(item)
    elif isinstance(value, list):
        for item in value:
            yield from annotated_nodes(item)


@pytest.mark.parametrize("text", [
    pytest.param("a: one\n  two\nb: 'x\n\n  y'\nc: |\n  lit\n  é\n\nd: >-\n  f\n  g\ne: \"q\\\n  r\"\n", id="LF"),
    pytest.param("a: one\r\n  two\r\nb: 'x\r\n\r\n  y'\r\nc: |\r\n  lit\r\n  é\r\nd: [p,\r\n  q]\r\n", id="CRLF"),
    pytest.param("a: one\r  two\rb: 'x\r\r  y'\rc: |\r  lit\r  é\r", id="CR"),
    pytest.param("a: 'x\r\n  y\r  z\n  w'\nb: ü\r\n", id="mixed"),
    pytest.param("\ufeffa: b\nc: 'd\n  e'\n", id="BOM"),
    pytest.param("- ab€\n- \"ü\n  v\"\n- |+\n  keep\n\n", id="non-ASCII"),
    pytest.param("k: '" + "é" * 13 + "ab\r\n  " + "x" * 17 + "ü\r  z'\nl: |\n  " + "y" * 21 + "€\n  "
                 + "w" * 9 + "\r\n" + "m: " + "q" * 40 + "\n  " + "ñ" * 9 + "\n", id="long lines"),
])
def test_positions_count_every_line_break(text):
    # Guarded: end lines and columns of multi-line scalars are counted from the breaks inside the
    # scalar; each position must be where the offset lies in the text, by LF, CR and CRLF alike.
    data = text.encode()
    result = corvane.loads(text, option=NUMBERS)
    checked = 0
    for node in annotated_nodes(result):
        if not hasattr(node, "__offset__"):
            continue
        assert (node.__line__, node.__column__) == expected_position(data, node.__offset__), repr(node)
        assert (node.__end_line__, node.__end_column__) == expected_position(data, node.__end_offset__), repr(node)
        checked += 1
    assert checked >= 4


def test_built_texts_of_a_long_text_stay_whole():
    # Guarded: scalars whose text the scan builds (block, folded, escaped) are read while the texts
    # of events already made into objects are freed; a value viewing a freed text would be garbage.
    text = "".join(f"k{i}: |\n  {'x' * 300} {i}\n  second {i}\nq{i}: \"tab\\t{i}\"\nf{i}: >\n  a {i}\n  b\n"
                   for i in range(1500))
    result = corvane.loads(text, option=A)
    assert result == corvane.loads(text)
    last = result["f1499"]
    assert (last, last.__line__, last.__style__) == ("a 1499 b\n", 1500 * 7 - 2, "folded")


_PLACE = ["__line__", "__column__", "__end_line__", "__end_column__", "__offset__", "__end_offset__", "__file__",
          "__style__"]


def _annotation(value):
    place = tuple(getattr(value, name, None) for name in _PLACE)
    if isinstance(value, dict):
        return type(value), place, [(_annotation(k), _annotation(v)) for k, v in value.items()]
    if isinstance(value, list):
        return type(value), place, [_annotation(v) for v in value]
    return type(value), repr(value), place


def _annotated_outcome(text, option):
    try:
        return _annotation(corvane.loads(text, option=option))
    except corvane.CorvaneError as e:
        return type(e), str(e)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(block_texts(), st.sampled_from([A, NUMBERS, A | corvane.OPT_PYYAML_COMPAT]))
def test_block_texts_read_alike_on_every_annotated_road(text, option):
    # The quick reader's objects against the tree road's (which a duplicate-key check
    # asks for): the same values, classes, positions and styles, or the same error.
    logging.disable(logging.WARNING)
    try:
        tree = _annotated_outcome(text, option | corvane.OPT_DUPLICATE_KEYS_WARN)
    finally:
        logging.disable(logging.NOTSET)
    assert _annotated_outcome(text, option) == tree


@pytest.mark.parametrize("text", [
    "a: 1\nb:\n  c: 'x'\n  d: [1, \"two\", 3.5]\n  e: []\n",
    "- k: v\n  j:\n  - - x\n    - y # c\n- {}\n",
    "\u043a\u043b\u044e\u0447: caf\u00e9 # \u20ac\n'q': \"\U0001F600\"\n",
    "---\nk: v\n",
    # Block text ends past the indentation of the line after it, or at the end of the text.
    "a:\n  b: |\n    x\n\n     y\n  c: |-\n    \u00e9\n \n# k\nd: |+\n  z\n\n",
    "- |\n  x\n- |\n  y",
    # Whole lines read at once, with room past them: keys, values and items alike.
    "alpha beta: gamma delta   \nlist:\n- one two\n- k: v\n  j:\n  l: 1\ntail: " + "x" * 40 + "\n",
    # Line breaks are counted sixteen bytes at a time, summed before a lane passes 255.
    "a: |\n" + "  line of text, long enough to count\n" * 400 + "b: after\n",
    # JSON text, minified and laid out over lines, with escapes and wide characters.
    '{"a":1,"b":[true,null,"x\\u00e9y"],"c":{"d":-2.5e3,"\u00e9":"\U0001F600 z"},"e":[],"f":{}}',
    '[\n  {\n    "id": 1,\n    "name": "caf\u00e9 \\"q\\"",\n    "tags": [ "a" , "b" ]\n  },\n  [[]]\n]\n',
    "{\n" + " " * 20 + '"a":\n' + " " * 17 + "[1,\n\n" + " " * 33 + '"\u00e9", \n\n\n "b"\n' + " " * 15 + "]}\n",
])
def test_quick_shapes_keep_their_places(text):
    # Texts the quick reader takes, checked against the tree road as above.
    for option in (A, NUMBERS):
        assert _annotated_outcome(text, option) == _annotated_outcome(text, option | corvane.OPT_DUPLICATE_KEYS_WARN)


@pytest.mark.parametrize("text", [
    pytest.param("name: a\nemail: b\n", id="plain keys"),
    pytest.param("'it''s': 1\n\"tab\\there\": 2\n", id="quoted keys with escapes"),
    pytest.param("- id: 1\n  tags: [x]\n- id: 2\n  tags: {k: v}\n", id="keys met again"),
    pytest.param("1: a\ntrue: b\n~: c\nx: d\n", id="keys that read as other values"),
    pytest.param("\u00e9t\u00e9: 1\nk: 2\n", id="non-ASCII key"),
    pytest.param("d: &d {k: v}\ne: *d\nf: {k: w}\n", id="anchored text"),
])
def test_keys_hash_as_their_plain_str(text):
    # Keys a plain load has made before and keys it has not: both must hash as the
    # plain str does, or lookups by a plain str miss.
    for plain_first in (False, True):
        if plain_first:
            corvane.loads(text)
        result = corvane.loads(text, option=A)
        assert result == corvane.loads(text)
        values = [result]
        while values:
            value = values.pop()
            if isinstance(value, list):
                values.extend(value)
            elif isinstance(value, dict):
                for key, item in value.items():
                    if isinstance(key, str):
                        assert type(key) is CorvaneAnnotatedStr
                        assert hash(key) == hash(str(key)) and value[str(key)] is item
                    values.append(item)
