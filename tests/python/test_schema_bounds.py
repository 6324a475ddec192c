"""Schema checks on hostile schemas and failing documents: the work of one check is
bounded by the size of the document, only the violation that is raised is kept, and a
schema object that reuses one dict at many places is read once. Each input here ran
for minutes or took gigabytes before; now each must simply finish."""

import pytest

import corvane

ROADS = [
    pytest.param(0, id="plain"),
    pytest.param(corvane.OPT_ANNOTATED, id="annotated"),
    pytest.param(corvane.OPT_ROUND_TRIP, id="round trip"),
]


def schema_error(text, schema, **kwargs):
    with pytest.raises(corvane.CorvaneSchemaError) as info:
        corvane.loads(text, schema=schema, **kwargs)
    return info.value


def chain(levels, step, leaf):
    """definitions d0..d{levels}: each d{i} is step(reference to d{i+1}); the last is leaf."""
    definitions = {f"d{i}": step({"$ref": f"#/definitions/d{i + 1}"}) for i in range(levels)}
    definitions[f"d{levels}"] = leaf
    return {"$ref": "#/definitions/d0", "definitions": definitions}


# Symptom: each schema doubles the work per level, so sixty levels never finished (and
# past 128 levels every path added a violation until memory ran out).
# Cause: only the "$ref" hops at one node were bounded, not the work of the whole check.
BUDGET = "goes past its work budget of"


@pytest.mark.parametrize("text, schema, message", [
    pytest.param("5", chain(60, lambda ref: {"allOf": [ref, ref]}, {"type": "integer"}), BUDGET, id="allOf"),
    pytest.param("5", chain(60, lambda ref: {"oneOf": [ref, ref]}, {"type": "integer"}), BUDGET, id="oneOf"),
    pytest.param("5", chain(60, lambda ref: {"anyOf": [ref, ref]}, {"type": "string"}), BUDGET,
                 id="anyOf failing"),
    pytest.param("{a: 1, b: 2}", chain(60, lambda ref: {"dependencies": {"a": ref, "b": ref}}, {}), BUDGET,
                 id="dependencies"),
    pytest.param("[1, 2, 3]", chain(40, lambda ref: {"allOf": [ref, ref]}, {"uniqueItems": True}), BUDGET,
                 id="uniqueItems"),
    # The first path to pass the hop limit is the violation raised; the walk stops there.
    pytest.param("5", chain(200, lambda ref: {"allOf": [ref, ref]}, {"type": "integer"}),
                 "schema $ref nesting too deep", id="past the hop limit"),
])
@pytest.mark.parametrize("road", ROADS)
def test_fan_out_stops_at_the_work_budget(text, schema, message, road):
    error = schema_error(text, schema, option=road)
    assert message in str(error)
    assert error.schema_path == "$"


def test_ordinary_schema_fits_a_large_document():
    # Each item costs a few steps through a reference and three branches; the
    # budget grows with the document, so the whole list is checked.
    text = "[" + ", ".join(["7"] * 150_000) + "]"
    schema = {
        "items": {"$ref": "#/definitions/i"},
        "definitions": {"i": {"allOf": [{"type": "integer"}, {"minimum": 0}, {"not": {"const": 8}}]}},
    }
    assert len(corvane.loads(text, schema=schema)) == 150_000
    assert schema_error(text[:-1] + ", 8]", schema).schema_path == "$[150000]"


# Symptom: 30,000 strings against one long pattern took 30 s and 3 GB on the plain road.
# Cause: placing the violation walked the document again and kept every violation,
# each quoting the pattern.
@pytest.mark.parametrize("road", ROADS)
def test_failing_document_keeps_only_the_raised_violation(road):
    pattern = "a" * 100_000
    text = "[" + ", ".join(["b" * 50] * 30_000) + "]"
    error = schema_error(text, {"items": {"pattern": pattern}}, option=road)
    assert (error.schema_path, error.line, error.column) == ("$[0]", 1, 2)
    assert str(error).startswith(f"schema validation failed: string does not match pattern /{pattern}/ at $[0] ")


def shared_levels(levels, make):
    """A schema whose every level holds the level below at two places (one dict object)."""
    schema = {"type": "integer"}
    for _ in range(levels):
        schema = make(schema)
    return schema


# Symptom: 22 levels took 82 s and 4.5 GB before any data was read.
# Cause: the schema object was converted as a tree, once per path through it.
def test_reused_schema_dict_is_read_once():
    schema = shared_levels(60, lambda s: {"properties": {"a": s, "b": s}})
    keys = ["a", "b"] * 30
    text = "".join("{" + k + ": " for k in keys) + "1" + "}" * len(keys)
    assert corvane.loads(text, schema=schema) is not None
    error = schema_error(text.replace("1", "x"), schema)
    assert error.schema_path == "$." + ".".join(keys)
    assert "expected type integer, found string" in str(error)
    # Read once, checked along every path: the fan-out is still bounded by the budget.
    fan_out = shared_levels(60, lambda s: {"allOf": [s, s]})
    assert "work budget" in str(schema_error("1", fan_out))


def test_schema_that_contains_itself_is_refused():
    schema = {"type": "object"}
    schema["properties"] = {"a": schema}
    with pytest.raises(corvane.CorvaneEncodeError, match="too deeply nested"):
        corvane.loads("a: 1", schema=schema)


LONG_ENUM = [*range(100), "x", None, 2.5, [1, 2], {"a": 1}]


# A long list is looked up by hash: the same verdicts as comparing item by item.
@pytest.mark.parametrize("text, accepted", [
    pytest.param("1.0", True, id="float equals integer"),
    pytest.param("true", False, id="true is not 1"),
    pytest.param("~", True, id="null"),
    pytest.param("'1'", False, id="text is not a number"),
    pytest.param("x", True, id="text"),
    pytest.param(".nan", False, id="NaN equals nothing"),
    pytest.param("2.5", True, id="float"),
    pytest.param("100", False, id="absent"),
    pytest.param("[1, 2]", True, id="list"),
    pytest.param("{a: 1.0}", True, id="mapping"),
    pytest.param("!!str 5", False, id="tagged text"),
])
@pytest.mark.parametrize("road", ROADS[:2])
def test_long_enum(text, accepted, road):
    schema = {"enum": LONG_ENUM}
    if accepted:
        corvane.loads(text, schema=schema, option=road)
    else:
        assert "value is not one of the allowed enum values at $" in str(schema_error(text, schema, option=road))


def test_long_enum_on_a_large_document():
    # Every item is looked up in a list of a thousand: ordinary work the budget allows.
    text = "[" + ", ".join(str(i % 1000) for i in range(150_000)) + "]"
    schema = {"items": {"enum": list(range(1000))}}
    assert len(corvane.loads(text, schema=schema)) == 150_000
    assert schema_error(text[:-1] + ", 1000]", schema).schema_path == "$[150000]"
