"""The plain road checks the decoded value; the annotated road checks composed nodes.
Both must reach the same verdict, at the same path, line and column, on the same
input: random small documents (repeated keys, merge keys, aliases, scalars that
read differently under YAML 1.1 and the compatible mode) against random schemas."""

import random

import pytest

import corvane

SCALARS = ["1", "1.0", "x", "'1'", "yes", "~", "0x10", "1e3", ".nan", "-2", "true", "[]", "{}", "2.5", "y",
           "010", "1_000", "2001-12-14", "*A", "&A 5", "&A [1, 2]", "!!str 3", "123456789012345678901234567890"]
KEYS = ["a", "b", "c", "1", "d", "<<", "yes", "0x1", "'1'", "[a]", "~", "1.0"]
TYPES = ["string", "integer", "number", "object", "array", "null", "boolean"]


def document(rng, depth=0):
    r = rng.random()
    if depth < 3 and r < 0.3:
        keys = rng.sample(KEYS, rng.randrange(0, 5))
        if keys and rng.random() < 0.3:
            keys.append(rng.choice(keys))
        return "{" + ", ".join(f"{k}: {document(rng, depth + 1)}" for k in keys) + "}"
    if depth < 3 and r < 0.5:
        return "[" + ", ".join(document(rng, depth + 1) for _ in range(rng.randrange(0, 4))) + "]"
    return rng.choice(SCALARS)


def schema(rng, depth=0):
    choices = [
        ("type", lambda: rng.choice(TYPES)),
        ("minimum", lambda: rng.choice([0, 1, 1.5])),
        ("maximum", lambda: rng.choice([0, 2, 10])),
        ("multipleOf", lambda: rng.choice([0.5, 2, 3])),
        ("maxLength", lambda: 1),
        ("additionalProperties", lambda: rng.choice([False, True])),
        ("required", lambda: rng.sample(["a", "b", "1"], 1)),
        ("uniqueItems", lambda: True),
        ("maxProperties", lambda: 1),
        ("enum", lambda: [1, "x", None]),
    ]
    if depth < 2:
        choices += [
            ("properties", lambda: {k: schema(rng, depth + 1) for k in rng.sample(["a", "b", "1", "true"], 2)}),
            ("items", lambda: schema(rng, depth + 1)),
            ("anyOf", lambda: [schema(rng, depth + 1), schema(rng, depth + 1)]),
            ("not", lambda: schema(rng, depth + 1)),
        ]
    return {name: make() for name, make in rng.sample(choices, rng.randrange(0, 3))}


def outcome(text, option, checked):
    try:
        corvane.loads(text, option=option, schema=checked)
        return "passes"
    except corvane.CorvaneSchemaError as error:
        return (error.schema_path, error.line, error.column)


def cases(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        mode = rng.choice([0, corvane.OPT_PYYAML_COMPAT, corvane.OPT_YAML_1_1])
        text = "a0: &A {a: 1}\nroot: " + document(rng)
        yield mode, text, {"properties": {"root": schema(rng)}}


@pytest.mark.parametrize("seed", range(4))
def test_plain_and_annotated_roads_agree(seed):
    for mode, text, checked in cases(seed, 400):
        plain = outcome(text, mode, checked)
        annotated = outcome(text, mode | corvane.OPT_ANNOTATED, checked)
        assert plain == annotated, (text, checked, mode)
