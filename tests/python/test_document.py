# CorvaneDocument: item access by value, keys, length, membership, leaf walks,
# locate and anchors, item assignment and deletion, and iteration over streams.
import pytest

import corvane

RT = corvane.OPT_ROUND_TRIP


def load(text, option=0):
    return corvane.loads(text, option=RT | option)


def test_item_access_gives_values_and_views():
    doc = load("a: 1\nb: [1, 2]\n")
    assert doc["a"] == 1
    assert type(doc["b"]).__name__ == "CorvaneDocumentView"
    assert doc["b"].to_dict() == [1, 2]
    with pytest.raises(KeyError) as info:
        doc["c"]
    assert info.value.args == ("c",)
    assert doc.get("c", 0) == 0
    assert doc.get("a", 0) == 1
    with pytest.raises(TypeError, match="default"):
        doc.get("c")


def test_keys_match_by_value_and_membership_by_text():
    doc = load("1: x\ntrue: y\n")
    assert doc[1] == "y"  # last entry first, and True == 1
    assert 1 not in doc
    assert "1" in doc


def test_duplicate_keys_count_once():
    doc = load("a: 1\na: 2\nb: 3\n")
    assert doc.keys() == ["a", "b"]
    assert len(doc) == 2
    assert doc["a"] == 2


def test_sequence_root():
    doc = load("- a\n- b\n")
    assert doc[0] == "a"
    with pytest.raises(IndexError, match="index out of range"):
        doc["0"]
    with pytest.raises(TypeError, match="node is not a mapping"):
        doc.keys()
    assert len(doc) == 2
    assert list(doc) == ["a", "b"]


def test_stream_of_documents():
    doc = load("a: 1\n---\nb: 2\n")
    assert len(doc) == 2
    with pytest.raises(KeyError, match="multi-document access requires an integer index"):
        doc["b"]
    with pytest.raises(IndexError, match="index out of range"):
        doc[2]
    assert doc[1].to_dict() == {"b": 2}
    assert doc.to_dict() == [{"a": 1}, {"b": 2}]
    assert doc.walk() == [(("a",), 1)]
    assert [v.to_dict() for v in doc] == [{"a": 1}, {"b": 2}]
    with pytest.raises(TypeError, match="only available on a single mapping document"):
        doc.keys()
    assert repr(doc) == "CorvaneDocument(documents=2)"


def test_view_of_second_document_edits_that_document():
    doc = load("a: 1\n---\nb: 2\n")
    second = doc[1]
    second["b"] = 5
    assert doc.to_dict() == [{"a": 1}, {"b": 5}]
    assert second.node.value == {"b": 5}


def test_empty_document():
    doc = load("")
    assert len(doc) == 0
    assert doc.to_dict() == []
    assert doc.range() is None
    assert doc.walk() == []
    assert doc.anchors == {}
    with pytest.raises(IndexError, match="index out of range"):
        doc[0]
    assert repr(doc) == "CorvaneDocument(documents=0)"
    with pytest.raises(KeyError, match="stale node"):
        doc.node.value
    assert doc.to_yaml() == b""


def test_walk_lists_leaves_with_paths():
    doc = load("a: {b: 1, c: [2, 3]}\nd: {}\n")
    assert doc.walk() == [(("a", "b"), 1), (("a", "c", 0), 2), (("a", "c", 1), 3)]


def test_locate():
    doc = load("a: [x]\n")
    node = doc.locate(["a", 0])
    assert (node.value, node.line) == ("x", 1)
    with pytest.raises(TypeError, match="not a str"):
        doc.locate("a")
    assert doc.locate(["zz"]) is None
    assert doc.locate([]).value == {"a": ["x"]}
    with pytest.raises(TypeError, match="mapping keys must be str or int"):
        doc.locate([1.5])


def test_anchors_map_to_the_last_definition():
    doc = load("a: &x 1\nb: &x 2\n")
    assert list(doc.anchors) == ["x"]
    assert doc.anchors["x"].value == 2


def test_merge_keys_listed_apart_but_applied_in_values():
    doc = load("base: &b {x: 1}\nm:\n  <<: *b\n  y: 2\n")
    assert doc["m"].keys() == ["<<", "y"]
    assert doc["m"].to_dict() == {"x": 1, "y": 2}


def test_iterating_a_mapping_stops_at_the_first_missing_integer():
    doc = load("a: 1\n")
    with pytest.raises(KeyError) as info:
        list(doc)
    assert info.value.args == ("0",)


# ---- assignment and deletion ------------------------------------------------------------

def test_assignment_keeps_the_inline_comment_and_appends_new_keys():
    doc = load("a: 1 # keep\nb: 2\n")
    doc["a"] = 5
    assert doc.node["a"].comment == "keep"
    doc["c"] = 3
    assert doc.keys() == ["a", "b", "c"]
    text = doc.to_yaml()
    assert b"# keep" in text and text.endswith(b"c: 3\n")
    assert corvane.loads(text) == {"a": 5, "b": 2, "c": 3}


def test_assignment_by_value_equality():
    doc = load("1: x\n")
    doc[1] = "y"
    assert doc.to_dict() == {1: "y"}
    doc["1"] = "z"
    assert doc.to_dict() == {1: "y", "1": "z"}
    assert corvane.loads(doc.to_yaml()) == {1: "y", "1": "z"}


def test_sequence_assignment_and_deletion():
    doc = load("- a\n- b\n")
    doc[1] = "c"
    assert doc.to_dict() == ["a", "c"]
    with pytest.raises(IndexError, match="index out of range"):
        doc[2] = "x"
    with pytest.raises(TypeError):
        doc["x"] = 1
    del doc[0]
    assert doc.to_dict() == ["c"]


def test_deletion_removes_every_matching_entry():
    doc = load("a: 1\na: 2\nb: 3\n")
    del doc["a"]
    assert doc.to_dict() == {"b": 3}
    with pytest.raises(KeyError) as info:
        del doc["z"]
    assert info.value.args == ("z",)


@pytest.mark.parametrize("text, delete, refused", [
    pytest.param("a: &x 1\nb: *x\n", ["a"], "x", id="last definition in use"),
    pytest.param("a: &x 1\nb: *x\n", ["b", "a"], None, id="alias removed first"),
    pytest.param("a: &x 1\nb: &x 2\nc: *x\n", ["a"], None, id="another definition remains"),
    pytest.param("s: [&x 1, *x]\n", ["s"], None, id="alias leaves with its anchor"),
])
def test_deletion_that_would_strand_an_alias_is_refused(text, delete, refused):
    doc = load(text)
    for key in delete[:-1]:
        del doc[key]
    if refused is None:
        del doc[delete[-1]]
        assert delete[-1] not in doc
        assert corvane.loads(doc.to_yaml()) == doc.to_dict()
        return
    before = doc.to_yaml()
    with pytest.raises(ValueError, match=rf"remove anchor '&{refused}', still referenced by an alias '\*{refused}'"):
        del doc[delete[-1]]
    assert doc.to_yaml() == before
    assert delete[-1] in doc


def test_alias_that_already_dangled_does_not_block_deletion():
    doc = load("a: &x 1\nb: *x\nc: 3\n")
    doc.node["a"].anchor = None
    del doc["c"]
    # The text would not read back: the writer refuses it rather than write it.
    with pytest.raises(ValueError, match=r"alias '\*x' has no anchor"):
        doc.to_yaml()


def test_stream_item_assignment_and_deletion():
    doc = load("a: 1\n---\nb: 2\n")
    doc[1] = {"c": 3}
    assert doc.to_dict() == [{"a": 1}, {"c": 3}]
    del doc[0]
    assert len(doc) == 1
    assert doc["c"] == 3
    assert corvane.loads(doc.to_yaml()) == {"c": 3}
    with pytest.raises(IndexError, match="index out of range"):
        load("")[0] = 1


def test_scalar_root_cannot_take_entries():
    doc = load("hello\n")
    with pytest.raises(TypeError, match="node is not a mapping or sequence"):
        doc["a"] = 1
    with pytest.raises(TypeError, match="node is not a mapping or sequence"):
        del doc["a"]


def test_handle_keeps_document_alive():
    node = load("a: 1\n").node["a"]
    assert node.value == 1


# ---- borrows ------------------------------------------------------------------------------

def test_edit_refused_while_a_read_runs():
    doc = load("a: 1\n")
    seen = []

    class Key:
        def __eq__(self, other):
            try:
                doc["b"] = 2
            except RuntimeError as error:
                seen.append(str(error))
            return False

        __hash__ = object.__hash__

    with pytest.raises(KeyError):
        doc[Key()]
    assert seen == ["Already borrowed"]
    assert doc.to_dict() == {"a": 1}


def test_read_inside_an_edit_fails_and_get_does_not_hide_it():
    doc = load("- a\n- b\n")

    class Index:
        def __index__(self):
            return doc.get(0, "default")

    with pytest.raises(Exception, match="^Already mutably borrowed") as info:
        doc[Index()] = "c"
    assert not isinstance(info.value, (KeyError, IndexError, TypeError))
    assert doc.to_dict() == ["a", "b"]



@pytest.mark.parametrize("read", [
    pytest.param(lambda doc: doc.keys(), id="keys"),
    pytest.param(lambda doc: doc.walk(), id="walk"),
    pytest.param(lambda doc: doc.to_yaml(), id="to_yaml"),
    pytest.param(lambda doc: len(doc), id="len"),
    pytest.param(lambda doc: doc.origin, id="origin"),
    pytest.param(lambda doc: repr(doc), id="repr"),
])
def test_reads_refused_while_an_edit_runs(read):
    doc = load("- a\n- b\n")
    seen = []

    class Index:
        def __index__(self):
            try:
                read(doc)
            except RuntimeError as error:
                seen.append((type(error), str(error)))
            return 0

    doc[Index()] = "c"
    assert seen == [(RuntimeError, "Already mutably borrowed")]
    assert doc.to_dict() == ["c", "b"]
    doc.node  # takes no borrow at all


def test_threads_share_a_document_without_waiting():
    import threading

    doc = load("a: {x: 1}\nb: 0\n")
    problems = []

    def reader():
        for _ in range(300):
            try:
                assert doc["a"]["x"] == 1
                doc.walk()
            except RuntimeError as error:  # refused, never waited for
                assert "borrowed" in str(error)
            except Exception as error:  # the refusal of a borrow taken inside
                if not str(error).startswith("Already"):
                    problems.append(error)

    def writer():
        for i in range(300):
            try:
                doc["b"] = i
            except RuntimeError as error:
                assert str(error) == "Already borrowed"

    threads = [threading.Thread(target=reader) for _ in range(3)] + [threading.Thread(target=writer)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert problems == []
    assert corvane.loads(doc.to_yaml())["a"] == {"x": 1}
