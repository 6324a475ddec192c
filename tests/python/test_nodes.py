"""Node trees to Python values (merge keys, anchors and aliases, collection keys,
tags, timestamps) and Python values to new nodes (kinds, number texts, string
quoting, failures), through the module's hidden test entry points."""

import pytest

import _corvane

YAML12, YAML11, COMPAT = 0, 1, 2


def value(text, **kwargs):
    return _corvane._node_value(text, **kwargs)


@pytest.mark.parametrize("text, expected", [
    pytest.param("base: &b {k: 1, m: 2}\nd:\n  k: 0\n  <<: *b\n", {"k": 0, "m": 2}, id="written key before merge"),
    pytest.param("base: &b {k: 1, m: 2}\nd:\n  <<: *b\n  k: 0\n", {"k": 0, "m": 2}, id="written key after merge"),
    pytest.param("a: &a {x: 1}\nb: &b {x: 2, y: 2}\nd: {<<: [*a, *b]}\n", {"x": 1, "y": 2}, id="earlier source wins"),
    pytest.param("d: {<<: 5}\n", {"<<": 5}, id="scalar kept under the key"),
    pytest.param("d: {<<: 5, a: 1, <<: [6, 7]}\n", {"<<": [5, 6, 7], "a": 1}, id="leftovers gathered"),
    pytest.param("d: {<<: [{a: 1}, 5, [6, {b: 2}]]}\n", {"a": 1, "b": 2, "<<": [5, [6]]},
                 id="nested list leftover is one element"),
    pytest.param("d: {<<: null, a: 1}\n", {"a": 1}, id="null merges nothing"),
    pytest.param("d: {'<<': 1}\n", {"<<": 1}, id="quoted key is ordinary"),
    pytest.param("d: {!!merge x: {a: 1}, b: 2}\n", {"a": 1, "b": 2}, id="tagged merge key"),
    pytest.param("d: {<<: 5, '<<': 6, <<: 7}\n", {"<<": 6}, id="ordinary key is never gathered into"),
])
def test_merge_keys(text, expected):
    assert value(text, key="d") == expected


def test_alias_is_the_object_of_its_anchor():
    result = value("a: &x [1]\nb: *x\n")
    assert result == {"a": [1], "b": [1]} and result["a"] is result["b"]


def test_alias_means_the_most_recent_definition():
    text = "a: &x 1\nb: &x 2\nc: *x\n"
    assert value(text)["c"] == 2
    # Converted alone, only the table can serve the alias; it must agree.
    assert value(text, key="c") == 2


def test_empty_values():
    assert value("a: !!str\nb:\n") == {"a": "", "b": None}


@pytest.mark.parametrize("text, expected", [
    pytest.param("[1, 2]: a\n", {(1, 2): "a"}, id="sequence key"),
    pytest.param("{a: 1}: b\n", {(("a", 1),): "b"}, id="mapping key"),
    pytest.param("x: &k [1, [2]]\n*k : v\n", {"x": [1, [2]], (1, (2,)): "v"}, id="alias key"),
])
def test_collection_keys_are_tuples(text, expected):
    assert value(text) == expected


def test_many_alias_keys_share_one_tuple():
    # Each alias key would otherwise rebuild the anchor's 2000 elements. (4000 keys
    # stay within the alias budget a plain load allows.)
    items = ", ".join(str(i) for i in range(2000))
    text = f"big: &b [{items}]\n" + "".join(f"? [*b, {i}]\n: {i}\n" for i in range(4000))
    result = value(text)
    tuples = [key[0] for key in result if isinstance(key, tuple)]
    assert len(tuples) == 4000 and all(t is tuples[0] for t in tuples)


@pytest.mark.parametrize("text, mode, expected", [
    pytest.param("2024-02-03", COMPAT, __import__("datetime").date(2024, 2, 3), id="timestamp"),
    pytest.param("2024-02-30", COMPAT, "2024-02-30", id="impossible date stays text"),
    pytest.param("2024-02-03", YAML12, "2024-02-03", id="no timestamps in 1.2"),
    pytest.param("'2024-02-03'", COMPAT, "2024-02-03", id="quoted timestamp"),
    pytest.param("yes", YAML11, True, id="1.1 bool"),
    pytest.param("123456789012345678901234567890", YAML12, 123456789012345678901234567890, id="big int"),
    pytest.param("!!float 1", YAML12, 1.0, id="forced type"),
])
def test_scalars(text, mode, expected):
    result = value(f"v: {text}\n", mode=mode)["v"]
    assert result == expected and type(result) is type(expected)


def test_deep_tree_converts():
    depth = 999
    text = "[" * depth + "]" * depth
    result = value(text)
    for _ in range(depth - 1):
        result = result[0]
    assert result == []


# ---- Python values to nodes ---------------------------------------------------------


class Indexable:
    def __index__(self):
        return 7


class Floaty:
    def __float__(self):
        return 2.5


@pytest.mark.parametrize("obj, expected", [
    pytest.param(None, ("Null", True), id="none"),
    pytest.param(True, ("Plain", "true"), id="bool"),
    pytest.param(2 ** 70, ("Plain", "1180591620717411303424"), id="big int"),
    pytest.param(-5, ("Plain", "-5"), id="int"),
    pytest.param(Indexable(), ("Plain", "7"), id="index protocol"),
    pytest.param(1.0, ("Plain", "1.0"), id="float"),
    pytest.param(Floaty(), ("Plain", "2.5"), id="float protocol"),
    pytest.param("abc", ("Plain", "abc"), id="plain str"),
    pytest.param([1, {"a": None}], [("Plain", "1"), [(("Plain", "a"), ("Null", True))]], id="containers"),
])
def test_py_to_node(obj, expected):
    assert _corvane._py_to_node(obj) == expected


@pytest.mark.parametrize("text, mode, double, timestamps, style", [
    pytest.param("yes", YAML11, False, False, "SingleQuoted", id="1.1 bool single"),
    pytest.param("yes", YAML11, True, False, "DoubleQuoted", id="1.1 bool double preferred"),
    pytest.param("a: it's", YAML12, False, False, "DoubleQuoted", id="apostrophe"),
    pytest.param("a: b", YAML12, False, False, "SingleQuoted", id="needs quotes"),
    pytest.param("a: b", YAML12, True, False, "DoubleQuoted", id="needs quotes double preferred"),
    pytest.param("x\ny", YAML12, False, False, "DoubleQuoted", id="line feed"),
    pytest.param("-\x01", YAML12, False, False, "DoubleQuoted", id="control character"),
    pytest.param("2024-01-02", YAML12, False, True, "SingleQuoted", id="timestamp text quoted"),
    pytest.param("12", YAML12, False, False, "SingleQuoted", id="number text"),
])
def test_new_string_quoting(text, mode, double, timestamps, style):
    assert _corvane._py_to_node(text, mode=mode, double_quotes=double, timestamps=timestamps) == (style, text)


@pytest.mark.parametrize("obj, exception, message", [
    pytest.param((1, 2), TypeError, "cannot convert (1, 2) to a YAML node", id="tuple"),
    pytest.param({"a": {1, 2}}, TypeError, "cannot convert {1, 2} to a YAML node", id="nested set"),
])
def test_py_to_node_refuses(obj, exception, message):
    with pytest.raises(exception) as raised:
        _corvane._py_to_node(obj)
    assert str(raised.value) == message


def test_self_reference_is_refused():
    looped = []
    looped.append(looped)
    with pytest.raises(ValueError, match=r"^value is too deeply nested to assign \(possible self-reference\)$"):
        _corvane._py_to_node(looped)
