# The round-trip writer after edits: every line the edit did not change comes back
# byte for byte (comments as written, blank lines, indentation, line endings, styles),
# nodes a directive made are written as the directive, and no text is written that
# would not read back.
import pytest

import corvane
import edit_kinds

RT = corvane.OPT_ROUND_TRIP
DIRECTIVES = RT | corvane.OPT_INCLUDES | corvane.OPT_SECRETS | corvane.OPT_ENV_VAR


def edited(text, path, value):
    doc = corvane.loads(text, option=RT)
    node = doc
    for step in path[:-1]:
        node = node[step]
    node[path[-1]] = value
    return doc.to_yaml()


@pytest.mark.parametrize("text, path, value, expected", [
    pytest.param("## Helm\n##\nreplicas: 1\n#x tight\n#! bang\nname: a   # note\n", ["replicas"], 3,
                 "## Helm\n##\nreplicas: 3\n#x tight\n#! bang\nname: a   # note\n", id="comments of every shape"),
    pytest.param("a: 1\r\n\r\nb: 'x'\r\nc: 3\n", ["b"], "y", "a: 1\r\n\r\nb: 'y'\r\nc: 3\n",
                 id="line endings and quoting kept"),
    pytest.param("top:\n    inner:\n        leaf: 1\n    list:\n    - a\n", ["top", "inner", "leaf"], 2,
                 "top:\n    inner:\n        leaf: 2\n    list:\n    - a\n", id="indent of four and indentless list"),
    pytest.param("\ufeff%YAML 1.2\n---\na: 1\n...\n", ["a"], 2, "\ufeff%YAML 1.2\n---\na: 2\n...\n",
                 id="mark, directive and markers"),
    pytest.param("script: |\n    make\n    make test\nnext: 1\n", ["script"], "make\nmake check\n",
                 "script: |\n    make\n    make check\nnext: 1\n", id="literal block stays literal"),
    pytest.param("a: [x, y]  # note\nb: 1\n", ["b"], 2, "a: [x, y]  # note\nb: 2\n",
                 id="comment after a flow collection"),
    pytest.param("m: [\n  x,  # first\n  y,  # second\n  ]\n", ["m", 1], "z", "m: [\n  x,  # first\n  z,  # second\n  ]\n",
                 id="per-item comments in a multi-line flow sequence"),
    pytest.param("a:\n  b: 1\n\n\n# tail\nc: 2\n", ["a", "new"], "v", "a:\n  b: 1\n  new: v\n\n\n# tail\nc: 2\n",
                 id="new key at its siblings' column"),
    pytest.param("? b\n&anchor c: 1\n", ["c"], 2, "? b\n&anchor c: 2\n", id="property after an explicit key"),
    pytest.param("a: 1\nb: [1, 2]  # c\n", ["b"], ["x", {"k": [1]}], "a: 1\nb: [x, {k: [1]}]  # c\n",
                 id="list over a flow sequence stays flow"),
    pytest.param("a: 'x'\nb: 2\n", ["a"], "it's", "a: 'it''s'\nb: 2\n", id="quoting of the replaced value"),
    pytest.param("top:\n    inner:\n        leaf: 1\n", ["top", "new"], {"k": {"x": 1}},
                 "top:\n    inner:\n        leaf: 1\n    new:\n        k:\n            x: 1\n",
                 id="new nested mapping takes the file's indentation"),
])
def test_edit_changes_only_its_line(text, path, value, expected):
    assert edited(text, path, value) == expected.encode()


def edit_each(text, edits):
    doc = corvane.loads(text, option=RT)
    for path, value in edits:
        node = doc
        for step in path[:-1]:
            node = node[step]
        node[path[-1]] = value
    return doc.to_yaml()


# Saving reads back only the top-level entries an edit touched; the entries around
# them, the ones that grew or shrank by lines, and the last one must still come back
# as written and read as the edited tree.
LAYOUT = "# head\na: 1\nb:\n  - x\n  - y\n# between\nc: &c {k: v}\nd: *c\ne: last\n"


@pytest.mark.parametrize("edits, expected", [
    pytest.param([(["a"], 2)], "# head\na: 2\nb:\n  - x\n  - y\n# between\nc: &c {k: v}\nd: *c\ne: last\n",
                 id="first entry"),
    pytest.param([(["e"], "end")], "# head\na: 1\nb:\n  - x\n  - y\n# between\nc: &c {k: v}\nd: *c\ne: end\n",
                 id="last entry"),
    pytest.param([(["b"], "flat"), (["e"], 5)],
                 "# head\na: 1\nb: flat\n# between\nc: &c {k: v}\nd: *c\ne: 5\n", id="an entry shrinks before another edit"),
    pytest.param([(["a"], {"p": 1, "q": [1, 2]}), (["c", "k"], "w")],
                 "# head\na:\n  p: 1\n  q:\n  - 1\n  - 2\nb:\n  - x\n  - y\n# between\nc: &c {k: w}\nd: *c\ne: last\n",
                 id="an entry grows before an anchored one"),
])
def test_touched_entries_read_back_in_place(edits, expected):
    assert edit_each(LAYOUT, edits) == expected.encode()


@pytest.mark.parametrize("edit, expected", [
    pytest.param(lambda d: setattr(d.node["a"], "comment_before", "new top"),
                 "# new top\na: 1  # one\n\nb:\n  c: 2\n", id="comment above the first key"),
    pytest.param(lambda d: setattr(d.node["b"]["c"], "comment_before", "about c"),
                 "# top\na: 1  # one\n\nb:\n  # about c\n  c: 2\n", id="comment above a nested key"),
    pytest.param(lambda d: setattr(d.node["a"], "comment", "changed"),
                 "# top\na: 1  # changed\n\nb:\n  c: 2\n", id="inline comment keeps its column"),
    pytest.param(lambda d: setattr(d.node["a"], "anchor", "n"),
                 "# top\na: &n 1  # one\n\nb:\n  c: 2\n", id="anchor on a scalar"),
])
def test_comment_and_anchor_edits_change_only_their_lines(edit, expected):
    doc = corvane.loads("# top\na: 1  # one\n\nb:\n  c: 2\n", option=RT)
    edit(doc)
    assert doc.to_yaml() == expected.encode()


def test_document_edited_back_is_its_source():
    text = "# c\na: \"x\\ty\"   # q\nb: 'it''s'\n"
    doc = corvane.loads(text, option=RT)
    doc["a"] = "other"
    assert doc.to_yaml() != text.encode()
    doc["a"] = "x\ty"
    assert doc.to_yaml() == text.encode()


def test_stream_keeps_the_version_that_governs_it():
    # The %YAML line of an empty first document governs the stream: "yes" stays a bool.
    doc = corvane.loads("%YAML 1.1\n---\n---\na: yes\nb: 1\n", option=RT)
    doc[1]["b"] = 2
    assert corvane.loads_all(doc.to_yaml())[-1] == {"a": True, "b": 2}
    doc = corvane.loads("%YAML 1.1\n---\nx: 1\n---\na: yes\n", option=RT)
    del doc[0]
    assert corvane.loads_all(doc.to_yaml()) == [{"a": True}]


def test_round_trip_refuses_what_the_plain_road_refuses():
    text = "- a\n-b c\n- d\n"
    with pytest.raises(corvane.CorvaneParseError, match="trailing content after document"):
        corvane.loads(text)
    with pytest.raises(corvane.CorvaneParseError, match="trailing content after document"):
        corvane.loads(text, option=RT)


@pytest.fixture
def tree(tmp_path):
    (tmp_path / "secrets.yaml").write_text("pw: hunter2\n")
    (tmp_path / "inc.yaml").write_text("k: included\n")
    return tmp_path


@pytest.mark.parametrize("text", [
    pytest.param("a: {p: !secret pw, q: !include inc.yaml}\nb: 1\n", id="flow mapping"),
    pytest.param("a: [!secret pw, !include inc.yaml]  # c\nb: 1\n", id="flow sequence"),
    pytest.param("a: !secret pw\nq: !include inc.yaml  # c\nb: 1\n", id="block"),
])
def test_directives_are_written_as_directives(tree, text):
    doc = corvane.loads(text, option=DIRECTIVES, include_dir=tree)
    doc["b"] = 2
    out = doc.to_yaml().decode()
    assert out == text.replace("b: 1", "b: 2")
    # Written anew (a new key next to them), they still stand as directives.
    doc["a"] = {"p": 1}
    out = doc.to_yaml().decode()
    assert "hunter2" not in out and "included" not in out


def test_tolerated_missing_directives_stay_directives(tree):
    text = "a: !secret nope\nc: !env_var CORVANE_TEST_SURELY_UNSET\nb: 1\n"
    doc = corvane.loads(text, option=DIRECTIVES | corvane.OPT_SECRET_NOT_FOUND_WARN | corvane.OPT_ENV_VAR_NOT_FOUND_WARN,
                        include_dir=tree, on_missing_secret=lambda *a: None, on_missing_env_var=lambda *a: None)
    assert doc.to_dict() == {"a": None, "c": None, "b": 1}
    doc["b"] = {"x": [1]}
    out = doc.to_yaml().decode()
    assert out.startswith("a: !secret nope\nc: !env_var CORVANE_TEST_SURELY_UNSET\n")


def anchor_and_alias(doc):
    doc.node["list"][0].anchor = "a"
    doc.node["list"][1].make_alias("a")


def setter(path, attribute, value):
    return lambda doc: setattr(edit_kinds.node_at(doc, path), attribute, value)


def assign(path, value):
    return lambda doc: edit_kinds.view_at(doc, path[:-1]).__setitem__(path[-1], value)


def delete(path):
    return lambda doc: edit_kinds.view_at(doc, path[:-1]).__delitem__(path[-1])


def drop_document_then(index, key, value):
    def edit(doc):
        del doc[index]
        doc[key] = value
    return edit


LONG_KEY = "k" * 1100


# Each edit rewrites only the lines it must; the text reads back to the edited tree.
@pytest.mark.parametrize("text, edit, expected", [
    pytest.param("list:\n- - x\n- z\n", anchor_and_alias, "list:\n- &a\n  - x\n- *a\n",
                 id="anchor on a compact nested sequence"),
    pytest.param("%TAG !e! tag:example.com,2000:\n---\n!e!foo x\n", setter([], "value", [1]),
                 "%TAG !e! tag:example.com,2000:\n---\n!e!foo\n- 1\n", id="root replaced keeps its tag directive"),
    pytest.param("a: 1\n", assign([LONG_KEY], 1), f"a: 1\n? {LONG_KEY}\n: 1\n", id="key past the implicit limit"),
    pytest.param("a: |\n  x\nb: 1\n", assign(["a"], "x\u2028y\n"), 'a: "x\\Ly\\n"\nb: 1\n',
                 id="line separator into a literal"),
    pytest.param("a: >\n  x\nb: 1\n", assign(["a"], "x\u2029y\n"), 'a: "x\\Py\\n"\nb: 1\n',
                 id="paragraph separator into a folded"),
    pytest.param("a: 'x'\nb: 1\n", assign(["a"], "x\u0085y"), 'a: "x\\Ny"\nb: 1\n', id="next line into single quotes"),
    pytest.param("a:\n  c: [x, y]  # note\n  d: 1\nb: 2\n", setter(["a"], "anchor", "q"),
                 "a: &q\n  c: [x, y]  # note\n  d: 1\nb: 2\n", id="anchor on a block mapping"),
    pytest.param("a: &q  # keep\n  c: 1\nb: 2\n", setter(["a"], "anchor", "r"), "a: &r  # keep\n  c: 1\nb: 2\n",
                 id="anchor renamed before a comment"),
    pytest.param("a:\n  c: [x, y]  # note\nb: 2\n", setter(["a"], "comment", "new"),
                 "a: # new\n  c: [x, y]  # note\nb: 2\n", id="comment on a block mapping"),
    pytest.param("a:   # old\n  c: 1\n", setter(["a"], "comment", None), "a:\n  c: 1\n",
                 id="comment of a block mapping removed"),
    pytest.param("a:\n  c: [x, y]  # note\nb: 2\n", setter(["a"], "comment_after", "after"),
                 "a:\n  c: [x, y]  # note\n  # after\nb: 2\n", id="comment after a block mapping"),
    pytest.param("## banner\n#!shebang-like\na: 1\nb: >\n  folded\n  text\n", setter([], "comment_after", "end"),
                 "## banner\n#!shebang-like\na: 1\nb: >\n  folded\n  text\n# end\n", id="comment after the root"),
    pytest.param("a: 1\n# old end\n", setter([], "comment_after", "new end"), "a: 1\n# new end\n",
                 id="comment after the root replaced"),
    pytest.param("# h\na: 1\n", setter([], "comment", "root"), "# h\n# root\na: 1\n",
                 id="comment on the root collection"),
    pytest.param("- a: 1\n  b: [ 2 ]   # c\n- x\n", delete([0, "a"]), "- b: [ 2 ]   # c\n- x\n",
                 id="first key of a dash item deleted"),
    pytest.param("- a: 1\n  b: [ 2 ]   # c\n- x\n", assign([0, "a"], {"k": 1}),
                 "- a:\n    k: 1\n  b: [ 2 ]   # c\n- x\n", id="first key of a dash item replaced"),
    pytest.param("- a: 1\n  b: 2\n", setter([0], "anchor", "i"), "- &i\n  a: 1\n  b: 2\n",
                 id="anchor on a compact mapping item"),
    pytest.param("\ufeffa:\r\n  ##x\r\n  b: 1\r\nc: 2\r\n", setter(["a"], "anchor", "q"),
                 "\ufeffa: &q\r\n  ##x\r\n  b: 1\r\nc: 2\r\n", id="mark, CR LF and banner kept"),
    pytest.param("# before\n---\n#x\n\na: 1\n", delete(["a"]), "# before\n---\n#x\n\n{}\n",
                 id="only key deleted"),
    pytest.param("#x\nm:\n  a: 1\n\n  #y\n  b: 2\nn: 3\n", delete(["m", "b"]), "#x\nm:\n  a: 1\n\nn: 3\n",
                 id="last nested key deleted"),
    pytest.param("a: |\n  one\n  two\n\nb: 1\n", assign(["a"], "one\nTWO\n"), "a: |\n  one\n  TWO\n\nb: 1\n",
                 id="literal line changed, blank line after kept"),
    pytest.param("a: |\n  one\n  two", assign(["a"], "one\nTWO"), "a: |\n  one\n  TWO",
                 id="literal ending the text without a line break"),
    pytest.param("a: >\n  one\n    more\n  two\nb: 1\n", assign(["a"], "ONE\n  more\ntwo\n"),
                 "a: >\n  ONE\n    more\n  two\nb: 1\n", id="folded with a more-indented line"),
    pytest.param("a: >\n  one\n  two\n\n  three\nb: 1\n", assign(["a"], "one two\nTHREE\n"),
                 "a: >\n  one\n  two\n\n  THREE\nb: 1\n", id="folded paragraph keeps its lines"),
    pytest.param("a: |\n  one\n   \n  two\nb: 1\n", assign(["a"], "ONE\n \ntwo\n"),
                 "a: |\n  ONE\n   \n  two\nb: 1\n", id="space-only line kept"),
    pytest.param("a: |4\n    x\n    y\n", assign(["a"], "x\n  y\n"), "a: |4\n    x\n      y\n",
                 id="indentation digit kept"),
    pytest.param("a: 1\n---\n# only\n# comments\n", lambda d: d[0].__setitem__("a", 2),
                 "a: 2\n---\n# only\n# comments\n", id="comment-only document stays"),
    pytest.param("\ufeff# c\r\na: 1\r\n", setter([], "value", [1, {"k": 2}]), "\ufeff# c\r\n- 1\r\n- k: 2\r\n",
                 id="written anew with its mark and CR LF"),
    pytest.param("## banner\n#!tool\na: 1\n", setter([], "value", [1]), "## banner\n#!tool\n- 1\n",
                 id="written anew with its banners"),
    # An edit inside one top-level entry of a single document is written from that
    # entry's own lines; what stands around it (the comments above the next key, the
    # text after the last entry, other documents and markers, an anchor defined
    # earlier) stays put.
    pytest.param("a:\n  b: 1\n  # about c\n\n# also c\nc: 2\n", assign(["a", "b"], 5),
                 "a:\n  b: 5\n  # about c\n\n# also c\nc: 2\n", id="comments above the next key"),
    pytest.param("a: 1\nb:\n  c: 2\n  # inner end\n\n# end\n", assign(["b", "c"], 3),
                 "a: 1\nb:\n  c: 3\n  # inner end\n\n# end\n", id="comments after the last entry"),
    pytest.param("l: 1\nm:\n  ? >\n    a\n  :\nn: 1\n", setter(["m"], "anchor", "x"),
                 "l: 1\nm: &x\n  ? >\n    a\n  :\nn: 1\n", id="empty value of an explicit key"),
    pytest.param("a: &x 1\nb: [*x, 2]\nc: 3\n", assign(["b", 1], 3), "a: &x 1\nb: [*x, 3]\nc: 3\n",
                 id="alias of an anchor in an earlier entry"),
    pytest.param("\ufeffa: 1\r\nb:\r\n  c: 2\r\n# z\r\nd: 4\r\n", assign(["b", "c"], 7),
                 "\ufeffa: 1\r\nb:\r\n  c: 7\r\n# z\r\nd: 4\r\n", id="mark and CR LF"),
    pytest.param("--- # s\nb: 1\nc: 3\n...\n", assign(["c"], 5), "--- # s\nb: 1\nc: 5\n...\n",
                 id="document markers"),
    pytest.param("a: 1\n---\nb: 2\nc: 3\n", drop_document_then(0, "c", 5), "---\nb: 2\nc: 5\n",
                 id="document before it deleted"),
    pytest.param("b: 1\nc: 3\n---\nd: 4\n", drop_document_then(1, "c", 5), "b: 1\nc: 5\n",
                 id="document after it deleted"),
    pytest.param("a: 1\nb:\n  c: 2\n\n# end\n", lambda d: (assign(["a"], 5)(d), assign(["new"], {"k": 1})(d)),
                 "a: 5\nb:\n  c: 2\nnew:\n  k: 1\n\n# end\n", id="key appended before the closing comment"),
    pytest.param("a: 1\r\nb: [x]", assign(["new"], {"k": 1}), "a: 1\r\nb: [x]\r\nnew:\r\n  k: 1",
                 id="key appended to a last line without a break"),
])
def test_edits_rewrite_only_their_lines(text, edit, expected):
    doc = corvane.loads(text, option=RT)
    edit(doc)
    out = doc.to_yaml()
    assert out.decode() == expected
    corvane.loads_all(out)  # the plain road reads it too
    assert corvane.loads(out, option=RT).to_dict() == doc.to_dict()


@pytest.mark.parametrize("text, path, attribute", [
    pytest.param("m:\n  a: 1\nn: 2\n", ["m"], "comment", id="line comment of a block mapping"),
    pytest.param("m:\n  - 1\nn: 2\n", ["m"], "comment", id="line comment of a block sequence"),
    pytest.param("m:\n  a: 1\nn: 2\n", ["m"], "comment_before", id="comment above a key"),
    pytest.param("- a: 1\n  b: 2\n", [0], "comment", id="line comment of a compact item"),
])
def test_comments_set_read_back_where_they_were_set(text, path, attribute):
    doc = corvane.loads(text, option=RT)
    node = doc.node
    for step in path:
        node = node[step]
    setattr(node, attribute, "new")
    again = corvane.loads(doc.to_yaml(), option=RT).node
    for step in path:
        again = again[step]
    assert getattr(again, attribute) == "new"
