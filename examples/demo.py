"""A small tour of corvane: run with `make demo`."""

import corvane

print("corvane exports", len(corvane.__all__), "names")

config = """\
# yaml-language-server: $schema=./config.schema.json
%YAML 1.1
---
name: demo
ports: [8080, 8443]
"""
print("declared YAML version:", corvane.yaml_version(config))
print("schema reference:     ", corvane.schema_ref(config))

# Bytes in UTF-16 (told apart by their zero bytes) answer the same.
utf16 = config.encode("utf-16-le")
print("from UTF-16 bytes:    ", corvane.yaml_version(utf16), corvane.schema_ref(utf16))

try:
    corvane.yaml_version(b"%YAML 1.1\n\xff")
except corvane.CorvaneDecodeError as error:
    print("undecodable input:    ", error)

# ---- loads and dumps on examples/config.yaml -------------------------------------------
import json
import pathlib

path = pathlib.Path(__file__).with_name("config.yaml")
text = path.read_bytes()
config = corvane.loads(text)
print("\nloads(config.yaml):")
print(json.dumps(config, indent=2, default=str))
# The same text under YAML 1.1 rules with timestamps, as PyYAML would read it.
compat = corvane.loads(text, option=corvane.OPT_PYYAML_COMPAT)
print("PyYAML-compatible: released =", repr(compat["released"]), " legacy_flags =", compat["legacy_flags"])

config["service"]["tags"] = corvane.CorvaneTag("!set", ["a", "b"])
print("\ndumps(config, option=OPT_SORT_KEYS | OPT_INDENT_4):")
print(corvane.dumps(config, option=corvane.OPT_SORT_KEYS | corvane.OPT_INDENT_4).decode())
print("to_json(config) without the tag:")
del config["service"]["tags"]
print(corvane.to_json(config, option=corvane.OPT_INDENT_2).decode())

try:
    corvane.loads("a: 1\nb: [2, 3\n")
except corvane.CorvaneParseError as error:
    print("\nparse error:", error, f"(line {error.line}, column {error.column})")

# ---- positions, and editing with the source text kept ----------------------------------
annotated = corvane.loads(text, option=corvane.OPT_ANNOTATED)
first_key = next(iter(annotated))
print(f"\nannotated: {first_key!r} is at line {annotated[first_key].__line__}, "
      f"column {annotated[first_key].__column__}")

doc = corvane.loads(text, option=corvane.OPT_ROUND_TRIP)
assert doc.to_yaml() == text  # nothing edited: the very same bytes
doc["released"] = "2025-01-01"
print("after one edit, the text around it is unchanged:")
print(doc.to_yaml().decode())
