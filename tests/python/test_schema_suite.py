"""The draft-06 cases of the public JSON-Schema test suite (vendored under
tests/data/json-schema-test-suite, MIT licence there), run through loads on the
plain road: every case of the supported keywords must agree with the suite. The
reference forms the check does not support are listed below with their reason; the
check fails closed on them (an unresolvable-reference violation), and the list
fails when an entry no longer differs from the suite."""

import json
import pathlib

import pytest

import corvane

SUITE = pathlib.Path(__file__).resolve().parents[1] / "data" / "json-schema-test-suite" / "draft6"

BASE_ID = "references resolve against a base set by $id, which the check does not track"
REMOTE = "references to other documents (by URL or relative path) are never fetched"
ANCHOR = "plain-name fragments ($id anchors such as '#foo') are not indexed"

# (file, group description) -> reason.
UNSUPPORTED = {
    ("definitions.json", "validate definition against metaschema"): REMOTE,
    ("ref.json", "$ref prevents a sibling $id from changing the base uri"): BASE_ID,
    ("ref.json", "remote ref, containing refs itself"): REMOTE,
    ("ref.json", "Recursive references between schemas"): BASE_ID,
    ("ref.json", "Location-independent identifier"): ANCHOR,
    ("ref.json", "Reference an anchor with a non-relative URI"): ANCHOR,
    ("ref.json", "Location-independent identifier with base URI change in subschema"): ANCHOR,
    ("ref.json", "refs with relative uris and defs"): BASE_ID,
    ("ref.json", "relative refs with absolute uris and defs"): BASE_ID,
    ("ref.json", "simple URN base URI with $ref via the URN"): BASE_ID,
    ("ref.json", "URN base URI with URN and JSON pointer ref"): BASE_ID,
    ("ref.json", "URN base URI with URN and anchor ref"): ANCHOR,
    ("ref.json", "ref with absolute-path-reference"): BASE_ID,
    ("refRemote.json", "remote ref"): REMOTE,
    ("refRemote.json", "fragment within remote ref"): REMOTE,
    ("refRemote.json", "ref within remote ref"): REMOTE,
    ("refRemote.json", "base URI change"): REMOTE,
    ("refRemote.json", "base URI change - change folder"): REMOTE,
    ("refRemote.json", "base URI change - change folder in subschema"): REMOTE,
    ("refRemote.json", "root ref in remote ref"): REMOTE,
    ("refRemote.json", "remote ref with ref to definitions"): REMOTE,
    ("refRemote.json", "Location-independent identifier in remote ref"): REMOTE,
    ("refRemote.json", "retrieved nested refs resolve relative to their URI not $id"): REMOTE,
    ("refRemote.json", "$ref to $ref finds location-independent $id"): REMOTE,
}


def load_groups():
    files = sorted(SUITE.glob("*.json"))
    assert files, f"the vendored suite is missing: {SUITE}"
    return [(path.name, group) for path in files for group in json.loads(path.read_text(encoding="utf-8"))]


GROUPS = load_groups()


def verdict(schema, data):
    """True when loads accepts the data, else the violation's text."""
    # JSON text is YAML; non-ASCII stays literal, since YAML has no surrogate escapes.
    text = json.dumps(data, ensure_ascii=False)
    try:
        assert corvane.loads(text, schema=schema) == data
        return True
    except corvane.CorvaneSchemaError as error:
        return str(error)


CASES = [
    pytest.param(name, group["schema"], case, id=f"{name}: {group['description']}: {case['description']}")
    for name, group in GROUPS
    if (name, group["description"]) not in UNSUPPORTED
    for case in group["tests"]
]


@pytest.mark.parametrize("name, schema, case", CASES)
def test_supported_case(name, schema, case):
    assert (verdict(schema, case["data"]) is True) == case["valid"]


@pytest.mark.parametrize("key", list(UNSUPPORTED), ids=[f"{file}: {group}" for file, group in UNSUPPORTED])
def test_unsupported_reference_forms_fail_closed(key):
    groups = [group for name, group in GROUPS if (name, group["description"]) == key]
    assert groups, f"stale entry, no such group: {key}"
    differs = False
    for group in groups:
        for case in group["tests"]:
            outcome = verdict(group["schema"], case["data"])
            if outcome is not True:
                assert "unresolvable schema $ref" in outcome, outcome
            differs = differs or (outcome is True) != case["valid"]
    assert differs, f"stale entry, every case now agrees with the suite: {key}"
