# Random edits (assign, delete, insert, anchor, alias, comment setters) on every valid
# input of the YAML test suite and on documents with directives: after each edit the
# document text reads back to exactly the edited tree, and no directive's content (a
# secret above all) appears in any text written. Seeds are fixed per case, so a
# failure names the case and the edit that broke it.
import math
import pathlib
import random
import shutil

import pytest

import corvane
import edit_kinds

RT = corvane.OPT_ROUND_TRIP
SUITE = pathlib.Path(__file__).resolve().parents[1] / "data" / "yaml-test-suite"
CONFIG = pathlib.Path(__file__).resolve().parents[1] / "data" / "config"
EDITS_PER_CASE = 6
SEEDS_PER_CASE = 40


def same(a, b):
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    if isinstance(a, dict):
        return isinstance(b, dict) and len(a) == len(b) and all(k in b and same(v, b[k]) for k, v in a.items())
    if isinstance(a, (list, tuple)):
        return isinstance(b, (list, tuple)) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b and type(a) is type(b)


def random_value(rng):
    return rng.choice([0, 17, -3.5, "text", "two words", "", "yes", "null", "0x1F", "#no", None, True, False,
                       [1, "a"], {"k": "v", "n": [None]}, [], {}])


def random_comment(rng):
    return rng.choice(["note", "", "a # b", "ü", "key: value", "- item"])


def edit(doc, rng, counter):
    """One random edit; refusals (ValueError, KeyError, TypeError, IndexError) are answers too."""
    paths = edit_kinds.paths(doc)
    kind = rng.choice(["assign", "delete", "insert", "anchor", "alias", "comment", "before", "after"])
    if not paths and kind != "after":
        kind = "insert"
    path = rng.choice(paths) if paths else ()
    try:
        if kind == "assign":
            edit_kinds.node_at(doc, path).value = random_value(rng)
        elif kind == "delete":
            view = doc
            for key in path[:-1]:
                view = view[key]
            del view[path[-1]]
        elif kind == "insert":
            view = doc
            for key in path[:-1]:
                view = view[key]
            view[f"new{counter}"] = random_value(rng)
        elif kind == "anchor":
            edit_kinds.node_at(doc, path).anchor = f"a{counter}"
        elif kind == "alias":
            names = list(doc.anchors)
            if names:
                edit_kinds.node_at(doc, path).make_alias(rng.choice(names))
        elif kind == "comment":
            edit_kinds.node_at(doc, path).comment = random_comment(rng)
        elif kind == "before":
            edit_kinds.node_at(doc, path).comment_before = random_comment(rng)
        else:
            (edit_kinds.node_at(doc, path) if path else doc.node).comment_after = random_comment(rng)
    except (ValueError, KeyError, TypeError, IndexError, AttributeError):
        pass
    return f"{kind} at {path!r}"


def check_reads_back(doc, history):
    text = doc.to_yaml()
    try:
        again = corvane.loads_all(text)
    except corvane.CorvaneError as error:
        return f"after {history}: text does not read ({error}):\n{text.decode(errors='replace')}"
    want = doc.to_dict()
    if len(again) != 1 or not same(again[0], want):
        return f"after {history}: {again!r} != {want!r}:\n{text.decode(errors='replace')}"
    return None


def suite_cases():
    assert SUITE.is_dir(), f"YAML test suite not found at {SUITE}"
    for case in sorted(p.parent for p in SUITE.rglob("in.yaml")):
        if not (case / "error").exists():
            yield case


def test_random_edits_on_the_suite_read_back():
    failures, checked, unread, edited = [], 0, [], 0
    for case in suite_cases():
        cid = str(case.relative_to(SUITE))
        text = (case / "in.yaml").read_bytes()
        if len(corvane.loads_all(text)) != 1:
            continue  # edits address the first document; streams are covered elsewhere
        doc = corvane.loads(text, option=RT)
        if not same(doc.to_dict(), corvane.loads_all(text)[0]):
            unread.append(cid)  # the two roads differ before any edit: not an editing fault
            continue
        checked += 1
        original = doc.to_yaml()
        problem = None
        for seed in range(SEEDS_PER_CASE):
            if seed:
                doc = corvane.loads(text, option=RT)
            rng = random.Random(f"{cid}/{seed}")
            history = []
            for counter in range(EDITS_PER_CASE):
                history.append(edit(doc, rng, counter))
                problem = check_reads_back(doc, history)
                if problem:
                    break
            if problem:
                break
            edited += doc.to_yaml() != original
        if problem:
            failures.append(f"{cid}: {problem}")
    assert checked > 200
    assert edited > 20 * checked  # most runs of edits do change the document
    # Cases the round-trip road reads differently from loads_all before any edit are the
    # readers' concern; they must stay few, or this test would check little.
    assert len(unread) < 10, unread
    assert failures == [], "\n\n".join(failures[:20]) + f"\n\n({len(failures)} cases)"


SECRET = "hunter2-do-not-write"


@pytest.fixture
def directive_tree(tmp_path):
    (tmp_path / "secrets.yaml").write_text(f"pw: {SECRET}\nmap: {{user: u, pass: {SECRET}}}\n")
    (tmp_path / "inc.yaml").write_text("k: 1\nlist: [a, b]\n")
    (tmp_path / "held.yaml").write_text("!secret map\n")
    (tmp_path / "dir").mkdir()
    (tmp_path / "dir" / "one.yaml").write_text("x: 1\n")
    (tmp_path / "dir" / "two.yaml").write_text("y: [1, 2]\n")
    main = tmp_path / "main.yaml"
    main.write_text("a: !secret pw\nb: !include inc.yaml\nc: !include held.yaml\nd: !include_dir_named dir\n"
                    "e: {p: 1, q: [x, y]}\nf: !secret map\n")
    return tmp_path, main


def test_random_edits_with_directives_never_write_a_secret(directive_tree):
    tmp_path, main = directive_tree
    option = RT | corvane.OPT_INCLUDES | corvane.OPT_SECRETS
    edited = saved = 0
    for seed in range(200):
        # Each run edits and saves its own copy of the files.
        run = tmp_path.parent / f"{tmp_path.name}-{seed}"
        shutil.copytree(tmp_path, run)
        main = run / "main.yaml"
        doc = corvane.loads(main.read_text(), option=option, include_dir=str(run), root_path=str(main))
        doc.set_origin(str(main))
        original = doc.to_yaml()
        rng = random.Random(seed)
        history = []
        for counter in range(EDITS_PER_CASE):
            history.append(edit(doc, rng, counter))
            texts = [doc.to_yaml()]
            try:
                texts.extend(corvane.dump_includes_map(doc).values())
            except (ValueError, corvane.CorvaneIncludeError):
                pass
            for text in texts:
                assert SECRET.encode() not in text, f"seed {seed} after {history}"
            again = corvane.loads(doc.to_yaml(), option=option, include_dir=str(run), root_path=str(main))
            # Directive values read back from the files, which edits below them do
            # not change until saved: compare what the main text itself holds.
            for key in doc.keys():
                node = doc.node[key]
                if node.source_tag is None and key in again:
                    assert same(again[key] if not hasattr(again[key], "to_dict") else again[key].to_dict(),
                                doc[key] if not hasattr(doc[key], "to_dict") else doc[key].to_dict()), \
                        f"seed {seed} after {history}: {key}"
        edited += doc.to_yaml() != original
        try:
            written = doc.save()
        except ValueError as error:  # an edit no file can hold: refused, nothing written
            assert "cannot write back" in str(error)
            assert main.read_text() == (tmp_path / "main.yaml").read_text()
            continue
        saved += bool(written)
        for path in written:
            assert SECRET.encode() not in pathlib.Path(path).read_bytes(), f"seed {seed} after {history}"
        reloaded = corvane.loads(main.read_text(), option=option, include_dir=str(run), root_path=str(main))
        assert same(reloaded.to_dict(), doc.to_dict()), f"seed {seed} after {history}"
    assert edited > 150 and saved > 50  # the edits do reach the document and the files


def config_fixtures():
    found = sorted(CONFIG.glob("*.yaml"))
    assert found, f"config fixtures not found in {CONFIG}"
    return found


def test_every_edit_kind_on_the_suite_reads_back():
    # Each kind at each path of each case, on a fresh load: the text reads back.
    failures = []
    for case in suite_cases():
        text = (case / "in.yaml").read_bytes()
        if len(corvane.loads_all(text)) != 1:
            continue
        for kind, path, outcome in edit_kinds.every_edit(text):
            if not outcome.reads_back:
                failures.append(f"{case.name}: {kind} at {path!r}:\n{outcome.out.decode(errors='replace')}")
    assert failures == [], "\n\n".join(failures[:20])


@pytest.mark.parametrize("fixture", config_fixtures(), ids=lambda p: p.stem)
@pytest.mark.parametrize("form", ["lf", "crlf", "bom", "bom-crlf"])
def test_every_edit_kind_on_config_files(fixture, form):
    # Config files as people keep them (banners, flow collections with comments, folded
    # and literal blocks, merge keys), with LF or CR LF line ends and with or without a
    # byte-order mark: every edit reads back, keeps the mark and the line ends, and
    # leaves every line outside the entry it edits as it was, byte for byte.
    text = dict(zip(["lf", "crlf", "bom", "bom-crlf"], edit_kinds.variants(fixture.read_bytes())))[form]
    crlf = form.endswith("crlf")
    failures = []
    for kind, path, outcome in edit_kinds.every_edit(text):
        out = outcome.out
        problems = []
        if not outcome.reads_back:
            problems.append("does not read back")
        if out.startswith(b"\xef\xbb\xbf") != text.startswith(b"\xef\xbb\xbf"):
            problems.append("byte-order mark changed")
        if crlf and out.replace(b"\r\n", b"").count(b"\n"):
            problems.append("bare line feed in a CR LF file")
        if not outcome.local:
            problems.append(f"lines outside {outcome.window} changed")
        if problems:
            failures.append(f"{kind} at {path!r}: {', '.join(problems)}:\n{out.decode(errors='replace')}")
    assert failures == [], "\n\n".join(failures[:10]) + f"\n\n({len(failures)} edits)"
