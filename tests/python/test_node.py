# CorvaneNode: what a handle reads about its node (positions, comments, style, anchor,
# tag, alias links), the stale rule, and its edits (value, anchor, comments,
# make_alias, detach).
import pytest

import corvane

RT = corvane.OPT_ROUND_TRIP


def root(text):
    return corvane.loads(text, option=RT).node


def test_positions_comment_and_style():
    a = root("a: hello # note")["a"]
    assert (a.comment, a.line, a.column, a.offset, a.end_offset) == ("note", 1, 4, 3, 8)
    assert a.range() == (1, 4, 1, 9)
    assert a.style == "plain"
    assert a.file is None


def test_comment_before_comes_from_the_mapping_for_the_first_key():
    node = root("# top\na: 1\n# mid\nb: 2\n")
    assert node.comment_before == "top"
    assert node["a"].comment_before == "top"
    assert node["b"].comment_before == "mid"


def test_alias_links():
    node = root("a: &x [1, 2]\nb: *x\n")
    b = node["b"]
    assert (b.is_alias, b.style, b.value) == (True, "alias", [1, 2])
    assert b.target.anchor == "x"
    assert [h.value for h in node["a"].aliases] == [[1, 2]]
    assert node["a"].aliases[0].is_alias
    item = b[0]
    assert item.value == 1 and item.range() == node["a"][0].range()


@pytest.mark.parametrize("text, tag, source_tag", [
    pytest.param("k: !!str 5", "!!str", None, id="standard tag"),
    pytest.param("k: !mytag 5", "!mytag", "!mytag", id="custom tag"),
    pytest.param("k: 5", None, None, id="no tag"),
])
def test_tags(text, tag, source_tag):
    k = root(text)["k"]
    assert (k.tag, k.source_tag, k.source_target, k.is_include) == (tag, source_tag, None, False)


@pytest.mark.parametrize("text, key, error, message", [
    pytest.param("1: x", 1, KeyError, "1", id="int key on mapping"),
    pytest.param("- a\n- b", 2, IndexError, "index out of range", id="index past the end"),
    pytest.param("- a\n- b", "x", IndexError, "index out of range", id="str on sequence"),
    pytest.param("- a\n- b", -1, TypeError, "mapping keys must be str or int", id="negative index"),
    pytest.param("- a", 1.5, TypeError, "mapping keys must be str or int", id="float"),
])
def test_item_access_failures(text, key, error, message):
    with pytest.raises(error) as info:
        root(text)[key]
    assert info.value.args == (message,)


def test_keys_are_texts_and_true_is_index_one():
    node = root("1: x\n")
    assert node["1"].value == "x"
    assert "1" in node and 1 not in node
    assert root("- a\n- b\n")[True].value == "b"


def test_empty_value_is_null():
    k = root("key:\n")["key"]
    assert (k.style, k.value) == ("null", None)


def test_stale_handles():
    doc = corvane.loads("a: 1\nb: 2\n", option=RT)
    b = doc.node["b"]
    del doc["b"]
    assert repr(b) == "CorvaneNode(<stale>)"
    with pytest.raises(KeyError, match="stale node"):
        b.line
    doc["b"] = 7
    assert b.value == 7


def test_path_always_starts_at_the_first_document():
    doc = corvane.loads("a: 1\n---\na: 2\n", option=RT)
    assert doc.node["a"].value == 1


# ---- edits ------------------------------------------------------------------------------

def test_value_keeps_comments_and_takes_a_fresh_position():
    doc = corvane.loads("# c\na: 1 # n\n", option=RT)
    a = doc.node["a"]
    a.value = 2
    assert a.comment == "n"
    assert (a.line, a.column, a.offset) == (1, 1, 0)
    assert doc.to_yaml() == b"# c\na: 2 # n\n"


@pytest.mark.parametrize("name, message", [
    pytest.param("", "anchor name cannot be empty", id="empty"),
    pytest.param("a,b", "invalid anchor name \"a,b\": cannot contain whitespace, line breaks, or flow indicators "
                 "(found ',')", id="comma"),
    pytest.param("a\tb", "invalid anchor name \"a\\tb\": cannot contain whitespace, line breaks, or flow indicators "
                 "(found '\\t')", id="tab"),
    pytest.param("y", "anchor name 'y' is already used by another node", id="taken"),
])
def test_anchor_names_refused(name, message):
    node = root("a: 1\nb: &y 2\n")
    with pytest.raises(ValueError) as info:
        node["a"].anchor = name
    assert str(info.value) == message


def test_anchor_set_and_removed():
    doc = corvane.loads("a: &x 1\nb: *x\n", option=RT)
    doc.node["b"].anchor = None
    doc.node["a"].anchor = "x"  # the name it already carries
    with pytest.raises(ValueError, match="still referenced by an alias"):
        doc.node["a"].anchor = None
    doc["b"] = 2
    doc.node["a"].anchor = None
    assert doc.to_yaml() == b"a: 1\nb: 2\n"
    with pytest.raises(AttributeError, match="property has no deleter"):
        del doc.node["a"].anchor
    with pytest.raises(TypeError):
        doc.node["a"].anchor = 3


def test_comment_setters():
    doc = corvane.loads("a: 1\nb: 2\n", option=RT)
    b = doc.node["b"]
    b.comment_before = "x\n\ny"
    b.comment = "inline"
    assert b.comment_before == "x\n\ny"
    assert doc.to_yaml() == b"a: 1\n# x\n#\n# y\nb: 2 # inline\n"
    b.comment_before = ""
    assert b.comment_before == ""
    b.comment_before = None
    assert b.comment_before is None
    with pytest.raises(ValueError, match="comment_after is only supported"):
        b.comment_after = "x"
    b.comment_after = None
    doc.node.comment_after = "end"
    assert doc.node.comment_after == "end"
    assert corvane.loads(doc.to_yaml()) == {"a": 1, "b": 2}


@pytest.mark.parametrize("text, key, message", [
    pytest.param("a: &x 1\nb: 2\n", "a", "anchor '&x' contains the alias that would reference it, which is a cycle",
                 id="cycle"),
    pytest.param("a: 2\nb: &x 1\n", "a", "anchor '&x' must be defined before the alias that references it",
                 id="later"),
    pytest.param("a: 2\n", "a", "no anchor '&x' is defined in this document", id="undefined"),
    pytest.param("&x k: v\n", "k", "anchor '&x' must be defined before the alias that references it",
                 id="own key"),
])
def test_make_alias_refused(text, key, message):
    doc = corvane.loads(text, option=RT)
    before = doc.to_yaml()
    with pytest.raises(ValueError) as info:
        doc.node[key].make_alias("x")
    assert str(info.value) == message
    assert doc.to_yaml() == before


def test_make_alias_and_detach():
    doc = corvane.loads("a: &x [1, 2]\nb: 3\n", option=RT)
    doc.node["b"].make_alias(name="x")
    assert doc.node["b"].value == [1, 2]
    assert doc.to_yaml() == b"a: &x [1, 2]\nb: *x\n"
    copy = doc.node["b"].detach()
    assert copy.style == "flow" and copy.anchor is None
    copy[0].value = 9
    assert doc.to_dict() == {"a": [1, 2], "b": [9, 2]}
    with pytest.raises(TypeError, match="detach\\(\\) is only valid on an alias node"):
        doc.node["a"].detach()


def test_anchor_of_a_detached_alias_can_go():
    doc = corvane.loads("a: &x [1, 2]\nb: *x\n", option=RT)
    with pytest.raises(ValueError, match="still referenced by an alias"):
        doc.node["a"].anchor = None
    doc.node["b"].detach()
    doc.node["a"].anchor = None
    assert doc.to_yaml() == b"a: [1, 2]\nb: [1, 2]\n"


def test_no_instances_from_python():
    with pytest.raises(TypeError):
        type(root("a: 1"))()


def test_directive_provenance(monkeypatch):
    monkeypatch.setenv("CORVANE_NODE_TEST", "v")
    doc = corvane.loads("a: !env_var CORVANE_NODE_TEST\n", option=RT | corvane.OPT_ENV_VAR)
    a = doc.node["a"]
    assert (a.value, a.source_tag, a.source_target) == ("v", "!env_var", "CORVANE_NODE_TEST")
    assert (a.is_env_var, a.is_secret, a.is_include) == (True, False, False)
    assert doc.to_yaml() == b"a: !env_var CORVANE_NODE_TEST\n"
    a.value = "w"  # replacing the directive's node drops its provenance
    assert a.source_tag is None
    assert corvane.loads(doc.to_yaml()) == {"a": "w"}
