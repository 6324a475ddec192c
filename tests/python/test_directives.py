"""loads with configuration directives, end to end over small directory trees made
per test: file and directory includes, secrets, environment variables, annotated
results of directive nodes, failures with their include chain, missing-name
callbacks and log records, and the checks run over every file read."""

import logging

import pytest

import corvane
from corvane import CorvaneAnnotatedDict, CorvaneAnnotatedStr

ALL = corvane.OPT_INCLUDES | corvane.OPT_SECRETS | corvane.OPT_ENV_VAR
ANNOTATED = ALL | corvane.OPT_ANNOTATED


@pytest.fixture
def tree(tmp_path):
    files = {
        "inc.yaml": "k: v\nn: 3\n",
        "secrets.yaml": "db: pw\nconn: {u: a}\n",
        "dir/a.yaml": "x: 1\n",
        "dir/b.yaml": "y: 2\n",
        "list/one.yaml": "- 1\n",
        "list/two.yaml": "- 2\n",
        "broken.yaml": "bad: [\n",
        "complex.yaml": "? [1]\n: a\n",
        "sub/mid.yaml": "inner: !include ../broken.yaml\n",
        "loop.yaml": "again: !include loop.yaml\n",
        "dups.yaml": "k: 1\nk: 2\n",
    }
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return tmp_path


@pytest.mark.parametrize("text, expected", [
    pytest.param("a: !include inc.yaml\n", {"a": {"k": "v", "n": 3}}, id="file"),
    pytest.param("a: !include_dir_named dir\n", {"a": {"a": {"x": 1}, "b": {"y": 2}}}, id="dir named"),
    pytest.param("a: !include_dir_list dir\n", {"a": [{"x": 1}, {"y": 2}]}, id="dir list"),
    pytest.param("a: !include_dir_merge_named dir\n", {"a": {"x": 1, "y": 2}}, id="dir merge named"),
    pytest.param("a: !include_dir_merge_list list\n", {"a": [1, 2]}, id="dir merge list"),
    pytest.param("a: !secret db\nb: !secret conn\n", {"a": "pw", "b": {"u": "a"}}, id="secrets"),
    pytest.param("base: !include inc.yaml\nm:\n  <<: !include inc.yaml\n  n: 4\n",
                 {"base": {"k": "v", "n": 3}, "m": {"k": "v", "n": 4}}, id="merged include"),
])
def test_plain_results(tree, text, expected):
    result = corvane.loads(text, option=ALL, include_dir=str(tree))
    assert result == expected
    assert type(result) is dict and all(type(v) in (dict, list, str) for v in result.values())


def test_annotated_include(tree):
    result = corvane.loads("top: 1\na: !include inc.yaml\n", option=ANNOTATED, include_dir=tree)
    included = result["a"]
    assert type(included) is CorvaneAnnotatedDict
    assert (included.__file__, included.__line__) == (str(tree / "inc.yaml"), 1)
    assert (included.__source_tag__, included.__source_target__, included.is_include) == ("!include", "inc.yaml", True)
    key = next(iter(included))
    assert key.__file__ == str(tree / "inc.yaml")
    assert next(iter(result)).__file__ == str(tree / "<root>")


def test_annotated_secrets_and_variables(tree, monkeypatch):
    monkeypatch.setenv("CORVANE_TEST_PORT", "8080")
    result = corvane.loads("a: !secret db\nb: !secret conn\nc: !env_var CORVANE_TEST_PORT\n",
                           option=ANNOTATED | corvane.OPT_ANNOTATE_NUMBERS, include_dir=tree)
    secret = result["a"]
    assert type(secret) is CorvaneAnnotatedStr and secret == "pw"
    assert (secret.__source_tag__, secret.__source_target__, secret.is_secret) == ("!secret", "db", True)
    # At the directive's node, with the end equal to the start.
    assert (secret.__line__, secret.__column__) == (1, 12)
    assert (secret.__end_line__, secret.__end_column__, secret.__end_offset__) == (1, 12, secret.__offset__)
    assert type(result["b"]) is CorvaneAnnotatedDict and result["b"].is_secret
    port = result["c"]
    assert type(port) is CorvaneAnnotatedStr and port == "8080" and port.__style__ == "single" and port.is_env_var


def test_env_var_default_and_root_path(tree, monkeypatch):
    monkeypatch.delenv("CORVANE_TEST_UNSET", raising=False)
    root = tree / "config.yaml"
    result = corvane.loads("a: !env_var CORVANE_TEST_UNSET two words\n", option=ANNOTATED, include_dir=tree,
                           root_path=root)
    assert result == {"a": "two words"} and result.__file__ == str(root)


@pytest.mark.parametrize("option", [ALL, ANNOTATED], ids=["plain", "annotated"])
@pytest.mark.parametrize("text, expected", [
    pytest.param("a: &x !env_var CORVANE_TEST_PORT\nb: *x\n", {"a": "8080", "b": "8080"}, id="env var"),
    pytest.param("a: &x !include inc.yaml\nb: *x\n", {"a": {"k": "v", "n": 3}, "b": {"k": "v", "n": 3}}, id="include"),
    pytest.param("a: &x !secret conn\nb: [*x]\n", {"a": {"u": "a"}, "b": [{"u": "a"}]}, id="secret"),
    pytest.param("a: &x !include_dir_list dir\nb: {<<: *x, z: 0}\n",
                 {"a": [{"x": 1}, {"y": 2}], "b": {"x": 1, "y": 2, "z": 0}}, id="merged directory"),
])
def test_alias_of_a_directive_node_has_its_value(tree, monkeypatch, option, text, expected):
    # Symptom: `a: &x !env_var PORT` then `b: *x` gave b = None.
    # Cause: the directive node was replaced together with its anchor, so *x named nothing.
    monkeypatch.setenv("CORVANE_TEST_PORT", "8080")
    assert corvane.loads(text, option=option, include_dir=tree) == expected


@pytest.mark.parametrize("option", [ALL, ANNOTATED], ids=["plain", "annotated"])
@pytest.mark.parametrize("text, expected", [
    pytest.param("a: !include anchored.yaml\n", {"a": {"p": [1, 2], (1, 2): "v"}}, id="include"),
    pytest.param("a: !include_dir_list dir\n", {"a": [{"p": [3], (3,): "w"}]}, id="directory"),
    pytest.param("a: !secret conn\n", {"a": {"u": [4], (4,): "x"}}, id="secret"),
])
def test_anchors_only_in_files_the_directives_read(tmp_path, option, text, expected):
    # Symptom (while the anchor walk was being skipped): an alias key naming a
    # sequence gave "unhashable type: 'list'". Cause: only the main text, which has
    # no '&', was asked whether anchors could exist; the files read have them.
    (tmp_path / "anchored.yaml").write_text("p: &k [1, 2]\n*k : v\n")
    (tmp_path / "dir").mkdir()
    (tmp_path / "dir" / "one.yaml").write_text("p: &k [3]\n*k : w\n")
    (tmp_path / "secrets.yaml").write_text("conn: {u: &k [4], *k : x}\n")
    assert corvane.loads(text, option=option, include_dir=tmp_path) == expected


def test_alias_of_a_directive_node_in_a_document(tree, monkeypatch):
    monkeypatch.setenv("CORVANE_TEST_PORT", "8080")
    doc = corvane.loads("a: &x !env_var CORVANE_TEST_PORT\nb: *x\n", option=ALL | corvane.OPT_ROUND_TRIP,
                        include_dir=tree)
    assert doc.to_dict() == {"a": "8080", "b": "8080"} and doc["b"] == "8080"
    # Written again after an edit, the directive keeps its anchor, so *x still resolves.
    doc["c"] = 1
    assert doc.to_yaml() == b"a: &x !env_var CORVANE_TEST_PORT\nb: *x\nc: 1\n"


@pytest.mark.parametrize("text, error, stack", [
    pytest.param("a: !include missing.yaml\n", corvane.CorvaneIncludeNotFoundError, [], id="not found"),
    pytest.param("a: !include ../outside.yaml\n", corvane.CorvaneIncludeConfinementError, [], id="confinement"),
    pytest.param("a: !include loop.yaml\n", corvane.CorvaneCircularIncludeError, None, id="circular"),
    pytest.param("a: !include\n", corvane.CorvaneIncludeError, [], id="no argument"),
])
def test_include_failures(tree, text, error, stack):
    with pytest.raises(error) as raised:
        corvane.loads(text, option=ALL, include_dir=tree)
    assert raised.value.file is not None
    if stack is not None:
        assert raised.value.include_stack == stack


def test_parse_error_in_included_file_names_the_chain(tree):
    with pytest.raises(corvane.CorvaneParseError) as raised:
        corvane.loads("a: !include sub/mid.yaml\n", option=ALL, include_dir=tree)
    error = raised.value
    assert error.file == str(tree / "broken.yaml") and error.line == 2
    assert error.include_stack == [(str(tree / "sub" / "mid.yaml"), 1)]


def test_missing_secret_and_variable_fail_without_handlers(tree):
    with pytest.raises(corvane.CorvaneSecretNotFoundError) as raised:
        corvane.loads("a: !secret nope\n", option=ALL, include_dir=tree)
    assert not hasattr(raised.value, "include_stack")
    with pytest.raises(corvane.CorvaneEnvVarError):
        corvane.loads("a: !env_var CORVANE_TEST_SURELY_UNSET\n", option=ALL, include_dir=tree)


def test_missing_names_reach_callbacks_and_log(tree, caplog):
    secrets, variables = [], []
    text = "a: !secret nope\nb: !secret nope2\nc: !env_var CORVANE_TEST_SURELY_UNSET\n"
    with caplog.at_level(logging.WARNING, logger="corvane"):
        result = corvane.loads(text, option=ALL | corvane.OPT_SECRET_NOT_FOUND_WARN, include_dir=tree,
                               on_missing_secret=lambda *a: secrets.append(a),
                               on_missing_env_var=lambda *a: variables.append(a))
    assert result == {"a": None, "b": None, "c": None}
    root = str(tree / "<root>")
    assert secrets == [("nope", root, 1), ("nope2", root, 2)]
    assert variables == [("CORVANE_TEST_SURELY_UNSET", root, 3)]
    assert [r.getMessage() for r in caplog.records] == [
        f"secret 'nope' is not defined in any secrets.yaml at {root}:1",
        f"secret 'nope2' is not defined in any secrets.yaml at {root}:2",
    ]


def test_callback_exception_ends_the_load(tree):
    def refuse(*args):
        raise KeyError("refused")

    with pytest.raises(KeyError, match="refused"):
        corvane.loads("a: !secret nope\n", option=ALL, include_dir=tree, on_missing_secret=refuse)


def test_failure_drops_collected_warnings(tree, caplog):
    (tree / "secrets.yaml").write_text("logger: info\nk: v\n")
    with caplog.at_level(logging.WARNING, logger="corvane"):
        corvane.loads("a: !secret k\n", option=ALL, include_dir=tree)
        warned = len(caplog.records)
        with pytest.raises(corvane.CorvaneIncludeNotFoundError):
            corvane.loads("a: !secret k\nb: !include missing.yaml\n", option=ALL, include_dir=tree)
    assert warned == 1 and len(caplog.records) == 1


def test_checks_run_over_included_files(tree):
    with pytest.raises(corvane.CorvaneComplexKeyError) as raised:
        corvane.loads("a: !include complex.yaml\n", option=ALL | corvane.OPT_REJECT_COMPLEX_KEYS,
                      include_dir=tree)
    assert raised.value.file == str(tree / "complex.yaml")
    with pytest.raises(corvane.CorvaneDuplicateKeyError):
        corvane.loads("a: !include dups.yaml\n", option=ALL | corvane.OPT_DUPLICATE_KEYS_ERROR, include_dir=tree)


def test_include_depth_limit(tmp_path):
    for i in range(60):
        (tmp_path / f"f{i}.yaml").write_text(f"n: !include f{i + 1}.yaml\n")
    (tmp_path / "f60.yaml").write_text("end\n")
    with pytest.raises(corvane.CorvaneIncludeDepthError) as raised:
        corvane.loads("!include f0.yaml\n", option=ALL, include_dir=tmp_path)
    assert len(raised.value.include_stack) == 50


def test_recursive_directories(tree):
    (tree / "dir" / "deeper").mkdir()
    (tree / "dir" / "deeper" / "c.yaml").write_text("z: 3\n")
    flat = corvane.loads("!include_dir_merge_named dir\n", option=ALL, include_dir=tree)
    deep = corvane.loads("!include_dir_merge_named dir\n", option=ALL | corvane.OPT_INCLUDE_DIR_RECURSIVE,
                         include_dir=tree)
    assert flat == {"x": 1, "y": 2} and deep == {"x": 1, "y": 2, "z": 3}


def test_default_include_dir_is_the_working_directory(tree, monkeypatch):
    monkeypatch.chdir(tree)
    assert corvane.loads("!include inc.yaml\n", option=corvane.OPT_INCLUDES) == {"k": "v", "n": 3}


def test_loads_all_refuses_directives():
    with pytest.raises(ValueError, match="loads_all\\(\\) does not support"):
        corvane.loads_all("a: 1\n", option=corvane.OPT_INCLUDES)
    assert corvane.loads_all("a: 1\n", option=corvane.OPT_INCLUDE_DIR_RECURSIVE) == [{"a": 1}]


@pytest.mark.parametrize("option", [ALL, ANNOTATED, ALL | corvane.OPT_ROUND_TRIP], ids=["plain", "annotated", "round trip"])
def test_secret_values_never_reach_the_log(tmp_path, caplog, option):
    # A secret whose text YAML 1.1 and 1.2 read differently would otherwise be
    # quoted, in the clear, by the version warning.
    (tmp_path / "secrets.yaml").write_text("token: yesplease\nflag: yes\nnested: {k: on}\n")
    caplog.set_level(logging.WARNING, logger="corvane")
    corvane.loads("a: !secret flag\nb: !secret nested\nc: on\n", include_dir=str(tmp_path),
                  option=option | corvane.OPT_YAML_1_1 | corvane.OPT_YAML_1_1_WARN)
    logged = [r.getMessage() for r in caplog.records if r.name == "corvane"]
    assert len(logged) == 1 and "'on'" in logged[0] and "line 3" in logged[0], logged


ROADS = [ALL, ANNOTATED, ALL | corvane.OPT_ROUND_TRIP]
ROAD_IDS = ["plain", "annotated", "round trip"]


@pytest.mark.parametrize("option", ROADS, ids=ROAD_IDS)
def test_duplicate_keys_inside_a_secret_never_show_it(tmp_path, caplog, option):
    # Symptom: a secret mapping with a repeated key gave "duplicate mapping key: hunter2".
    # Cause: the duplicate check quoted every key, whatever subtree it stood in.
    (tmp_path / "secrets.yaml").write_text("creds:\n  hunter2: a\n  hunter2: b\n")
    secrets = str(tmp_path / "secrets.yaml")
    with pytest.raises(corvane.CorvaneDuplicateKeyError) as raised:
        corvane.loads("c: !secret creds\n", include_dir=tmp_path, option=option | corvane.OPT_DUPLICATE_KEYS_ERROR)
    error = raised.value
    assert str(error) == f"duplicate mapping key: <secret> at line 3, column 3 in {secrets}"
    assert (error.file, error.line, error.column) == (secrets, 3, 3)
    caplog.set_level(logging.WARNING, logger="corvane")
    corvane.loads("c: !secret creds\nd: {k: 1, k: 2}\n", include_dir=tmp_path,
                  option=option | corvane.OPT_DUPLICATE_KEYS_WARN)
    logged = [r.getMessage() for r in caplog.records if r.name == "corvane"]
    assert logged == [
        f"duplicate mapping key '<secret>' at line 3, column 3 in {secrets}; keeping the last value",
        "duplicate mapping key 'k' at line 2, column 11; keeping the last value",
    ]
    assert not any("hunter2" in text for text in logged)


@pytest.mark.parametrize("option", ROADS, ids=ROAD_IDS)
def test_positions_in_included_files_name_the_file(tree, caplog, option):
    # Symptom: a duplicate key or a YAML 1.1 warning inside an included file gave a
    # line and column with file=None, pointing into the wrong file.
    # Cause: the checks over the finished tree reported positions without their file id.
    dups = str(tree / "dups.yaml")
    with pytest.raises(corvane.CorvaneDuplicateKeyError) as raised:
        corvane.loads("a: !include dups.yaml\n", include_dir=tree, option=option | corvane.OPT_DUPLICATE_KEYS_ERROR)
    error = raised.value
    assert (error.file, error.line, error.column) == (dups, 2, 1)
    assert str(error) == f"duplicate mapping key: k at line 2, column 1 in {dups}"
    (tree / "old.yaml").write_text("flag: on\n")
    caplog.set_level(logging.WARNING, logger="corvane")
    corvane.loads("a: !include dups.yaml\nb: !include old.yaml\nc: yes\n", include_dir=tree,
                  option=option | corvane.OPT_DUPLICATE_KEYS_WARN | corvane.OPT_YAML_1_1 | corvane.OPT_YAML_1_1_WARN)
    logged = sorted(r.getMessage() for r in caplog.records if r.name == "corvane")
    assert logged == sorted([
        f"duplicate mapping key 'k' at line 2, column 1 in {dups}; keeping the last value",
        f"YAML 1.1 syntax 'on' resolves as bool in 1.1 but str in 1.2 at line 1, column 7 in {tree / 'old.yaml'}",
        "YAML 1.1 syntax 'yes' resolves as bool in 1.1 but str in 1.2 at line 3, column 4",
    ])


@pytest.mark.parametrize("option, name, error", [
    pytest.param(ALL, "broken.yaml", corvane.CorvaneParseError, id="composer"),
    pytest.param(ANNOTATED | corvane.OPT_REJECT_COMPLEX_KEYS, "complex.yaml", corvane.CorvaneComplexKeyError,
                 id="pre-check"),
])
def test_errors_in_included_files_name_the_file_in_the_message(tree, option, name, error):
    with pytest.raises(error) as raised:
        corvane.loads(f"a: !include {name}\n", include_dir=tree, option=option)
    path = str(tree / name)
    assert raised.value.file == path and str(raised.value).endswith(f"in {path}"), str(raised.value)


@pytest.mark.parametrize("option", [ALL, ANNOTATED])
def test_pre_check_of_a_secrets_file_quotes_none_of_it(tmp_path, option):
    # Symptom: the annotated road's pre-check quoted a tag handle out of secrets.yaml.
    # Cause: only the directive pass hid the text of a broken secrets file.
    # The directive pass now refuses an undefined handle as every road does, on both roads.
    (tmp_path / "secrets.yaml").write_text("a: !hunter2!x v\n")
    with pytest.raises(corvane.CorvaneIncludeError) as raised:
        corvane.loads("k: !secret a\n", option=option, include_dir=tmp_path)
    secrets = str(tmp_path / "secrets.yaml")
    assert str(raised.value) == f"invalid secrets.yaml: undefined tag handle: ... in {secrets}"
    assert raised.value.file == secrets


# Texts of every kind the readers of a large directory may take apart: scalars of each
# type, both collection styles, several documents, empty files, keys that are not
# strings, repeated keys, and what only the composer reads (tags, anchors, merge
# keys, collection keys).
LISTED_TEXTS = [
    "name: plain\ncount: 12\nratio: 2.5\nflag: true\nnothing: null\nempty:\n",
    "quoted: 'single'\ndouble: \"esc\\ttab \\u00e9\"\nbig: 123456789012345678901234567890\n",
    "hex: 0x1F\noct: 0o17\ninf: -.inf\nneg: -0.0\ndate: 2001-12-14\nunicode: héllo 😀\n",
    "literal: |\n  line one\n  line two\nfolded: >-\n  folded\n  text\n",
    "- a\n- [1, 2, {x: y}]\n- {k: [v]}\n",
    "1: int key\ntrue: bool key\nnull: null key\n3.5: float key\n",
    "name: first\nname: last\nother: 3\n",
    "---\nfirst: doc\n---\nsecond: doc\n",
    "",
    "# only a comment\n",
    "a scalar\n",
    "x\n",
    "tagged: !!str 123\nname: tagged\n",
    "anchored: &a [1]\nalias: *a\n",
    "base: {x: 1}\nmerged:\n  <<: {y: 2}\n  z: 3\n",
    "? [complex]\n: key\n",
    "inc: &i !include ../n.yaml\nref: *i\nseq: &s !include ../s.yaml\nagain: *s\n",
]


@pytest.mark.parametrize("directive", ["!include_dir_named", "!include_dir_list", "!include_dir_merge_named",
                                       "!include_dir_merge_list"])
def test_large_directories_load_alike_whichever_reader_takes_their_files(tmp_path, directive):
    # A directory this large is read ahead, and its files are read as plain values
    # where that serves; with a check that reads the trees, every file is composed.
    big = tmp_path / "big"
    big.mkdir()
    for i in range(96):
        (big / f"f{i:02d}.yaml").write_text(LISTED_TEXTS[i % len(LISTED_TEXTS)])
    # Included from a listed file: read ahead with it, and named by an anchor there.
    (tmp_path / "n.yaml").write_text("n: [1, 2]\nm: text\n")
    (tmp_path / "s.yaml").write_text("- first item\n- {k: v}\n")
    main = f"a: {directive} big\nb: !include big/f00.yaml\n"
    result = corvane.loads(main, option=ALL, include_dir=tmp_path)
    composed = corvane.loads(main, option=ALL | corvane.OPT_DUPLICATE_KEYS_WARN, include_dir=tmp_path)
    assert result == composed
    assert repr(result) == repr(composed)  # the order of keys as well
    if directive == "!include_dir_named":
        # One str per key text across the files, as a plain load gives.
        same = f"f{len(LISTED_TEXTS):02d}"  # the text of f00 again
        for first, again in ((result["a"]["f00"], result["a"][same]), (result["a"]["f00"], result["b"])):
            assert all(k1 is k2 for k1, k2 in zip(first, again))
        assert result["a"]["f07"] == {"first": "doc"} and result["a"]["f08"] == {}


def test_large_directories_load_annotated_with_positions(tmp_path):
    big = tmp_path / "big"
    big.mkdir()
    for i in range(96):
        (big / f"f{i:02d}.yaml").write_text(f"# file {i}\nvalue: {i}\nlist: [a, b]\n")
    result = corvane.loads("a: !include_dir_named big\n", option=ANNOTATED, include_dir=tmp_path)
    for name in ("f00", "f57", "f95"):
        value = result["a"][name]
        assert type(value) is CorvaneAnnotatedDict
        assert (value.__file__, value.__line__, value.__column__) == (str(big / f"{name}.yaml"), 2, 1)
        assert value["list"].__line__ == 3 and value["list"].__column__ == 7
