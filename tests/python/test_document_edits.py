# Edits that must not corrupt the text: comment setters refuse what would turn into
# YAML, tags carried over onto a new value stay only when they name its type, aliases
# follow the most recent definition and carry no tag or directive.
import pytest

import corvane

RT = corvane.OPT_ROUND_TRIP


@pytest.mark.parametrize("attribute, text, match", [
    pytest.param("comment", "x\nc: 3", "line break", id="inline LF"),
    pytest.param("comment", "x\rc: 3", "line break", id="inline CR"),
    pytest.param("comment", "nul\0", r"character \"\\0\"", id="inline NUL"),
    pytest.param("comment_before", "x\x07", "character", id="head control"),
    pytest.param("comment_after", "x\ufeffy", "character", id="foot byte-order mark"),
    pytest.param("comment_before", "a\x85b", "line break", id="head next-line"),
])
def test_comment_text_that_would_not_read_back_is_refused(attribute, text, match):
    # `node.comment = "x\nc: 3"` added a key `c: 3`; a NUL made the file unreadable.
    doc = corvane.loads("a: 1\nb:\n  - 2\n", option=RT)
    node = doc.node if attribute == "comment_after" else doc.node["a"]
    with pytest.raises(ValueError, match=match):
        setattr(node, attribute, text)
    assert doc.to_yaml() == b"a: 1\nb:\n  - 2\n"


@pytest.mark.parametrize("text, expected", [
    pytest.param("one\rtwo", ["one", "two"], id="CR"),
    pytest.param("one\r\ntwo", ["one", "two"], id="CRLF"),
    pytest.param("one\ntwo\n", ["one", "two", ""], id="LF"),
])
def test_head_comments_split_at_every_line_break(text, expected):
    doc = corvane.loads("a: 1\n", option=RT)
    doc.node["a"].comment_before = text
    written = doc.to_yaml()
    assert corvane.loads(written) == {"a": 1}
    assert written.split(b"\n")[:len(expected)] == [("# " + line if line else "#").encode() for line in expected]
    assert corvane.loads(written, option=RT).node["a"].comment_before == "\n".join(expected)


@pytest.mark.parametrize("text, value, expected", [
    pytest.param("a: !!int 1\n", "0x1F", {"a": "0x1F"}, id="int tag dropped for a text"),
    pytest.param("a: !!str x\n", False, {"a": False}, id="str tag dropped for a bool"),
    pytest.param("a: !!str x\n", None, {"a": None}, id="str tag dropped for None"),
    pytest.param("a: !!str x\n", "y", {"a": "y"}, id="str tag kept for a text"),
    pytest.param("a: !!int 1\n", 5, {"a": 5}, id="int tag kept for an int"),
    pytest.param("a: !!float 1.5\n", 2, {"a": 2}, id="float tag dropped for an int"),
    pytest.param("a: !!map {k: 1}\n", [1], {"a": [1]}, id="map tag dropped for a list"),
])
def test_carried_over_tags_name_the_new_value(text, value, expected):
    # An `!!int` node given '0x1F' became 31; `!!str` given False became 'false'.
    doc = corvane.loads(text, option=RT)
    doc["a"] = value
    assert corvane.loads(doc.to_yaml()) == expected
    assert doc.to_dict() == expected


def test_aliases_follow_the_most_recent_definition():
    # `value` followed the latest `&x` but `target` and indexing through the alias the first.
    doc = corvane.loads("a: &x [1]\nb: &x [2]\nc: *x\n", option=RT)
    alias = doc.node["c"]
    assert alias.value == [2]
    assert alias.target.line == 2
    assert alias[0].value == 2
    assert doc["c"][0] == 2


@pytest.mark.parametrize("text, expected", [
    pytest.param("a: &x 1\nb: !!str 2\n", b"a: &x 1\nb: *x\n", id="tagged node"),
    pytest.param("a: &x 1\nb: !custom 2\n", b"a: &x 1\nb: *x\n", id="custom tag"),
])
def test_alias_made_from_a_tagged_node_carries_no_tag(text, expected):
    # `!!int *x` was written, which does not read.
    doc = corvane.loads(text, option=RT)
    doc.node["b"].make_alias("x")
    assert doc.to_yaml() == expected
    assert corvane.loads(doc.to_yaml()) == {"a": 1, "b": 1}


def test_alias_made_from_an_include_drops_the_directive(tmp_path):
    # `!include inc.yaml` stayed on the alias, and save() overwrote inc.yaml with `*x`.
    (tmp_path / "inc.yaml").write_text("k: 1\n")
    main = tmp_path / "main.yaml"
    main.write_text("a: &x {k: 0}\nb: !include inc.yaml\n")
    doc = corvane.loads(main.read_text(), option=RT | corvane.OPT_INCLUDES, include_dir=str(tmp_path),
                        root_path=str(main))
    doc.set_origin(str(main))
    doc.node["b"].make_alias("x")
    assert not doc.node["b"].is_include
    assert doc.save() == [str(main)]
    assert main.read_bytes() == b"a: &x {k: 0}\nb: *x\n"
    assert (tmp_path / "inc.yaml").read_bytes() == b"k: 1\n"


def test_edits_through_a_handle_reach_only_its_node():
    # A handle addressed a path: after `del d[0]` the handle made for item 1 wrote over
    # the old item 2.
    doc = corvane.loads("- a\n- b\n- c\n", option=RT)
    handle = doc.node[1]
    del doc[0]
    assert handle.value == "c"  # reads follow the path
    for edit in [lambda: setattr(handle, "value", "X"), lambda: setattr(handle, "comment", "x"),
                 lambda: handle.make_alias("x")]:
        with pytest.raises(KeyError, match="stale node"):
            edit()
    assert doc.to_dict() == ["b", "c"]

    doc = corvane.loads("a: 1\nb: {x: 1}\n", option=RT)
    handle, view = doc.node["a"], doc["b"]
    handle.value = 5  # the handle's own edits keep it valid
    handle.comment = "c"
    handle.value = 6
    assert doc.to_yaml() == b"a: 6 # c\nb: {x: 1}\n"
    doc["a"] = 7
    doc["b"] = {"y": 2}
    with pytest.raises(KeyError, match="stale node"):
        handle.value = 8
    with pytest.raises(KeyError, match="stale view"):
        view["z"] = 1
    with pytest.raises(KeyError, match="stale view"):
        del view["y"]
    assert doc.to_dict() == {"a": 7, "b": {"y": 2}}


def test_dates_read_with_timestamps_can_be_assigned_back():
    # `d["d"] = d["d"]` raised TypeError: dates had no node form.
    import datetime
    option = RT | corvane.OPT_TIMESTAMPS
    doc = corvane.loads("d: 2001-12-14\nt: 2001-12-14t21:59:43.10-05:00\n", option=option)
    before = doc.to_dict()
    doc["d"] = doc["d"]
    doc["t"] = doc["t"]
    doc["n"] = datetime.datetime(2020, 1, 2, 3, 4, 5, 123456, tzinfo=datetime.timezone.utc)
    assert corvane.loads(doc.to_yaml(), option=corvane.OPT_TIMESTAMPS) == doc.to_dict()
    assert doc.to_dict() == {**before, "n": datetime.datetime(2020, 1, 2, 3, 4, 5, 123456,
                                                              tzinfo=datetime.timezone.utc)}
    with pytest.raises(TypeError, match="cannot convert"):
        doc["x"] = datetime.time(1, 2)


@pytest.mark.parametrize("digits", [4301, 100_000], ids=["just over the interpreter's limit", "100,000"])
@pytest.mark.parametrize("sign", ["", "-"], ids=["positive", "negative"])
def test_ints_past_the_interpreter_digit_limit_can_be_assigned(digits, sign):
    # Assigning one raised ValueError: the value went through str(), which refuses
    # more than 4300 digits.
    text = sign + ("9" + "31415926" * (digits // 8 + 1))[:digits]
    number = corvane.loads(text.encode())
    doc = corvane.loads("a: 1\nb: [2]\n", option=RT)
    doc["a"] = number
    doc["b"][0] = number
    doc["c"] = {"nested": [number]}
    written = doc.to_yaml()
    assert written.startswith(b"a: " + text.encode() + b"\n")
    assert corvane.loads(written) == {"a": number, "b": [number], "c": {"nested": [number]}}
    assert doc.to_dict() == corvane.loads(written)


def test_lookups_stay_right_on_long_mappings_through_edits():
    # Long mappings are searched through a key index and reads share an anchor table:
    # both must follow every edit (appended, deleted, re-added and re-anchored keys).
    text = "base: &b {x: 1}\n" + "".join(f"k{i}: {i}\n" for i in range(40)) + "'7': quoted\n7: plain\nr: *b\n"
    doc = corvane.loads(text, option=RT)
    assert doc["k39"] == 39 and doc["7"] == "quoted" and doc[7] == "plain" and "k0" in doc
    doc["new"] = 1
    del doc["k3"]
    doc["k3"] = "again"
    doc["base"]["x"] = 2
    assert doc["new"] == 1 and doc["k3"] == "again" and doc["r"]["x"] == 2
    assert "k3" in doc and "k99" not in doc
    with pytest.raises(KeyError):
        doc["k99"]
    view = doc["base"]
    view["y"] = 3
    assert doc["r"].to_dict() == {"x": 2, "y": 3}
    expected = {**{f"k{i}": i for i in range(40) if i != 3}, "7": "quoted", 7: "plain",
                "new": 1, "k3": "again", "base": {"x": 2, "y": 3}, "r": {"x": 2, "y": 3}}
    assert doc.to_dict() == expected
    assert corvane.loads(doc.to_yaml()) == expected


@pytest.mark.parametrize("call, expected", [
    pytest.param(lambda d: d.get("a", 5), 1, id="positional"),
    pytest.param(lambda d: d.get(key="zz", default=None), None, id="default None by name"),
    pytest.param(lambda d: d.get("zz", default=7), 7, id="mixed"),
    pytest.param(lambda d: d["b"].get(key="x", default=0), 2, id="view"),
])
def test_method_arguments_by_position_or_name(call, expected):
    # Methods are bound by the module's one argument binder, by position or by name.
    assert call(corvane.loads("a: 1\nb: {x: 2}\n", option=RT)) == expected


@pytest.mark.parametrize("call, message", [
    pytest.param(lambda d: d.get("a"), r"get\(\) missing required positional argument: 'default'", id="missing"),
    pytest.param(lambda d: d.get("a", 1, key="a"), r"get\(\) got multiple values for argument 'key'", id="twice"),
    pytest.param(lambda d: d.save(1, 2), r"save\(\) takes 1 positional argument but 2 were given", id="too many"),
    pytest.param(lambda d: d.locate(paths=[]), r"locate\(\) got an unexpected keyword argument 'paths'",
                 id="unknown"),
])
def test_method_argument_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call(corvane.loads("a: 1\n", option=RT))
