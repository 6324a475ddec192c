# Round-trip loads and document text: unedited documents come back byte for byte,
# edits are written so that they read back, upgraded documents declare YAML 1.2,
# save() goes through the atomic writer, and included files are written back.
import gc

import pytest

import corvane

RT = corvane.OPT_ROUND_TRIP


@pytest.mark.parametrize("text", [
    pytest.param("# head\na:   1   # spaced\n\n\nb: [1,  2]\n", id="comments and spacing"),
    pytest.param("a: 1\r\nb: 2\r\n", id="crlf"),
    pytest.param("\ufeffa: 1\n", id="byte-order mark"),
    pytest.param("%YAML 1.2\n---\na: |\n  text\n...\n", id="directives and markers"),
    pytest.param("a: 1\n---\n- x\n", id="two documents"),
    pytest.param("", id="empty"),
])
def test_unedited_text_is_returned_exactly(text):
    doc = corvane.loads(text, option=RT)
    assert doc.to_yaml() == text.encode()
    assert corvane.dumps(doc, option=corvane.OPT_SORT_KEYS, width=3) == text.encode()


@pytest.mark.parametrize("make", [
    pytest.param(lambda text: text, id="str"),
    pytest.param(lambda text: text + "# \u00e9\n", id="str beyond ASCII"),
    pytest.param(lambda text: text.encode(), id="bytes"),
    pytest.param(lambda text: bytearray(text.encode()), id="bytearray"),
])
def test_unedited_text_outlives_the_input_object(make):
    # The document keeps the input's text without the caller's reference: a str made
    # at run time, dropped and collected, and a bytearray changed after the load.
    data = make("".join(f"k{i}: v{i}\n" for i in range(200)))
    expected = bytes(data) if isinstance(data, (bytes, bytearray)) else data.encode()
    doc = corvane.loads(data, option=RT)
    if isinstance(data, bytearray):
        data[:] = b"x" * len(data)
    del data
    gc.collect()
    assert doc.to_yaml() == expected


def test_utf16_input_gives_utf8_text():
    doc = corvane.loads("a: é\n".encode("utf-16"), option=RT)
    assert doc.to_yaml() == "\ufeffa: é\n".encode()  # the mark is decoded along with the text


def test_edited_stream_is_joined_with_markers():
    doc = corvane.loads("a: 1\n---\nb: 2\n", option=RT)
    doc[0] = {"a": 5}
    text = doc.to_yaml()
    assert b"---\n" in text
    assert corvane.loads_all(text) == [{"a": 5}, {"b": 2}]


@pytest.mark.parametrize("text, expected", [
    pytest.param("a: 1\n", b"%YAML 1.2\n---\na: 1\n", id="no directive"),
    pytest.param("%YAML 1.1\n---\na: yes\n", b"%YAML 1.2\n---\na: true\n", id="1.1 directive"),
    pytest.param("\ufeffa: 1\n", b"\xef\xbb\xbf%YAML 1.2\n---\na: 1\n", id="byte-order mark first"),
])
def test_upgraded_documents_declare_yaml_1_2(text, expected):
    doc = corvane.loads(text, option=RT | corvane.OPT_UPGRADE_1_1)
    assert doc.to_yaml() == expected


def test_round_trip_road_options():
    assert len(corvane.loads("", option=RT)) == 0
    doc = corvane.loads("? [a]\n: 1\n", option=RT | corvane.OPT_REJECT_COMPLEX_KEYS)
    assert doc.to_yaml() == b"? [a]\n: 1\n"
    assert corvane.loads("a: 1", option=RT, root_path="/nowhere/x.yaml").node["a"].file is None
    with pytest.raises(corvane.CorvaneDuplicateKeyError):
        corvane.loads("a: 1\na: 2\n", option=RT | corvane.OPT_DUPLICATE_KEYS_ERROR)
    with pytest.raises(corvane.CorvaneParseError):
        corvane.loads("a: [", option=RT)


def test_documents_in_to_json():
    assert corvane.to_json(corvane.loads("", option=RT)) == b"null"
    assert corvane.to_json(corvane.loads("a: [1]\n", option=RT)) == b'{"a":[1]}'


# ---- save --------------------------------------------------------------------------------

def test_save_without_origin(tmp_path):
    doc = corvane.loads("a: 1\n", option=RT)
    assert doc.save() == []
    assert list(tmp_path.iterdir()) == []
    doc["a"] = 2
    with pytest.raises(ValueError, match="save\\(\\) needs a path"):
        doc.save()
    target = tmp_path / "out.yaml"
    doc.set_origin(str(target))
    assert doc.origin == str(target)
    assert doc.save() == [str(target)]
    assert target.read_bytes() == doc.to_yaml()
    assert doc.save() == [str(target)]  # flags stay set


def test_save_as_writes_unedited_text(tmp_path):
    doc = corvane.loads("# keep\na:  1\n", option=RT)
    target = tmp_path / "copy.yaml"
    assert doc.save(path=str(target)) == [str(target)]
    assert target.read_bytes() == b"# keep\na:  1\n"
    with pytest.raises(TypeError):
        doc.save(target)


def test_save_failure_names_the_path(tmp_path):
    doc = corvane.loads("a: 1\n", option=RT)
    target = tmp_path / "missing" / "x.yaml"
    with pytest.raises(OSError, match="cannot write .*x.yaml: "):
        doc.save(str(target))


@pytest.fixture
def included(tmp_path):
    (tmp_path / "child.yaml").write_text("x: 1  # child\ny: 2\n")
    main = tmp_path / "main.yaml"
    main.write_text("top: 1\nsub: !include child.yaml\n")
    doc = corvane.loads(main.read_text(), option=RT | corvane.OPT_INCLUDES, include_dir=str(tmp_path),
                        root_path=str(main))
    doc.set_origin(str(main))
    return tmp_path, doc


def test_edit_inside_an_include_writes_only_that_file(included):
    tmp_path, doc = included
    assert doc.to_dict() == {"top": 1, "sub": {"x": 1, "y": 2}}
    assert doc.node["sub"].is_include and doc.node["sub"].source_target == "child.yaml"
    assert doc.node["sub"]["x"].file.endswith("child.yaml")
    doc["sub"]["y"] = 3
    written = doc.save()
    assert len(written) == 1 and written[0].endswith("child.yaml")
    assert corvane.loads((tmp_path / "child.yaml").read_text()) == {"x": 1, "y": 3}
    assert (tmp_path / "main.yaml").read_text() == "top: 1\nsub: !include child.yaml\n"


def test_dump_includes(included):
    tmp_path, doc = included
    texts = corvane.dump_includes_map(doc)
    assert list(texts.values()) == [b"x: 1  # child\ny: 2\n"]
    doc["sub"]["x"] = 5
    (path, text), = corvane.dump_includes_map(doc).items()
    assert corvane.loads(text) == {"x": 5, "y": 2}
    assert corvane.dump_includes(doc, include_dir=str(tmp_path)) is None
    assert corvane.loads((tmp_path / "child.yaml").read_text()) == {"x": 5, "y": 2}


def test_dump_includes_needs_a_file_table():
    doc = corvane.loads("a: 1\n", option=RT)
    with pytest.raises(ValueError, match="not loaded with OPT_INCLUDES"):
        corvane.dump_includes_map(doc)


def test_schema_and_warnings_on_the_round_trip_road(caplog):
    with pytest.raises(corvane.CorvaneSchemaError):
        corvane.loads("a: 1", option=RT, schema={"type": "string"})
    assert len(corvane.loads("a: 1", option=RT, schema={"type": "object"})) == 1
    with caplog.at_level("WARNING", logger="corvane"):
        corvane.loads("a: yes\na: 2\n", option=RT | corvane.OPT_YAML_1_1 | corvane.OPT_YAML_1_1_WARN
                      | corvane.OPT_DUPLICATE_KEYS_WARN)
    messages = [record.getMessage() for record in caplog.records]
    assert len(messages) == 2
    assert "'yes'" in messages[0] and "duplicate mapping key 'a'" in messages[1]
