"""One text, one reading: the plain, annotated, directive and round-trip roads of loads
give the same value for the same text, and refuse the same texts at the same place."""

import datetime
import logging

import pytest

import corvane
from corvane import CorvaneParseError

ROADS = [
    pytest.param(0, id="plain"),
    pytest.param(corvane.OPT_ANNOTATED, id="annotated"),
    pytest.param(corvane.OPT_INCLUDES, id="directives"),
    pytest.param(corvane.OPT_ROUND_TRIP, id="round-trip"),
]


def read(text, option):
    result = corvane.loads(text, option=option)
    return result.to_dict() if option & corvane.OPT_ROUND_TRIP else result


def flow_pairs(levels):
    return "[a: " * levels + "x" + "]" * levels


def alias_bomb(levels):
    lines = ["a0: &a0 [" + ",".join(["x"] * 10) + "]"]
    lines += [f"a{i}: &a{i} [" + ",".join([f"*a{i - 1}"] * 10) + "]" for i in range(1, levels)]
    return "\n".join(lines) + "\n"


def nested_pairs(levels):
    value = "x"
    for _ in range(levels):
        value = [{"a": value}]
    return value


@pytest.mark.parametrize("option", ROADS)
@pytest.mark.parametrize("text, expected", [
    # Regression: a clip block scalar ending the input without a line break gained a line feed
    # (one more than keep gave); clip added one whenever the text was not empty.
    pytest.param("key: |\n  text", {"key": "text"}, id="clip at the end of the input"),
    pytest.param("key: |+\n  text", {"key": "text"}, id="keep at the end of the input"),
    pytest.param("key: >\n  a\n  b\n", {"key": "a b\n"}, id="clip with its line break"),
    # Regression: "!!merge <<" was merged on the node roads but kept as a key on the plain 1.2
    # road; the 1.2 rules gave the merge tag no meaning.
    pytest.param("!!merge <<: {a: 1}\nb: 2\n", {"a": 1, "b": 2}, id="merge tag"),
    pytest.param("x: {!!merge m: {k: 1}}\n", {"x": {"k": 1}}, id="merge tag on another text"),
    # Regression: a property opening the next key's line after an empty value was refused;
    # every property at the key's column after a ':' was taken for that value's.
    pytest.param("? b\n:\n&anchor c: 3\n", {"b": None, "c": 3}, id="property after an empty explicit value"),
    pytest.param("a:\n!!str c: 1\n", {"a": None, "c": 1}, id="tag after an empty value"),
    pytest.param("- a: &x\n  &y c: *x\n", [{"a": None, "c": None}], id="anchor after an anchored empty value"),
    pytest.param(flow_pairs(499), nested_pairs(499), id="flow pairs at the nesting limit"),
    # Regression: a plain "::x" opening a flow sequence read as a key after an earlier flow
    # collection; the mark that a JSON-like node just closed outlived that collection.
    pytest.param("- []\n- [ ::vector ]\n", [[], ["::vector"]], id="colon text after a closed collection"),
])
def test_every_road_reads_the_same_value(text, expected, option):
    assert read(text, option) == expected


@pytest.mark.parametrize("option", ROADS)
@pytest.mark.parametrize("text, message, line, column", [
    # Regression: an item without its "-" joined a block sequence; a collection opened inside a
    # sequence was never checked for the entry that must introduce it.
    pytest.param("- a: 1\n  b: 2\n c: 3\n", "a block sequence item must start with '- '", 3, 2, id="item without dash"),
    pytest.param("- 'a'\n b: 1\n", "a block sequence item must start with '- '", 2, 2, id="key after a scalar item"),
    pytest.param("key:\n&a v\n", "a node property must be indented past its mapping key", 2, 1,
                 id="property that starts no key"),
    # Regression: "[a: [a: ...]]" 1,998 levels deep loaded and then could not be written; the
    # mapping a flow pair makes was not counted as a level.
    pytest.param(flow_pairs(500), r"maximum nesting depth \(1000\) exceeded", 1, 1998, id="flow pairs past the limit"),
])
def test_every_road_refuses_the_same_text(text, message, line, column, option):
    with pytest.raises(CorvaneParseError, match=message) as raised:
        read(text, option)
    assert (raised.value.line, raised.value.column) == (line, column)


# Regression: the node trees counted what aliases add but set no bound, so the directive road
# loaded a text the plain road refuses as an alias bomb. The round-trip tree keeps its aliases
# unexpanded (its anchor table bounds what it copies) and is not held to this budget.
@pytest.mark.parametrize("option", ROADS[:3])
def test_every_value_road_refuses_an_alias_bomb_at_one_place(option):
    message = r"document expands to too many nodes \(possible alias bomb\)"
    with pytest.raises(CorvaneParseError, match=message) as raised:
        read(alias_bomb(9), option)
    assert (raised.value.line, raised.value.column) == (7, 38)


# Regression: "---\n---\na: 1" gave None on the plain road and {'a': 1} on the others, which
# dropped the empty document; a stream of several documents was also read as its first.
@pytest.mark.parametrize("option", ROADS[:3])
@pytest.mark.parametrize("text, line", [
    pytest.param("---\n---\na: 1\n", 2, id="empty document first"),
    pytest.param("a: 1\n---\nb: 2\n", 2, id="explicit second"),
    pytest.param("a: 1\n...\nb: 2\n", 3, id="bare second after an end marker"),
    pytest.param("--- a\n...\n%YAML 1.2\n--- b\n", 3, id="second with a directive"),
    # A second document is refused before anything the first one breaks, on every road.
    pytest.param("a: *unknown\n---\nb: 2\n", 2, id="second after a broken first"),
])
def test_loads_refuses_a_second_document_where_it_starts(text, line, option):
    with pytest.raises(CorvaneParseError, match=r"loads\(\) reads a single document.*use loads_all\(\)") as raised:
        corvane.loads(text, option=option)
    assert (raised.value.line, raised.value.column) == (line, 1)


# A collection used as a key, where the option refuses those: one rule, the same words and
# place on every value road, each reading the text once.
@pytest.mark.parametrize("option", ROADS[:3])
@pytest.mark.parametrize("text, kind, line, column", [
    pytest.param("? [1]\n: a\n", "a sequence", 1, 1, id="explicit block key"),
    pytest.param("{? {a: 1} : b}\n", "a mapping", 1, 2, id="explicit flow key"),
    pytest.param("- [[a]: b]\n", "a sequence", 1, 4, id="flow pair"),
    pytest.param("a: &x [1]\n? *x\n: 2\n", "a sequence", 2, 1, id="alias to a sequence"),
    pytest.param("? !!map {a: 1}\n: b\n", "a mapping", 1, 1, id="standard tag"),
])
def test_every_value_road_refuses_a_complex_key_alike(text, kind, line, column, option):
    assert read(text, option) is not None  # read as a key where it is not refused
    with pytest.raises(corvane.CorvaneComplexKeyError, match=f"complex mapping key \\({kind} used as a key\\)") as raised:
        read(text, option | corvane.OPT_REJECT_COMPLEX_KEYS)
    assert (raised.value.line, raised.value.column) == (line, column)


def test_a_schema_check_does_not_hide_a_second_document():
    with pytest.raises(CorvaneParseError, match="reads a single document"):
        corvane.loads("a: 1\n---\nb: x\n", schema={"properties": {"b": {"type": "integer"}}})


def test_the_round_trip_document_keeps_every_document_empty_ones_included():
    doc = corvane.loads("---\n---\na: 1\n", option=corvane.OPT_ROUND_TRIP)
    assert doc.to_dict() == [None, {"a": 1}]
    assert doc.to_yaml() == b"---\n---\na: 1\n"


@pytest.mark.parametrize("option", ROADS[:3])
@pytest.mark.parametrize("text", ["", "# only a comment\n", "---\n", "---\n...\n"])
def test_an_empty_stream_or_document_is_none(text, option):
    assert corvane.loads(text, option=option) is None


# Regression: merge keys had three implementations (value trees, Python dicts, schema nodes)
# that disagreed on keys a dict equates (an explicit 1 against a merged 1.0 kept the merged
# value on the plain road and the explicit one on the annotated road). One rule now serves all.
@pytest.mark.parametrize("option", ROADS)
@pytest.mark.parametrize("text, expected", [
    pytest.param("b: &b {a: 1, b: 2}\nx: {<<: *b, b: 3}\n", {"a": 1, "b": 3}, id="override after"),
    pytest.param("b: &b {a: 1, b: 2}\nx: {b: 3, <<: *b}\n", {"b": 3, "a": 1}, id="explicit before"),
    pytest.param("p: &p {k: 1}\nq: &q {k: 2, j: 3}\nx: {<<: [*p, *q]}\n", {"k": 1, "j": 3}, id="earlier source wins"),
    pytest.param("p: &p {z: 0}\nx: {a: 1, <<: *p, a: 2}\n", {"a": 2, "z": 0}, id="repeated explicit key"),
    pytest.param("p: &p {k: 1}\nx: {<<: [*p, 5, [6, 7]], <<: 8}\n", {"k": 1, "<<": [5, [6, 7], 8]}, id="leftovers"),
    pytest.param("x: {<<: 5, '<<': 1, <<: 6}\n", {"<<": 1}, id="quoted key takes the leftover place"),
    pytest.param("p: &p {1.0: f, true: t}\nx: {1: i, <<: *p}\n", {1: "i"}, id="keys a dict equates"),
    pytest.param("a: &a {k: 1}\nb: &b {<<: *a, j: 2}\nx: {<<: *b}\n", {"k": 1, "j": 2}, id="nested sources"),
    pytest.param("x: {<<: {a: 1, a: 2}, !!merge m: {b: 3}}\n", {"a": 2, "b": 3}, id="merge tag on another text"),
    # Regression: the plain road took keys under different custom tags for two keys (the later
    # source's value won in the dict); the node roads took them for one key.
    pytest.param("x: {<<: [{!a k: 1}, {!b k: 2}]}\n", {"k": 1}, id="custom tags on one key"),
    pytest.param("x: {!a k: 0, <<: {!b k: 2, k: 3}}\n", {"k": 0}, id="custom tag on the explicit key"),
])
def test_every_road_merges_by_one_rule(text, expected, option):
    assert read(text, option)["x"] == expected


# Regression: an explicit key that is a run of "-" entries lost the key (None), and a "-" left
# empty before a line starting with ":" was dropped from its sequence; both node builders read
# those events apart from the YAML grammar the same way.
@pytest.mark.parametrize("option", ROADS)
@pytest.mark.parametrize("text, expected", [
    pytest.param("?\n- a\n- b\n:\n- c\n- d\n", {("a", "b"): ["c", "d"]}, id="entries as explicit key"),
    pytest.param("a:\n- 1\n-\n: x\n", {"a": [1, None], None: "x"}, id="empty item before an empty key"),
    pytest.param("a:\n-\n: x\n", {"a": [None], None: "x"}, id="only item empty before an empty key"),
])
def test_every_road_keeps_every_key_and_item(text, expected, option):
    assert read(text, option) == expected


# Regression: an alias inside the node its anchor names was reported as unknown, though the
# anchor stands right before it.
@pytest.mark.parametrize("option", ROADS)
@pytest.mark.parametrize("text, message, line, column", [
    pytest.param("a: &x [*x]\n", r"recursive alias: \*x refers to the node that contains it", 1, 8, id="flow"),
    pytest.param("a: &x\n  b: *x\n", r"recursive alias: \*x refers to the node that contains it", 2, 6, id="block"),
    pytest.param("a: &x\n- 1\n- *x\n", r"recursive alias: \*x refers to the node that contains it", 3, 3,
                 id="entries at the key's column"),
    pytest.param("a: &x [*y]\n", r"unknown alias: \*y", 1, 8, id="another name is unknown"),
])
def test_every_road_says_why_an_alias_fails(text, message, line, column, option):
    with pytest.raises(CorvaneParseError, match=message) as raised:
        read(text, option)
    assert (raised.value.line, raised.value.column) == (line, column)


# An alias names the newest complete node with its anchor, even while a node of the same
# name is still open.
@pytest.mark.parametrize("option", ROADS)
def test_an_alias_inside_a_redefinition_takes_the_earlier_node(option):
    assert read("a: &x 1\nb: &x [*x]\nc: *x\n", option) == {"a": 1, "b": [1], "c": [1]}


# Regression: with duplicate-key errors on, a quoted "<<" repeated was an error on the plain
# road and silently kept once on the others; only a plain "<<" (a merge key) may repeat.
@pytest.mark.parametrize("option", ROADS)
def test_a_quoted_merge_text_is_an_ordinary_key(option):
    with pytest.raises(corvane.CorvaneDuplicateKeyError, match="duplicate mapping key: <<"):
        read("'<<': 1\n'<<': 2\n", option | corvane.OPT_DUPLICATE_KEYS_ERROR)
    assert read("<<: {a: 1}\n<<: {b: 2}\n", option | corvane.OPT_DUPLICATE_KEYS_ERROR) == {"a": 1, "b": 2}


# Keys under different custom tags are one key when duplicates are judged, as when merged.
@pytest.mark.parametrize("option", ROADS)
def test_a_custom_tag_makes_no_other_key(option):
    with pytest.raises(corvane.CorvaneDuplicateKeyError, match="duplicate mapping key"):
        read("!a k: 1\n!b k: 2\n", option | corvane.OPT_DUPLICATE_KEYS_ERROR)


# Regression: the compatible mode placed merged keys where the "<<" stood and let the earlier
# of two "<<" keys win; PyYAML puts merged keys first and lets the later "<<" win, and the
# annotated road merged by the 1.2 rule. A tag on a merged mapping stopped the merge on the
# plain road only.
@pytest.mark.parametrize("option", ROADS)
@pytest.mark.parametrize("mode, text, expected", [
    pytest.param(corvane.OPT_PYYAML_COMPAT, "c: 3\n<<: {a: 1}\n", [("a", 1), ("c", 3)], id="merged keys first"),
    pytest.param(corvane.OPT_PYYAML_COMPAT, "c: 1\n<<: {a: 1, c: 2}\n", [("a", 1), ("c", 1)], id="explicit value in merged place"),
    pytest.param(corvane.OPT_PYYAML_COMPAT, "<<: {k: 1}\n<<: {k: 2}\n", [("k", 2)], id="later merge key wins"),
    pytest.param(corvane.OPT_PYYAML_COMPAT, "<<: [{k: 1, a: 1}, {k: 2, b: 2}]\n", [("k", 1), ("b", 2), ("a", 1)], id="sequence"),
    pytest.param(0, "c: 3\n<<: {a: 1}\n", [("c", 3), ("a", 1)], id="1.2 keeps the written place"),
    pytest.param(0, "<<: {k: 1}\n<<: {k: 2}\n", [("k", 1)], id="1.2 earlier merge key wins"),
    pytest.param(corvane.OPT_PYYAML_COMPAT, "<<: ! {m: 1}\n", [("m", 1)], id="non-specific tag merges"),
    pytest.param(0, "<<: ! {m: 1}\n", [("m", 1)], id="non-specific tag merges in 1.2"),
    pytest.param(0, "<<: !t {m: 1}\n<<: !t 5\n", [("m", 1), ("<<", "5")], id="custom tag merges"),
])
def test_every_road_merges_in_the_mode_order(mode, text, expected, option):
    assert list(read(text, option | mode).items()) == expected


Y11 = corvane.OPT_YAML_1_1
COMPAT = corvane.OPT_PYYAML_COMPAT
DATES = corvane.OPT_TIMESTAMPS
MODES = {"1.2": 0, "1.1": Y11, "compat": COMPAT, "1.2 dates": DATES, "1.1 dates": Y11 | DATES}
BIG_HEX = int("f" * 40, 16)
BIG_DECIMAL = 7 * (10**5000 - 1) // 9  # "7" * 5000, past the decimal-text limit


ALL_ROADS = [*ROADS, pytest.param(corvane.OPT_SECRETS, id="secrets"), pytest.param(corvane.OPT_ENV_VAR, id="env var")]


def rows(modes, text, expected, name):
    return [pytest.param(MODES[m], text, expected, id=f"{name} ({m})") for m in modes]


# Regression: the annotated, directive and round-trip roads read the compatible mode's standard
# tags and verbatim standard tags as custom tags (so as text), and read timestamps by YAML 1.1's
# spellings; their tag checks compared the tag as written, not what it means.
@pytest.mark.parametrize("option", ALL_ROADS)
@pytest.mark.parametrize("mode, text, expected", [
    *rows(["compat"], "a: !!binary aGVsbG8=\n", {"a": b"hello"}, "binary"),
    *rows(["compat"], "a: !!set {x, y}\n", {"a": {"x", "y"}}, "set"),
    *rows(["compat"], "a: !!omap [x: 1, y: [2]]\n", {"a": [("x", 1), ("y", [2])]}, "omap"),
    *rows(["compat"], "a: !!pairs [x: 1, x: 2]\n", {"a": [("x", 1), ("x", 2)]}, "pairs"),
    *rows(["compat"], "a: !!set [x]\n", {"a": ["x"]}, "set of the wrong shape"),
    *rows(["compat"], "a: !!timestamp 2024-1-5\n", {"a": datetime.date(2024, 1, 5)}, "timestamp tag"),
    *rows(["compat"], "a: ! '2024-01-15'\n", {"a": datetime.date(2024, 1, 15)}, "non-specific tag on a date"),
    *rows(["compat"], "a: !<!> 80\nb: !<!> '2024-01-15'\n", {"a": 80, "b": datetime.date(2024, 1, 15)},
          "verbatim non-specific tag"),
    *rows(["compat"], "a: 2024-01-15t10:20:30Z\n",
          {"a": datetime.datetime(2024, 1, 15, 10, 20, 30, tzinfo=datetime.timezone.utc)}, "lower-case t"),
    *rows(["compat"], "a: 2024-01-15T10:20:30z\n", {"a": "2024-01-15T10:20:30z"}, "lower-case z"),
    *rows(["1.2 dates", "1.1 dates"], "a: 2024-01-15\n", {"a": datetime.date(2024, 1, 15)}, "date"),
    *rows(["1.2 dates"], "a: 2024-01-15T10:20:30z\n",
          {"a": datetime.datetime(2024, 1, 15, 10, 20, 30, tzinfo=datetime.timezone.utc)}, "lower-case z"),
    *rows(["1.2", "1.1"], "a: 2024-01-15\n", {"a": "2024-01-15"}, "date"),
    *rows(["compat", "1.2 dates"], "a: '2024-01-15'\n", {"a": "2024-01-15"}, "quoted date"),
    *rows(["1.2", "1.1"], "a: !!binary aGVsbG8=\n", {"a": "aGVsbG8="}, "binary"),
    *rows(["1.2", "1.1"], "a: !!set {x}\n", {"a": {"x": None}}, "set"),
    *rows(["compat"], "a: !<tag:yaml.org,2002:binary> aGVsbG8=\n", {"a": b"hello"}, "verbatim binary"),
    *rows(MODES, "a: !<tag:yaml.org,2002:int> 12\n", {"a": 12}, "verbatim int"),
    *rows(MODES, "a: !<tag:yaml.org,2002:float> 1\n", {"a": 1.0}, "verbatim float"),
    *rows(MODES, "a: !<tag:yaml.org,2002:str> 12\n", {"a": "12"}, "verbatim str"),
    *rows(MODES, "a: !<tag:yaml.org,2002:null> ~\n", {"a": None}, "verbatim null"),
    *rows(MODES, "x: {!<tag:yaml.org,2002:merge> m: {k: 1}}\n", {"x": {"k": 1}}, "verbatim merge"),
    *rows(MODES, "a: 0x" + "f" * 40 + "\n", {"a": BIG_HEX}, "big hex"),
    *rows(MODES, "a: " + "7" * 5000 + "\n", {"a": BIG_DECIMAL}, "big decimal"),
    *rows(MODES, "a: !!int 0x" + "f" * 40 + "\n", {"a": BIG_HEX}, "big hex tagged"),
    *rows(["1.1", "compat"], "a: 0b" + "1" * 100 + "\n", {"a": 2**100 - 1}, "big binary"),
    # "!!" names another prefix here, so "!!merge" is a custom tag and merges nothing.
    *rows(MODES, "%TAG !! tag:e/\n---\nx: {!!merge m: {k: 1}}\n", {"x": {"m": {"k": 1}}}, "merge under another !!"),
    *rows(MODES, "%TAG !! tag:e/\n---\na: !!int 12\n", {"a": "12"}, "int under another !!"),
])
def test_every_road_reads_standard_tags_the_same(mode, text, expected, option, request):
    for differs, reason in ROADS_DIFFER:
        if differs(text, mode, option):
            request.applymarker(pytest.mark.xfail(strict=True, reason=reason))
    assert read(text, option | mode) == expected


# Rows some roads still read apart from the plain road, with the reason. The marks are strict:
# a row that comes to agree fails until its entry goes.
ROADS_DIFFER = []


# Regression: "!!merge x" was reported as a merge key under 1.1 but a string under 1.2; the
# merge tag merges under every rule set.
@pytest.mark.parametrize("option", ROADS)
def test_a_merge_tag_is_no_version_difference(caplog, option):
    caplog.set_level(logging.WARNING, logger="corvane")
    read("x: {!!merge m: {k: 1}, z: yes}\n", option | Y11 | corvane.OPT_YAML_1_1_WARN)
    messages = [r.getMessage() for r in caplog.records if r.name == "corvane"]
    assert len(messages) == 1 and "'yes' resolves as bool in 1.1 but str in 1.2" in messages[0]


# Regression: in the compatible mode the node roads handed "! '12'" to tag_handler under "!",
# which the plain road (as PyYAML) reads as no tag; a verbatim standard tag was handed over too.
@pytest.mark.parametrize("option", ROADS[:3])
@pytest.mark.parametrize("mode, handed", [
    pytest.param(0, ["!", "!", "!x"], id="1.2"),
    pytest.param(COMPAT, ["!x"], id="compat"),
])
def test_every_road_hands_the_same_tags_to_the_handler(mode, handed, option):
    seen = []

    def handler(tag, value):
        seen.append(tag)
        return value

    text = "a: ! '12'\ne: !<!> 5\nb: !<tag:yaml.org,2002:int> 3\nc: !x 1\nd: !!binary aGk=\n"
    corvane.loads(text, option=option | mode, tag_handler=handler)
    assert seen == handed


# Regression: the round-trip, annotated and directive roads accepted directive streams the
# plain road refuses; their composer checked no directive and no tag handle.
@pytest.mark.parametrize("option", ROADS)
@pytest.mark.parametrize("text, message, line, column", [
    pytest.param("%YAML 1.2\n%YAML 1.2\n--- a\n", "duplicate %YAML directive", 2, 1, id="duplicate YAML"),
    pytest.param("%YAML 1.2 1.1\n--- a\n", "invalid %YAML directive", 1, 1, id="YAML with two versions"),
    pytest.param("%YAML one\n--- a\n", "invalid %YAML directive", 1, 1, id="YAML without a version"),
    pytest.param("%TAG !e! tag:e.org,2000:\n%TAG !e! tag:f.org,2000:\n--- a\n",
                 "duplicate %TAG directive for handle '!e!'", 2, 1, id="duplicate TAG"),
    pytest.param("%YAML 1.2\n", r"directive must be followed by a document start \(---\)", 1, 1,
                 id="directive at the end"),
    pytest.param("a: !e!x b\n", "undefined tag handle: !e!", 1, 4, id="undefined handle"),
    pytest.param("%TAG !f! tag:f.org,2000:\n---\n- !e!x b\n", "undefined tag handle: !e!", 3, 3,
                 id="handle another TAG does not define"),
])
def test_every_road_refuses_the_same_directives(text, message, line, column, option):
    with pytest.raises(CorvaneParseError, match=message) as raised:
        read(text, option)
    assert (raised.value.line, raised.value.column) == (line, column)


# Regression: as above. A %TAG holds for its own document only (the directive road reads
# one document, so it has no second one to check).
@pytest.mark.parametrize("option", [ROADS[0], ROADS[1], ROADS[3]])
def test_a_tag_handle_holds_for_its_own_document_only(option):
    def read_all(text):
        if option & corvane.OPT_ROUND_TRIP:
            return corvane.loads(text, option=option).to_dict()
        return corvane.loads_all(text, option=option)

    first = "%TAG !e! tag:e.org,2000:\n--- !e!x a\n...\n"
    assert read_all(first) == ("a" if option & corvane.OPT_ROUND_TRIP else ["a"])
    with pytest.raises(CorvaneParseError, match="undefined tag handle: !e!") as raised:
        read_all(first + "--- !e!x b\n")
    assert (raised.value.line, raised.value.column) == (4, 5)
