"""Schema checks through loads on the plain road: the exception and its attributes,
when a schema is consulted, how the schema object is read, and which scalar rules
the check uses."""

import gc
import sys

import pytest

import corvane


def schema_error(text, schema, **kwargs):
    with pytest.raises(corvane.CorvaneSchemaError) as info:
        corvane.loads(text, schema=schema, **kwargs)
    return info.value


SERVERS = "servers:\n  - port: 80\n  - port: 81\n  - host: h\n    port: eighty\n"


@pytest.mark.parametrize("text, schema, message, path, line, column", [
    pytest.param("a: 1\n", {"required": ["name"]}, "missing required property 'name'", "$", 1, 1,
                 id="root required"),
    pytest.param(SERVERS, {"properties": {"servers": {"items": {"properties": {"port": {"type": "integer"}}}}}},
                 "expected type integer, found string", "$.servers[2].port", 5, 11, id="nested member"),
    pytest.param("a: &x 5\nb: *x\n", {"properties": {"b": {"type": "string"}}},
                 "expected type string, found integer", "$.b", 2, 4, id="alias position"),
    pytest.param("base: &b {a: 1}\nm:\n  <<: *b\n", {"properties": {"m": {"properties": {"a": {"maximum": 0}}}}},
                 "value 1 is greater than maximum 0", "$.m.a", 1, 14, id="merged member"),
    pytest.param("- x\n- 1\n", False, "value is not allowed (schema is false)", "$", 1, 1, id="schema false"),
    pytest.param("a: 1", {"type": "array", "required": ["b"]}, "expected type array, found object", "$", 1, 1,
                 id="first violation wins"),
])
def test_violation_is_raised_with_its_place(text, schema, message, path, line, column):
    error = schema_error(text, schema)
    assert str(error) == f"schema validation failed: {message} at {path} (line {line}, column {column})"
    assert (error.schema_path, error.line, error.column) == (path, line, column)
    assert isinstance(error, ValueError)
    assert not hasattr(error, "file")


@pytest.mark.parametrize("text, schema", [
    pytest.param("", False, id="empty text"),
    pytest.param("# only a comment\n", {"not": {}}, id="comments only"),
    pytest.param("a: 1", "Auto", id="text schema"),
    pytest.param("a: 1", 5, id="number schema"),
    pytest.param("a: 1", True, id="true schema"),
    pytest.param("a: 1", {"definitions": {"x": 1}, "title": "t"}, id="unknown keywords"),
])
def test_schemas_that_pass(text, schema):
    assert corvane.loads(text, schema=schema) == corvane.loads(text)


def test_schema_object_forms():
    # Tuples are lists, as the writer converts them; patterns match by code point.
    assert corvane.loads("b", schema={"enum": ("a", "b")}) == "b"
    assert schema_error("c", {"enum": ("a", "b")}).schema_path == "$"
    assert corvane.loads("é", schema={"pattern": "^.$", "maxLength": 1}) == "é"


def test_unconvertible_schema_raises_its_conversion_error():
    class Opaque:
        pass

    with pytest.raises(corvane.CorvaneUnserializableError) as info:
        corvane.loads("a: 1", schema={"type": Opaque()})
    assert not isinstance(info.value, corvane.CorvaneSchemaError)


def test_violation_comes_before_any_object_is_made():
    made = []
    with pytest.raises(corvane.CorvaneSchemaError):
        corvane.loads("!t a", schema={"type": "integer"}, tags={"!t": made.append})
    assert made == []


def test_decoding_failure_comes_before_the_schema():
    with pytest.raises(corvane.CorvaneParseError):
        corvane.loads("a: [", schema=False)


@pytest.mark.parametrize("text, option, found", [
    pytest.param("yes", 0, "string", id="1.2 by default"),
    pytest.param("yes", corvane.OPT_YAML_1_1, None, id="1.1 option"),
    pytest.param("%YAML 1.1\n---\nyes", 0, None, id="1.1 directive"),
    pytest.param("yes", corvane.OPT_PYYAML_COMPAT, None, id="compatible mode is 1.1"),
    # The compatible mode reads the value as a boolean, but the directive keeps the check on 1.2.
    pytest.param("%YAML 1.2\n---\nyes", corvane.OPT_PYYAML_COMPAT, "string", id="1.2 directive with compat"),
])
def test_scalar_rules_of_the_check(text, option, found):
    schema = {"type": "boolean"}
    if found is None:
        corvane.loads(text, option=option, schema=schema)
    else:
        assert f"expected type boolean, found {found} at $" in str(schema_error(text, schema, option=option))


def test_resolved_schema_is_applied():
    text = "# yaml-language-server: $schema=./app.json\nport: x\n"
    seen = []

    def resolver(reference):
        seen.append(reference)
        return {"properties": {"port": {"type": "integer"}}}

    error = schema_error(text, "auto", schema_resolver=resolver)
    assert seen == ["./app.json"]
    assert (error.schema_path, error.line, error.column) == ("$.port", 2, 7)


def test_recursive_schema_and_deep_document():
    depth = 500
    text = "[" * depth + "]" * depth
    assert corvane.loads(text, schema={"type": "array", "items": {"$ref": "#"}}) is not None
    error = schema_error(text, {"type": "array", "minItems": 1, "items": {"$ref": "#"}})
    assert error.schema_path == "$" + "[0]" * (depth - 1)
    assert error.column == depth


@pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"), reason="needs a debug build of Python")
@pytest.mark.parametrize("schema", [
    pytest.param({"required": ["a"]}, id="passes"),
    pytest.param({"required": ["z"]}, id="violation"),
    pytest.param({"type": object()}, id="conversion fails"),
])
def test_no_reference_leak(schema):
    def run():
        try:
            corvane.loads("a: [1, 2]", schema=schema)
        except Exception:
            pass

    for _ in range(200):
        run()
    growth = []
    for _ in range(3):
        gc.collect()
        before = sys.gettotalrefcount()
        for _ in range(1000):
            run()
        gc.collect()
        growth.append(sys.gettotalrefcount() - before)
    assert min(growth) < 100, growth
