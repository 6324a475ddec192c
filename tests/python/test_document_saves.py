# Saving edited documents with directives: every edit lands in the one file that holds
# it (or is refused before anything is written), later documents and trailing text of
# included files survive, file modes and links are kept, and every written file reads
# back to the edited tree.
import os
import stat

import pytest

import corvane

RT = corvane.OPT_ROUND_TRIP | corvane.OPT_INCLUDES


def load(tmp_path, main_text, option=0):
    main = tmp_path / "main.yaml"
    main.write_text(main_text)
    doc = corvane.loads(main_text, option=RT | option, include_dir=str(tmp_path), root_path=str(main))
    doc.set_origin(str(main))
    return doc


def write_files(tmp_path, files):
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)


def snapshot(tmp_path):
    return {str(p.relative_to(tmp_path)): p.read_bytes() for p in sorted(tmp_path.rglob("*")) if p.is_file()}


def set_item(*path_and_value):
    *path, value = path_and_value

    def edit(doc):
        target = doc
        for key in path[:-1]:
            target = target[key]
        target[path[-1]] = value
    return edit


def set_comment(*path, text):
    def edit(doc):
        node = doc.node
        for key in path:
            node = node[key]
        node.comment = text
    return edit


KEPT_INCLUDE = """\
# Database settings
##  shown to operators

db:
    host: example.org   # primary
    #  port below is the default
    port:  5432

    users:
        - admin     # keep
        -   guest
---
second: document  # untouched
"""

# name, files before, main text, options, edit, files changed (relative path -> bytes)
SCENARIOS = [
    pytest.param({"c.yaml": "x: 1\n---\ny: 2\n# tail\n"}, "a: !include c.yaml\n", 0, set_item("a", "x", 5),
                 {"c.yaml": b"x: 5\n---\ny: 2\n# tail\n"},
                 id="included file keeps its later documents and trailing comment"),
    # An edited included file was laid out anew: its comments, blank lines and 4-space
    # indentation changed. Its loaded text is now kept and only the edited line is new.
    pytest.param({"c.yaml": KEPT_INCLUDE}, "top: 1\na: !include c.yaml\n", 0, set_item("a", "db", "port", 6543),
                 {"c.yaml": KEPT_INCLUDE.replace("port:  5432", "port:  6543").encode()},
                 id="included file keeps comments, blank lines and indentation"),
    pytest.param({"inc/a.yaml": "k: 1\n", "inc/b.yaml": "k: 2  # two\n"}, "l: !include_dir_list inc\n", 0,
                 set_item("l", 1, "k", 9), {"inc/b.yaml": b"k: 9  # two\n"}, id="dir list item"),
    pytest.param({"inc/a.yaml": "k: 1\n", "inc/b.yaml": "k: 2\n"}, "l: !include_dir_named inc\n", 0,
                 set_item("l", "b", "k", 9), {"inc/b.yaml": b"k: 9\n"}, id="dir named value"),
    pytest.param({"inc/a.yaml": "- 1\n- 2\n", "inc/b.yaml": "- 3\n"}, "l: !include_dir_merge_list inc\n", 0,
                 set_item("l", 2, 9), {"inc/b.yaml": b"- 9\n"}, id="dir merge list item"),
    pytest.param({"inc/a.yaml": "p: 1\n", "inc/b.yaml": "q: 2\n"}, "l: !include_dir_merge_named inc\n", 0,
                 set_item("l", "q", 9), {"inc/b.yaml": b"q: 9\n"}, id="dir merge named entry"),
    pytest.param({"b.yaml": "!include c.yaml\n", "c.yaml": "k: 1\n"}, "a: !include b.yaml\n", 0,
                 set_item("a", "k", 2), {"c.yaml": b"k: 2\n"}, id="included file whose root is an include"),
    pytest.param({"c.yaml": "k: 1\n"}, "a: !include c.yaml\n", 0, set_comment("a", text="note"),
                 {"main.yaml": b"a: !include c.yaml # note\n"}, id="comment on an include node"),
    pytest.param({"c.yaml": "k: 1\n"}, "a: !include c.yaml\nb: 1\n", 0, set_item("b", 2),
                 {"main.yaml": b"a: !include c.yaml\nb: 2\n"}, id="edit beside an include"),
    pytest.param({"secrets.yaml": "pw: hunter2\n"}, "a: !secret pw\nb: 1\n", corvane.OPT_SECRETS, set_item("b", 2),
                 {"main.yaml": b"a: !secret pw\nb: 2\n"}, id="edit beside a secret"),
    pytest.param({}, "a: !secret nope\nb: 1\n", corvane.OPT_SECRETS | corvane.OPT_SECRET_NOT_FOUND_WARN,
                 set_item("b", 2), {"main.yaml": b"a: !secret nope\nb: 2\n"}, id="tolerated missing secret"),
]


@pytest.mark.parametrize("files, main_text, option, edit, changed", SCENARIOS)
def test_save_writes_the_file_that_holds_the_edit(tmp_path, files, main_text, option, edit, changed):
    write_files(tmp_path, files)
    doc = load(tmp_path, main_text, option)
    before = snapshot(tmp_path)
    edit(doc)
    written = doc.save()
    assert sorted(os.path.relpath(p, tmp_path) for p in written) == sorted(changed)
    assert snapshot(tmp_path) == {**before, **changed}
    again = corvane.loads((tmp_path / "main.yaml").read_text(), option=RT | option, include_dir=str(tmp_path),
                          root_path=str(tmp_path / "main.yaml"))
    assert again.to_dict() == doc.to_dict()
    assert corvane.dump_includes_map(doc) == corvane.dump_includes_map(again)


REFUSALS = [
    pytest.param({"secrets.yaml": "pw: {u: x, p: hunter2}\n"}, "a: !secret pw\nb: 1\n", corvane.OPT_SECRETS,
                 lambda d: (set_item("b", 2)(d), set_item("a", "u", "y")(d)), ValueError,
                 r"edit at \[\"a\"\]: the value came from a !secret", id="edit inside a secret"),
    pytest.param({"secrets.yaml": "m: {k: 1}\n", "b.yaml": "!secret m\n"}, "a: !include b.yaml\n",
                 corvane.OPT_SECRETS, set_item("a", "k", 2), ValueError, "!secret", id="included file holding a secret"),
    pytest.param({"c.yaml": "k: 1\n"}, "a: !include c.yaml\nb: !include c.yaml\n", 0,
                 lambda d: (set_item("a", "k", 2)(d), set_item("b", "k", 3)(d)), corvane.CorvaneIncludeError,
                 "included more than once with conflicting edits", id="one file edited differently twice"),
    pytest.param({"inc/a.yaml": "k: 1\n", "inc/b.yaml": "k: 2\n"}, "l: !include_dir_list inc\nz: 0\n", 0,
                 lambda d: (set_item("z", 1)(d), d["l"].__delitem__(0)), ValueError,
                 "removed from a directory include", id="item removed from a dir list"),
]


@pytest.mark.parametrize("files, main_text, option, edit, error, match", REFUSALS)
def test_refused_saves_write_nothing(tmp_path, files, main_text, option, edit, error, match):
    write_files(tmp_path, files)
    doc = load(tmp_path, main_text, option)
    before = snapshot(tmp_path)
    edit(doc)
    with pytest.raises(error, match=match):
        doc.save()
    assert snapshot(tmp_path) == before


def test_secret_values_never_reach_a_written_file(tmp_path):
    # An included file whose root was `!secret m` was written back with the secret in clear.
    (tmp_path / "secrets.yaml").write_text("m: {k: hunter2}\n")
    (tmp_path / "b.yaml").write_text("!secret m\n")
    doc = load(tmp_path, "a: !include b.yaml\nz: 1\n", corvane.OPT_SECRETS)
    doc["z"] = 2
    assert [os.path.basename(p) for p in doc.save()] == ["main.yaml"]
    texts = corvane.dump_includes_map(doc)
    assert [os.path.basename(p) for p in texts] == ["b.yaml"]
    for text in [*texts.values(), doc.to_yaml(), (tmp_path / "main.yaml").read_bytes()]:
        assert b"hunter2" not in text


def test_root_include_checks_everything_before_writing(tmp_path):
    # save() wrote the included file, then raised "needs a path" for the root.
    (tmp_path / "c.yaml").write_text("k: 1\n")
    doc = corvane.loads("!include c.yaml\n", option=RT, include_dir=str(tmp_path),
                        root_path=str(tmp_path / "m.yaml"))
    doc["k"] = 2
    assert doc.save() == [str(tmp_path / "c.yaml")]
    assert (tmp_path / "c.yaml").read_bytes() == b"k: 2\n"
    doc.node.comment_before = "head"
    with pytest.raises(ValueError, match="needs a path"):
        doc.save()
    assert (tmp_path / "c.yaml").read_bytes() == b"k: 2\n"


@pytest.mark.parametrize("mode", [0o600, 0o640])
def test_save_keeps_the_file_mode(tmp_path, mode):
    (tmp_path / "c.yaml").write_text("k: 1\n")
    os.chmod(tmp_path / "c.yaml", mode)
    doc = load(tmp_path, "a: !include c.yaml\nb: 1\n")
    os.chmod(tmp_path / "main.yaml", mode)
    doc["a"]["k"] = 2
    doc["b"] = 2
    assert len(doc.save()) == 2
    for name in ["c.yaml", "main.yaml"]:
        assert stat.S_IMODE(os.stat(tmp_path / name).st_mode) == mode


def test_save_through_a_symbolic_link(tmp_path):
    (tmp_path / "real").mkdir()
    (tmp_path / "real" / "t.yaml").write_text("a: 1\n")
    (tmp_path / "link.yaml").symlink_to("real/t.yaml")
    doc = corvane.loads((tmp_path / "link.yaml").read_text(), option=corvane.OPT_ROUND_TRIP)
    doc["a"] = 2
    doc.save(str(tmp_path / "link.yaml"))
    assert (tmp_path / "link.yaml").is_symlink()
    assert (tmp_path / "real" / "t.yaml").read_bytes() == b"a: 2\n"


def test_save_into_a_missing_or_read_only_directory(tmp_path):
    doc = corvane.loads("a: 1\n", option=corvane.OPT_ROUND_TRIP)
    with pytest.raises(OSError, match="No such file or directory"):
        doc.save(str(tmp_path / "missing" / "x.yaml"))
    if os.geteuid() != 0:  # permission bits do not stop root
        (tmp_path / "ro").mkdir()
        (tmp_path / "ro" / "x.yaml").write_text("old\n")
        os.chmod(tmp_path / "ro", 0o555)
        try:
            with pytest.raises(OSError, match="Permission denied"):
                doc.save(str(tmp_path / "ro" / "x.yaml"))
        finally:
            os.chmod(tmp_path / "ro", 0o755)
        assert (tmp_path / "ro" / "x.yaml").read_bytes() == b"old\n"
        assert os.listdir(tmp_path / "ro") == ["x.yaml"]


def test_dump_includes_rechecks_the_directory_at_write_time(tmp_path):
    # A directory swapped for a link after the load sent the write outside the include
    # directory: the paths resolved at load time were written without a new check.
    root, outside = tmp_path / "root", tmp_path / "outside"
    (root / "sub").mkdir(parents=True)
    outside.mkdir()
    (root / "sub" / "c.yaml").write_text("k: 1\n")
    (outside / "c.yaml").write_text("k: outside\n")
    main = root / "main.yaml"
    main.write_text("a: !include sub/c.yaml\n")
    doc = corvane.loads(main.read_text(), option=RT, include_dir=str(root), root_path=str(main))
    doc["a"]["k"] = 2
    (root / "sub").rename(root / "moved")
    (root / "sub").symlink_to(outside)
    with pytest.raises(ValueError, match="no longer is where it was"):
        corvane.dump_includes(doc, include_dir=str(root))
    with pytest.raises(OSError, match="no longer is where it was"):
        doc.save()
    assert (outside / "c.yaml").read_bytes() == b"k: outside\n"
    assert (root / "moved" / "c.yaml").read_bytes() == b"k: 1\n"


def test_dump_includes_map_lists_every_file(tmp_path):
    # A file included by an included file whose root is `!include c.yaml` was left out,
    # and files of directory includes were never listed.
    (tmp_path / "b.yaml").write_text("!include c.yaml\n")
    (tmp_path / "c.yaml").write_text("k: 1\n")
    (tmp_path / "inc").mkdir()
    (tmp_path / "inc" / "x.yaml").write_text("x: 1\n---\nsecond: doc\n")
    doc = load(tmp_path, "a: !include b.yaml\nl: !include_dir_list inc\n")
    doc["a"]["k"] = 2
    doc["l"][0]["x"] = 3
    texts = {os.path.relpath(p, tmp_path): t for p, t in corvane.dump_includes_map(doc).items()}
    assert texts == {"b.yaml": b"!include c.yaml\n", "c.yaml": b"k: 2\n", "inc/x.yaml": b"x: 3\n---\nsecond: doc\n"}
    corvane.dump_includes(doc, include_dir=str(tmp_path))
    assert (tmp_path / "inc" / "x.yaml").read_bytes() == b"x: 3\n---\nsecond: doc\n"
