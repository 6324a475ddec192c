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
    # The compatible mode reads the value as a boolean whatever the directive says, and so does the check.
    pytest.param("%YAML 1.2\n---\nyes", corvane.OPT_PYYAML_COMPAT, None, id="1.2 directive with compat"),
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


REUSED = {"required": ["a"], "properties": {"a": {"type": "array"}}}


@pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"), reason="needs a debug build of Python")
@pytest.mark.parametrize("schema", [
    pytest.param({"required": ["a"]}, id="passes"),
    pytest.param({"required": ["z"]}, id="violation"),
    pytest.param({"type": object()}, id="conversion fails"),
    pytest.param({"allOf": [REUSED, REUSED], "not": {"anyOf": [REUSED]}}, id="reused dict"),
    pytest.param({"allOf": [REUSED, REUSED, {"type": object()}]}, id="reused dict, conversion fails"),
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


# ---- the check reads what the load returns ------------------------------------------------

COMPAT = corvane.OPT_PYYAML_COMPAT


def alias_bomb(levels):
    """defs: {b: &b 11}, anchors a0..a{levels} each holding ten aliases of the previous, then bad: *b."""
    lines = ["defs: {b: &b 11}", "a0: &a0 [x, x, x, x, x, x, x, x, x, x]"]
    lines += [f"a{n}: &a{n} [" + ", ".join([f"*a{n - 1}"] * 10) + "]" for n in range(1, levels + 1)]
    return "\n".join(lines + ["bad: *b", ""])


# Each row was rejected (on the plain road at least) although the load returns a value
# the schema allows: the check read the text with its own rules instead of the load's.
ACCEPTED = [
    ("compat y is text", "y\n", COMPAT, {"type": "string"}),
    ("compat 1e5 is text", "1e5\n", COMPAT, {"type": "string"}),
    ("compat -_1 is text", "-_1\n", COMPAT, {"type": "string"}),
    ("1.2 directive with compat", "%YAML 1.2\n---\nyes\n", COMPAT, {"type": "boolean"}),
    ("repeated key: the later wins", "a: x\na: 1\n", 0,
     {"properties": {"a": {"type": "integer"}}, "maxProperties": 1}),
    ("anchor defined twice", "a: &x 1\nb: &x s\nc: *x\n", 0, {"properties": {"c": {"type": "string"}}}),
    ("multipleOf without overflow", "1e308\n", 0, {"multipleOf": 0.5}),
]


@pytest.mark.parametrize("text, option, schema", [
    pytest.param(text, option | road, schema, id=f"{road_name} {name}")
    for road_name, road, rows in [("plain", 0, ACCEPTED), ("annotated", corvane.OPT_ANNOTATED, ACCEPTED)]
    for name, text, option, schema in rows
])
def test_check_accepts_what_the_load_returns(text, option, schema):
    assert corvane.loads(text, option=option, schema=schema) == corvane.loads(text, option=option)


# Each row used to pass although the load returns a value the schema forbids.
@pytest.mark.parametrize("text, option, schema, message", [
    # The plain road checks the decoded value itself, so no copy is made and the real
    # violation is found; it is placed by path alone, since placing it needs the copy.
    pytest.param(alias_bomb(5), 0, {"properties": {"bad": {"maximum": 10}}},
                 "value 11 is greater than maximum 10 at $.bad (line 1, column 1)", id="alias bomb plain"),
    pytest.param(alias_bomb(5), corvane.OPT_ANNOTATED, {"properties": {"bad": {"maximum": 10}}},
                 "aliases expand to more than 1000000 nodes, more than the schema check reads at $ (line 2, column 22)",
                 id="alias budget annotated"),
    pytest.param("---\n", 0, {"type": "object", "required": ["name"]},
                 "expected type object, found null at $ (line 1, column 1)", id="empty explicit document"),
    pytest.param("---\n", corvane.OPT_ANNOTATED, {"type": "object"},
                 "expected type object, found null at $ (line 1, column 1)", id="empty document annotated"),
    pytest.param("---\n", corvane.OPT_ROUND_TRIP, {"type": "object"},
                 "expected type object, found null at $ (line 1, column 1)", id="empty document round trip"),
    pytest.param("name: ok\n? [evil]\n: 1\n", 0, {"properties": {"name": {}}, "additionalProperties": False},
                 "additional property '[evil]' is not allowed at $.[evil] (line 3, column 3)", id="complex key"),
    pytest.param(str(10**41 + 1), 0, {"multipleOf": 3},
                 f"value {10**41 + 1} is not a multiple of 3 at $ (line 1, column 1)", id="multipleOf big integer"),
    pytest.param("12345", 0, {"multipleOf": 1e20},
                 "value 12345 is not a multiple of 100000000000000000000 at $ (line 1, column 1)",
                 id="multipleOf small quotient"),
    pytest.param("1e308", 0, {"multipleOf": 0.123456789},
                 "value 1e308 is not a multiple of 0.123456789 at $ (line 1, column 1)", id="multipleOf huge quotient"),
    pytest.param("x: 1\na:\n", 0, {"properties": {"a": {"type": "string"}}},
                 "expected type string, found null at $.a (line 2, column 3)", id="empty value"),
    pytest.param("{x: 1, a: }", 0, {"properties": {"a": {"type": "string"}}},
                 "expected type string, found null at $.a (line 1, column 11)", id="empty flow value"),
    pytest.param("x: 1\n? k\n", 0, {"properties": {"k": {"type": "string"}}},
                 "expected type string, found null at $.k (line 2, column 4)", id="explicit key alone"),
    pytest.param("x: 1\na: !!null\n", 0, {"properties": {"a": {"type": "string"}}},
                 "expected type string, found null at $.a (line 2, column 4)", id="tagged empty value"),
    pytest.param("a:\n", corvane.OPT_ROUND_TRIP, {"properties": {"a": {"type": "string"}}},
                 "expected type string, found null at $.a (line 1, column 3)", id="empty value round trip"),
    # The plain road's aliases refer to one shared node: the check must look through it.
    pytest.param("a: &x {k: 1}\nb: *x\n", 0, {"properties": {"b": {"properties": {"k": {"type": "string"}}}}},
                 "expected type string, found integer at $.b.k (line 1, column 11)", id="through an alias"),
    pytest.param("a: &x {k: 1}\nc: [*x, *x]\n", 0, {"properties": {"c": {"uniqueItems": True}}},
                 "array items are not unique at $.c (line 2, column 4)", id="unique through aliases"),
])
def test_check_rejects_what_the_load_returns(text, option, schema, message):
    assert str(schema_error(text, schema, option=option)) == f"schema validation failed: {message}"


@pytest.mark.parametrize("schema", [
    pytest.param('{"type": "string"}', id="str"),
    pytest.param("Auto", id="str other than auto"),
    pytest.param(b'{"type": "string"}', id="bytes"),
    pytest.param(bytearray(b"{}"), id="bytearray"),
])
def test_text_schema_is_a_type_error(schema):
    # JSON text passed by mistake was read as a schema that constrains nothing.
    with pytest.raises(TypeError, match="^schema must be"):
        corvane.loads("a: 1", schema=schema)


def test_references_are_not_counted_across_the_document():
    # 100,000 references in all used to exhaust a budget shared by the whole walk.
    text = "[" + ", ".join(["1"] * 100_001) + "]"
    schema = {"items": {"$ref": "#/definitions/i"}, "definitions": {"i": {"type": "integer"}}}
    assert len(corvane.loads(text, schema=schema)) == 100_001
    error = schema_error(text[:-1] + ", x]", schema)
    assert error.schema_path == "$[100001]"


def test_unique_items_by_content():
    # Mappings hashed by their size and NaNs hashed alike made these lists quadratic.
    mappings = "[" + ", ".join(f"{{a: {i}, b: {i}}}" for i in range(20_000)) + "]"
    assert len(corvane.loads(mappings, schema={"uniqueItems": True})) == 20_000
    assert schema_error(mappings[:-1] + ", {b: 7, a: 7.0}]", {"uniqueItems": True}).schema_path == "$"
    nans = "[" + ", ".join([".nan"] * 20_000) + "]"
    assert len(corvane.loads(nans, schema={"uniqueItems": True})) == 20_000


# ---- secrets and included files ----------------------------------------------------------------

DIRECTIVES = corvane.OPT_INCLUDES | corvane.OPT_SECRETS


@pytest.fixture
def config_dir(tmp_path):
    (tmp_path / "secrets.yaml").write_text("pin: 12345\nconn: {user: admin, port: 99999}\n")
    (tmp_path / "inc.yaml").write_text("k: v\nn: x\n")
    return tmp_path


@pytest.mark.parametrize("text, schema, message, path, file", [
    # Schema messages quoted secret values and keys.
    pytest.param("a: !secret pin\n", {"properties": {"a": {"maximum": 5}}},
                 "value <secret> is greater than maximum 5 at $.a (line 1, column 12)", "$.a", None,
                 id="secret value"),
    pytest.param("b: !secret conn\n", {"properties": {"b": {"properties": {"user": {}}, "additionalProperties": False}}},
                 "additional property '<secret>' is not allowed at $.b.<secret> (line 2, column 27)", "$.b.<secret>",
                 "secrets.yaml", id="secret key"),
    pytest.param("b: !secret conn\n", {"properties": {"b": {"properties": {"port": {"maximum": 5}}}}},
                 "value <secret> is greater than maximum 5 at $.b.<secret> (line 2, column 27)", "$.b.<secret>",
                 "secrets.yaml", id="secret member"),
    # Violations inside included files gave the main text's position without the file.
    pytest.param("a: !include inc.yaml\n", {"properties": {"a": {"properties": {"n": {"type": "integer"}}}}},
                 "expected type integer, found string at $.a.n (line 2, column 4)", "$.a.n", "inc.yaml",
                 id="included file"),
])
@pytest.mark.parametrize("road", [0, corvane.OPT_ANNOTATED, corvane.OPT_ROUND_TRIP],
                         ids=["plain", "annotated", "round trip"])
def test_secrets_and_files_in_violations(config_dir, text, schema, message, path, file, road):
    error = schema_error(text, schema, option=DIRECTIVES | road, include_dir=str(config_dir))
    expected_file = str(config_dir / file) if file else None
    suffix = f" in {expected_file}" if file else ""
    assert str(error) == f"schema validation failed: {message}{suffix}"
    assert error.schema_path == path
    assert getattr(error, "file", None) == expected_file
    assert "12345" not in str(error) and "99999" not in str(error) and "admin" not in str(error)


# Symptom: a secret merged into a mapping with "<<" showed its values and keys in messages.
# Cause: the merge moved the secret's entries out of the node marked as secret.
MERGED_SECRETS = [
    pytest.param("x: !secret conn\n", id="the secret itself"),
    pytest.param("x:\n  <<: !secret conn\n", id="block merge"),
    pytest.param("x:\n  <<: [!secret conn]\n", id="merge list"),
    pytest.param("x: {<<: !secret conn}\n", id="flow merge"),
    pytest.param("k: &k !secret conn\nx:\n  <<: *k\n", id="anchored secret"),
]


@pytest.mark.parametrize("text", MERGED_SECRETS)
@pytest.mark.parametrize("member_schema, message", [
    pytest.param({"properties": {"port": {"maximum": 1}}}, "value <secret> is greater than maximum 1", id="value"),
    pytest.param({"properties": {"other": {}}, "additionalProperties": False},
                 "additional property '<secret>' is not allowed", id="additional key"),
    pytest.param({"propertyNames": {"maxLength": 3}}, "string is longer than maxLength 3", id="key name"),
])
@pytest.mark.parametrize("road", [0, corvane.OPT_ANNOTATED, corvane.OPT_ROUND_TRIP],
                         ids=["plain", "annotated", "round trip"])
def test_merged_secret_stays_hidden(config_dir, text, member_schema, message, road):
    error = schema_error(text, {"properties": {"x": member_schema}}, option=DIRECTIVES | road,
                         include_dir=str(config_dir))
    shown = str(error).split(" (line ")[0]
    assert shown == f"schema validation failed: {message} at $.x.<secret>"
    assert error.schema_path == "$.x.<secret>"


def test_explicit_value_over_a_merged_secret_is_shown(config_dir):
    # The value written in the text is no secret; the key stays the one merged first
    # (as a dict keeps the first of two equal keys), so it stays hidden.
    text = "x:\n  <<: !secret conn\n  port: 7\n"
    schema = {"properties": {"x": {"properties": {"port": {"maximum": 1}}}}}
    error = schema_error(text, schema, option=DIRECTIVES, include_dir=str(config_dir))
    assert str(error) == ("schema validation failed: value 7 is greater than maximum 1 at $.x.<secret> "
                          "(line 3, column 9)")


# ---- patterns ----------------------------------------------------------------------------------

# Symptom: \w, \d and \s matched ASCII only, so ^\w+$ refused 日本 and ^\d$ refused ٣.
# Cause: the engine's shorthand classes are ASCII; they are now written as Unicode classes.
@pytest.mark.parametrize("pattern, text, matches", [
    pytest.param(r"^\w+$", "日本", True, id="w cjk"),
    pytest.param(r"^\w$", "é", True, id="w accented"),
    pytest.param(r"^\w+$", "e\u0301", True, id="w combining mark"),
    pytest.param(r"^\w$", "_", True, id="w underscore"),
    pytest.param(r"^\w$", "-", False, id="w dash"),
    pytest.param(r"^\d$", "٣", True, id="d arabic-indic"),
    pytest.param(r"^\d$", "²", False, id="d superscript is no decimal digit"),
    pytest.param(r"^\s$", "\u3000", True, id="s ideographic space"),
    pytest.param(r"^\s$", "\x85", True, id="s next line"),
    pytest.param(r"^\s$", "\u200b", False, id="s zero width is no space"),
    pytest.param(r"^\W$", "é", False, id="W accented"),
    pytest.param(r"^\W$", "!", True, id="W punctuation"),
    pytest.param(r"^\D$", "٣", False, id="D arabic-indic"),
    pytest.param(r"^\S$", "\xa0", False, id="S no-break space"),
    pytest.param(r"^\S$", "x", True, id="S letter"),
    pytest.param(r"^[\w-]+$", "日本-x", True, id="w in brackets"),
    pytest.param(r"^[^\d]$", "٣", False, id="d in negated brackets"),
    pytest.param(r"^[\D]$", "x", True, id="D in brackets"),
    pytest.param(r"^[^\s]$", "\u2003", False, id="s in negated brackets"),
    pytest.param(r"^[^\S]$", "\u2003", True, id="S in negated brackets"),
    pytest.param(r"^[\S]$", "\u2003", False, id="S in brackets"),
    pytest.param(r"^[a\W]$", "a", True, id="W in brackets, other item"),
    pytest.param(r"^[a\W]$", "!", True, id="W in brackets"),
    pytest.param(r"^[a\W]$", "é", False, id="W in brackets, word character"),
    pytest.param(r"^[]\d]+$", "]٣", True, id="leading bracket literal"),
    pytest.param(r"^[[:alpha:]\d]+$", "ab٣", True, id="posix class beside d"),
    pytest.param(r"^\\d$", "\\d", True, id="escaped backslash"),
    pytest.param(r"^\Q\d\E$", "\\d", True, id="quoted text"),
])
def test_pattern_classes_are_unicode(pattern, text, matches):
    schema = {"pattern": pattern}
    document = corvane.dumps(text)
    if matches:
        assert corvane.loads(document, schema=schema) == text
    else:
        assert f"string does not match pattern /{pattern}/" in str(schema_error(document, schema))


def test_pattern_properties_classes_are_unicode():
    schema = {"patternProperties": {r"^\w+$": {"type": "integer"}}, "additionalProperties": False}
    assert corvane.loads("日本: 1\nétat: 2\n", schema=schema) == {"日本": 1, "état": 2}
    assert schema_error("日本: x\n", schema).schema_path == "$.日本"


@pytest.mark.parametrize("pattern", [
    # "[^...\W]" would need the intersection of two classes, which the engine lacks.
    pytest.param(r"^[^\W\d]+$", id="W in negated brackets"),
    pytest.param(r"[\d", id="unclosed bracket"),
    pytest.param(r"[a\W", id="unclosed bracket with W"),
    pytest.param("a\\", id="trailing backslash"),
    pytest.param(r"(?=\d)", id="look-ahead"),
])
def test_patterns_the_engine_refuses(pattern):
    error = schema_error("a", {"pattern": pattern})
    assert str(error).startswith(f"schema validation failed: schema has an invalid regex pattern /{pattern}/ at $")
