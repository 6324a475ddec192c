# Edits that must never leak a secret, get lost while a save reports success,
# overwrite what other programs changed on disk, or read values past the alias limits.
# Each case runs in a tmp directory and checks the files on disk byte for byte; every
# written file reads back to the edited tree and no secret's value reaches any text.
import os

import pytest

import corvane

RT = corvane.OPT_ROUND_TRIP | corvane.OPT_INCLUDES
SECRET = "hunter2"


def load(tmp_path, main_text, option=0, files=None, meddle=None):
    for name, text in (files or {}).items():
        (tmp_path / name).write_text(text)
    main = tmp_path / "main.yaml"
    main.write_text(main_text)
    doc = corvane.loads(main_text, option=RT | option, include_dir=str(tmp_path), root_path=str(main))
    if meddle:
        meddle(tmp_path)
    doc.set_origin(str(main))
    return doc


def reload(tmp_path, option=0):
    main = tmp_path / "main.yaml"
    return corvane.loads(main.read_text(), option=RT | option, include_dir=str(tmp_path), root_path=str(main))


def snapshot(tmp_path):
    return {p.name: p.read_bytes() for p in sorted(tmp_path.iterdir()) if p.is_file() or p.is_symlink()}


def no_secret_anywhere(doc, tmp_path):
    written = [text for name, text in snapshot(tmp_path).items() if name != "secrets.yaml"]
    texts = [doc.to_yaml(), corvane.dumps(doc), *corvane.dump_includes_map(doc).values(), *written]
    return all(SECRET.encode() not in t for t in texts)


SECRETS = {"secrets.yaml": f"pw: {SECRET}\nm: {{u: {SECRET}}}\n"}

# main text, edit, main.yaml expected after save
DIRECTIVE_COPIES = [
    pytest.param("a: &s !secret pw\nb: *s\n", lambda d: d.node["b"].detach(), "a: &s !secret pw\nb: !secret pw\n",
                 id="detached alias of a secret"),
    pytest.param("a: &s\n  k: !secret pw\nb: *s\n", lambda d: d.node["b"].detach(),
                 "a: &s\n  k: !secret pw\nb:\n  k: !secret pw\n", id="detached alias of a mapping holding a secret"),
    pytest.param("a: &s [!secret pw, 1]\nb: *s\n", lambda d: d.node["b"].detach(),
                 "a: &s [!secret pw, 1]\nb: [!secret pw, 1]\n", id="detached alias of a sequence holding a secret"),
    pytest.param("a: &e !env_var CORVANE_TEST_SAFETY_VALUE\nb: *e\n", lambda d: d.node["b"].detach(),
                 "a: &e !env_var CORVANE_TEST_SAFETY_VALUE\nb: !env_var CORVANE_TEST_SAFETY_VALUE\n",
                 id="detached alias of an env var"),
    pytest.param("a:\n  k: !secret pw\nb: 1\n", lambda d: d.__setitem__("b", d["a"]),
                 "a:\n  k: !secret pw\nb:\n  k: !secret pw\n", id="a view copied within its document"),
]


@pytest.mark.parametrize("main_text, edit, expected", DIRECTIVE_COPIES)
def test_copies_keep_their_directives(tmp_path, monkeypatch, main_text, edit, expected):
    # A detached copy was written with the secret's value in clear, and copying a view
    # within one document raised the internal "Already mutably borrowed" error.
    monkeypatch.setenv("CORVANE_TEST_SAFETY_VALUE", SECRET)
    option = corvane.OPT_SECRETS | corvane.OPT_ENV_VAR
    doc = load(tmp_path, main_text, option, SECRETS)
    edit(doc)
    assert doc.save() == [str(tmp_path / "main.yaml")]
    assert (tmp_path / "main.yaml").read_text() == expected
    assert reload(tmp_path, option).to_dict() == doc.to_dict()
    assert no_secret_anywhere(doc, tmp_path)


def test_views_are_written_with_their_directives(tmp_path):
    # dumps(view) went through the plain value and wrote the secret in clear.
    doc = load(tmp_path, "top:\n  a: !secret pw\n  b: [!secret m]\n", corvane.OPT_SECRETS, SECRETS)
    view = doc["top"]
    assert view["a"] == SECRET
    assert corvane.dumps(view) == view.to_yaml() == b"a: !secret pw\nb: [!secret m]\n"


@pytest.mark.parametrize("text, path, expected", [
    pytest.param("a: &x 1\nc: {inner: *x}\n", ["c"], b"{inner: 1}\n", id="scalar anchored outside"),
    pytest.param("a: &x [1, 2]\nc:\n  d: *x\n", ["c"], b"d: [1, 2]\n", id="collection anchored outside"),
    pytest.param("c:\n  a: &x 1\n  b: *x\n", ["c"], b"a: &x 1\nb: *x\n", id="anchor inside stays an alias"),
    pytest.param("a: &x 1\nc:\n  a: &x 2\n  b: *x\n  d: [*x]\n", ["c"], b"a: &x 2\nb: *x\nd: [*x]\n",
                 id="name redefined inside"),
])
def test_view_text_reads_alone(text, path, expected):
    # An alias whose anchor lay outside the view was written as `*x`, which reads as an
    # unknown alias.
    doc = corvane.loads(text, option=corvane.OPT_ROUND_TRIP)
    view = doc
    for key in path:
        view = view[key]
    written = view.to_yaml()
    assert written == expected
    assert corvane.loads(written) == view.to_dict()


# files, main text, edit, files changed by the save (name -> bytes)
COMMENT_EDITS = [
    pytest.param({"c.yaml": "k: 1\nj: 2\n"}, "a: !include c.yaml\n",
                 lambda d: setattr(d.node["a"]["k"], "comment_before", "head"), {"c.yaml": b"# head\nk: 1\nj: 2\n"},
                 id="head comment on the first key of an included file"),
    pytest.param({"c.yaml": "k: 1\nj: 2\n"}, "a: !include c.yaml\nz: 1\n",
                 lambda d: setattr(d.node["a"], "comment_after", "after"), {"c.yaml": b"k: 1\nj: 2\n# after\n"},
                 id="comment after an include node"),
    pytest.param({"c.yaml": "k: 1\nj: 2\n"}, "a: !include c.yaml\nz: 1\n",
                 lambda d: setattr(d.node["a"], "comment", "inline"), {"main.yaml": b"a: !include c.yaml # inline\nz: 1\n"},
                 id="inline comment stays with the directive"),
]


@pytest.mark.parametrize("files, main_text, edit, changed", COMMENT_EDITS)
def test_comments_land_in_the_file_that_holds_them(tmp_path, files, main_text, edit, changed):
    # The head comment and comment_after were written nowhere while save() succeeded.
    doc = load(tmp_path, main_text, 0, files)
    before = snapshot(tmp_path)
    edit(doc)
    doc.save()
    after = snapshot(tmp_path)
    assert {name: text for name, text in after.items() if before.get(name) != text} == changed
    again = reload(tmp_path)
    assert again.to_dict() == doc.to_dict()
    assert corvane.dump_includes_map(again) == corvane.dump_includes_map(doc)


@pytest.mark.parametrize("edit", [
    pytest.param(lambda d: setattr(d.node["a"]["u"], "comment_before", "x"), id="head comment inside a secret"),
    pytest.param(lambda d: setattr(d.node["a"], "comment_after", "x"), id="comment after a secret"),
])
def test_comments_inside_a_secret_are_refused(tmp_path, edit):
    doc = load(tmp_path, "a: !secret m\nz: 1\n", corvane.OPT_SECRETS, SECRETS)
    before = snapshot(tmp_path)
    with pytest.raises(ValueError, match="!secret"):
        edit(doc)
    assert doc.to_yaml() == b"a: !secret m\nz: 1\n"
    assert doc.save() == []
    assert snapshot(tmp_path) == before


class FailingKey(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        raise RuntimeError("no comparison")


@pytest.mark.parametrize("edit", [
    pytest.param(lambda d: d.__setitem__(FailingKey("a"), 5), id="assign"),
    pytest.param(lambda d: d.__delitem__(FailingKey("a")), id="delete"),
    pytest.param(lambda d: d["m"].__setitem__(FailingKey("a"), 5), id="assign through a view"),
])
def test_a_failing_key_comparison_changes_nothing(edit):
    # The failed comparison was taken for "no such key": a second `a` was appended and a
    # later lookup of `a` raised KeyError.
    doc = corvane.loads("a: 1\nm: {a: 2}\n", option=corvane.OPT_ROUND_TRIP)
    with pytest.raises(RuntimeError, match="no comparison"):
        edit(doc)
    assert doc.to_yaml() == b"a: 1\nm: {a: 2}\n"
    assert doc["a"] == 1 and doc["m"]["a"] == 2


@pytest.mark.parametrize("text, edit, expected_text", [
    pytest.param(": x\n", lambda d: d.__setitem__(None, 5), b": 5\n", id="replace the null key"),
    pytest.param("a: 1\n: x\n", lambda d: d.__delitem__(None), b"a: 1\n", id="delete the null key"),
    pytest.param("m:\n  : x\n", lambda d: d["m"].__setitem__(None, 7), b"m:\n  : 7\n", id="through a view"),
    pytest.param(": {k: 1}\n", lambda d: d[None].__setitem__("k", 2), b": {k: 2}\n", id="view of the null key's value"),
])
def test_the_null_key_is_found_like_any_other(text, edit, expected_text):
    doc = corvane.loads(text, option=corvane.OPT_ROUND_TRIP)
    plain = corvane.loads(text)
    first = plain if None in plain else plain["m"]
    found = (doc if None in plain else doc["m"])[None]
    assert (found.to_dict() if hasattr(found, "to_dict") else found) == first[None]
    edit(doc)
    assert doc.to_yaml() == expected_text
    assert corvane.loads(doc.to_yaml()) == doc.to_dict()


def test_copying_within_a_document_copies_the_value():
    doc = corvane.loads("a: &x {k: [1, *y]}\nb: 2\n".replace("*y", "2"), option=corvane.OPT_ROUND_TRIP)
    doc["b"] = doc["a"]
    doc["b"]["k"][0] = 9
    assert doc.to_dict() == {"a": {"k": [1, 2]}, "b": {"k": [9, 2]}}
    assert corvane.loads(doc.to_yaml()) == doc.to_dict()


def replace_with_link(tmp_path, name, target):
    os.remove(tmp_path / name)
    os.symlink(target, tmp_path / name)


# files, main text, edit, what others do to the disk after the load, file named in the error
CHANGED_ON_DISK = [
    pytest.param({"c.yaml": "k: 1\n"}, "a: !include c.yaml\n", lambda d: d["a"].__setitem__("k", 2),
                 lambda p: (p / "c.yaml").write_text("k: theirs\n"), "c.yaml", id="included file rewritten"),
    pytest.param({"c.yaml": "k: 1\n", **SECRETS}, "a: !include c.yaml\n", lambda d: d["a"].__setitem__("k", 2),
                 lambda p: replace_with_link(p, "c.yaml", "secrets.yaml"), "c.yaml",
                 id="included file swapped for a link to the secrets"),
    pytest.param({"c.yaml": "k: 1\n", "d.yaml": "k: 1\n"}, "a: !include c.yaml\n",
                 lambda d: d["a"].__setitem__("k", 2), lambda p: replace_with_link(p, "c.yaml", "d.yaml"), "c.yaml",
                 id="swapped for a link to a file of the same text"),
    pytest.param({}, "a: 1\n", lambda d: d.__setitem__("a", 2),
                 lambda p: (p / "main.yaml").write_text("a: 1\nb: theirs\n"), "main.yaml", id="root file rewritten"),
    pytest.param({}, "a: 1\n", lambda d: d.__setitem__("a", 2),
                 lambda p: (os.rename(p / "main.yaml", p / "moved.yaml"), (p / "main.yaml").write_text("a: 1\n")),
                 "main.yaml", id="root file replaced by another of the same text"),
    pytest.param({"c.yaml": "k: 1\n"}, "a: !include c.yaml\nz: 1\n",
                 lambda d: (d["a"].__setitem__("k", 2), d.__setitem__("z", 2)),
                 lambda p: (os.remove(p / "main.yaml"), os.mkdir(p / "main.yaml")), "main.yaml",
                 id="root file replaced by a directory after an included file"),
]


@pytest.mark.parametrize("files, main_text, edit, meddle, named", CHANGED_ON_DISK)
def test_files_changed_since_the_load_are_not_overwritten(tmp_path, files, main_text, edit, meddle, named):
    # save() wrote from the text as loaded: changes made meanwhile were reverted, and a
    # link put in place of an included file was written through (onto secrets.yaml).
    doc = load(tmp_path, main_text, corvane.OPT_SECRETS, files)
    edit(doc)
    meddle(tmp_path)
    before, names = snapshot(tmp_path), sorted(os.listdir(tmp_path))
    with pytest.raises(OSError, match=f"cannot write {tmp_path / named}: "):
        doc.save()
    assert snapshot(tmp_path) == before
    assert sorted(os.listdir(tmp_path)) == names  # no temporary file left


def test_the_root_file_is_checked_against_the_load_not_only_set_origin(tmp_path):
    # A change made between the load and set_origin() went unseen.
    doc = load(tmp_path, "a: 1\n", 0, {}, lambda p: (p / "main.yaml").write_text("a: 1\nb: theirs\n"))
    doc["a"] = 2
    with pytest.raises(OSError, match="main.yaml: the file changed on disk since it was read"):
        doc.save()
    assert (tmp_path / "main.yaml").read_text() == "a: 1\nb: theirs\n"


def test_dump_includes_leaves_unedited_files_alone(tmp_path):
    # dump_includes rewrote every included file from its loaded text, reverting what
    # others had written there since.
    doc = load(tmp_path, "a: !include c.yaml\nb: !include d.yaml\n", 0, {"c.yaml": "k: 1\n", "d.yaml": "k: 1\n"})
    (tmp_path / "d.yaml").write_text("k: theirs\n")
    corvane.dump_includes(doc, include_dir=str(tmp_path))
    assert (tmp_path / "d.yaml").read_text() == "k: theirs\n"
    doc["a"]["k"] = 2
    corvane.dump_includes(doc, include_dir=str(tmp_path))
    assert (tmp_path / "c.yaml").read_text() == "k: 2\n"
    assert (tmp_path / "d.yaml").read_text() == "k: theirs\n"
    doc["b"]["k"] = 3
    with pytest.raises(ValueError, match="d.yaml: the file changed on disk"):
        corvane.dump_includes(doc, include_dir=str(tmp_path))


def test_saving_twice_follows_its_own_writes(tmp_path):
    # What a save wrote is what the next save expects to find.
    doc = load(tmp_path, "a: !include c.yaml\nz: 1\n", 0, {"c.yaml": "k: 1\n"})
    for value in [2, 3]:
        doc["a"]["k"] = value
        doc["z"] = value
        assert len(doc.save()) == 2
        assert (tmp_path / "c.yaml").read_text() == f"k: {value}\n"
        assert (tmp_path / "main.yaml").read_text() == f"a: !include c.yaml\nz: {value}\n"


def list_chain(n):
    return "a0: &a0 [x]\n" + "".join(f"a{i}: &a{i} [*a{i - 1}]\n" for i in range(1, n)) + f"b: *a{n - 1}\n"


def merge_chain(n):
    return "a0: &a0 {k0: 0}\n" + "".join(f"a{i}: &a{i} {{<<: *a{i - 1}, k{i}: {i}}}\n" for i in range(1, n))


@pytest.mark.parametrize("text, read", [
    pytest.param(list_chain(150), lambda d: d.node["b"].value, id="node value at the end of a list chain"),
    pytest.param(list_chain(150), lambda d: d["a149"].to_dict(), id="view of a list chain"),
    pytest.param(merge_chain(150), lambda d: d["a149"].to_dict(), id="view of a merge chain"),
    pytest.param(list_chain(150), lambda d: d.node["b"].detach(), id="detached end of a list chain"),
    pytest.param(list_chain(150), lambda d: d["a149"].to_yaml(), id="text of a view of a list chain"),
])
def test_values_past_the_alias_depth_are_refused(text, read):
    # Past alias depth 100 the copies held nulls (a list chain's end read None, a merge
    # chain's view had 102 keys of 150) while loads returns the whole value.
    doc = corvane.loads(text, option=corvane.OPT_ROUND_TRIP)
    assert doc.to_dict() == corvane.loads(text)
    with pytest.raises(ValueError, match="aliases nest more than 100 deep"):
        read(doc)


def test_merge_keys_are_charged_to_the_alias_budget():
    # 8,000 chained merges built 32 million entries where loads refuses the text.
    text = "p0: &p0 {k: 0}\n" + "".join(f"p{i}: &p{i}\n  <<: *p{i - 1}\n  k{i}: {i}\n" for i in range(1, 8000))
    with pytest.raises(corvane.CorvaneParseError, match="possible alias bomb"):
        corvane.loads(text)
    doc = corvane.loads(text, option=corvane.OPT_ROUND_TRIP)
    with pytest.raises(corvane.CorvaneParseError, match="possible alias bomb"):
        doc.to_dict()
    short = "p0: &p0 {k: 0}\n" + "".join(f"p{i}: &p{i}\n  <<: *p{i - 1}\n  k{i}: {i}\n" for i in range(1, 50))
    assert corvane.loads(short, option=corvane.OPT_ROUND_TRIP).to_dict() == corvane.loads(short)


def test_an_immutable_root_file_is_refused_before_any_rename(tmp_path):
    # The included file was renamed into place, then the root file's rename failed.
    import shutil
    import subprocess

    doc = load(tmp_path, "a: !include c.yaml\nz: 1\n", 0, {"c.yaml": "k: 1\n"})
    doc["a"]["k"] = 2
    doc["z"] = 2
    main = tmp_path / "main.yaml"
    if shutil.which("chattr") is None or subprocess.run(["chattr", "+i", str(main)]).returncode != 0:
        pytest.skip("marking a file immutable needs chattr and the right to use it")
    try:
        before = snapshot(tmp_path)
        with pytest.raises(OSError, match=f"cannot write {main}: Operation not permitted"):
            doc.save()
        assert snapshot(tmp_path) == before
    finally:
        subprocess.run(["chattr", "-i", str(main)], check=True)
