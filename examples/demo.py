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
