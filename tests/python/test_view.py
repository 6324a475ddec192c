# CorvaneDocumentView: nested containers read and edited live through their path,
# staleness after the container is gone, and writing a view on its own.
import pytest

import corvane

RT = corvane.OPT_ROUND_TRIP


def test_nested_mapping_view():
    doc = corvane.loads("a:\n  b: 1\n  c: [2]\n", option=RT)
    view = doc["a"]
    assert view["b"] == 1
    assert type(view["c"]).__name__ == "CorvaneDocumentView"
    assert view.keys() == ["b", "c"]
    assert len(view) == 2
    assert "b" in view
    assert view.node.line == 2
    assert view.to_dict() == view.unwrap() == {"b": 1, "c": [2]}
    assert view["c"].walk() == [((0,), 2)]
    assert repr(view) == "CorvaneDocumentView(mapping)"


def test_view_becomes_stale():
    doc = corvane.loads("a:\n  b: 1\n  c: [2]\n", option=RT)
    view = doc["a"]
    del doc["a"]
    with pytest.raises(KeyError, match="stale view"):
        view.keys()
    assert view.get("b", "d") == "d"
    with pytest.raises(KeyError, match="stale node"):
        view.node.line
    assert repr(view) == "CorvaneDocumentView(<stale>)"
    with pytest.raises(KeyError, match="stale view"):
        del view["b"]


def test_sequence_view():
    doc = corvane.loads("s: [a, [b]]\n", option=RT)
    view = doc["s"]
    with pytest.raises(TypeError, match="node is not a mapping"):
        view.keys()
    with pytest.raises(IndexError, match="index out of range"):
        view[5]
    with pytest.raises(IndexError, match="index out of range"):
        view[5] = 1
    items = list(view)
    assert items[0] == "a" and items[1].to_dict() == ["b"]
    with pytest.raises(KeyError) as info:
        list(corvane.loads("m: {x: 1}", option=RT)["m"])
    assert info.value.args == ("0",)


def test_edits_through_views_reach_the_document():
    doc = corvane.loads("a:\n  b: 1 # one\n  c: [2]\n", option=RT)
    doc["a"]["b"] = 10
    doc["a"]["c"][0] = 20
    doc["a"]["d"] = {"e": True}
    assert doc.to_dict() == {"a": {"b": 10, "c": [20], "d": {"e": True}}}
    assert doc.node["a"]["b"].comment == "one"
    del doc["a"]["c"]
    assert corvane.loads(doc.to_yaml()) == {"a": {"b": 10, "d": {"e": True}}}


def test_view_through_an_alias_edits_the_anchored_container():
    doc = corvane.loads("a: &x {k: 1}\nb: *x\n", option=RT)
    doc["b"]["k"] = 2
    assert doc.to_dict() == {"a": {"k": 2}, "b": {"k": 2}}


def test_view_to_yaml_is_written_anew():
    doc = corvane.loads("a:\n  b:    1\n", option=RT)
    assert doc.to_yaml() == b"a:\n  b:    1\n"
    assert corvane.loads(doc["a"].to_yaml()) == {"b": 1}


def test_views_in_dumps_and_to_json():
    doc = corvane.loads("a: {b: 1}\n", option=RT)
    assert corvane.loads(corvane.dumps(doc["a"])) == {"b": 1}
    assert corvane.to_json(doc["a"]) == b'{"b":1}'
