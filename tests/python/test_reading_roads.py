"""One text, one reading: the plain, annotated, directive and round-trip roads of loads
give the same value for the same text, and refuse the same texts at the same place."""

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


# Regression: "---\n---\na: 1" gave None on the plain road and {'a': 1} on the others, which
# dropped the empty document; a stream of several documents was also read as its first.
@pytest.mark.parametrize("option", ROADS[:3])
@pytest.mark.parametrize("text, line", [
    pytest.param("---\n---\na: 1\n", 2, id="empty document first"),
    pytest.param("a: 1\n---\nb: 2\n", 2, id="explicit second"),
    pytest.param("a: 1\n...\nb: 2\n", 3, id="bare second after an end marker"),
    pytest.param("--- a\n...\n%YAML 1.2\n--- b\n", 3, id="second with a directive"),
])
def test_loads_refuses_a_second_document_where_it_starts(text, line, option):
    with pytest.raises(CorvaneParseError, match=r"loads\(\) reads a single document.*use loads_all\(\)") as raised:
        corvane.loads(text, option=option)
    assert (raised.value.line, raised.value.column) == (line, 1)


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
])
def test_every_road_merges_by_one_rule(text, expected, option):
    assert read(text, option)["x"] == expected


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
