"""yaml_version and schema_ref: answers from the leading lines of a text, without
loading it. The line rules themselves are tabled in the C++ probe tests; these
rows pin the Python-visible results."""

import pytest

from corvane import schema_ref, yaml_version

NOT_DATA = "loads() requires str, bytes, bytearray, or a buffer (e.g. memoryview)"


@pytest.mark.parametrize("text, version", [
    pytest.param("%YAML 1.1\n---\na: 1\n", "1.1", id="1.1"),
    pytest.param("%YAML 1.2\n---\n", "1.2", id="1.2"),
    pytest.param("%YAML 01.02\n", "1.2", id="leading zeros dropped"),
    pytest.param("%YAML 9.9", "9.9", id="unsupported version reported"),
    pytest.param("%YAML 4294967295.10", "4294967295.10", id="largest"),
    pytest.param("# c\n\n  %TAG ! x\n%YAML 1.1 # note\n", "1.1", id="comments and other directives first"),
    pytest.param("%YAML 1.1\r\n", "1.1", id="crlf"),
    pytest.param("\ufeff%YAML 1.1\n", "1.1", id="bom"),
    pytest.param("a: 1\n", None, id="no directive"),
    pytest.param("---\n%YAML 1.1\n", None, id="after document start"),
    pytest.param("%YAML 1.2.3\n", None, id="three parts"),
    pytest.param("%YAML 4294967296.0\n", None, id="too large"),
    pytest.param("%YAML: [1, 2\n", None, id="invalid yaml is not parsed"),
    pytest.param("", None, id="empty"),
])
def test_yaml_version(text, version):
    assert yaml_version(text) == version
    assert yaml_version(text.encode()) == version


@pytest.mark.parametrize("text, ref", [
    pytest.param("# yaml-language-server: $schema=./s.json\n", "./s.json", id="first line"),
    pytest.param("\n  # other\n#yaml-language-server:$schema=  x y.json \t\r\n", "x y.json", id="after comments"),
    pytest.param("# yaml-language-server: $schema=\n# yaml-language-server: $schema=b\n", "b", id="empty then full"),
    pytest.param("# yaml-language-server: $schema=s.json\n{unclosed: [\n", "s.json", id="invalid yaml after"),
    pytest.param("a: 1\n# yaml-language-server: $schema=./s.json\n", None, id="after content"),
    pytest.param("%YAML 1.2\n# yaml-language-server: $schema=./s.json\n", None, id="after directive"),
    pytest.param("# Yaml-language-server: $schema=./s.json\n", None, id="keyword case"),
    pytest.param("\ufeff# yaml-language-server: $schema=./s.json\n", None, id="bom"),
    pytest.param("", None, id="empty"),
])
def test_schema_ref(text, ref):
    assert schema_ref(text) == ref
    assert schema_ref(text.encode()) == ref


def test_results_are_plain_str():
    assert type(yaml_version("%YAML 1.1")) is str
    assert type(schema_ref("# yaml-language-server: $schema=a")) is str


@pytest.mark.parametrize("operation", [yaml_version, schema_ref])
def test_argument_rules(operation):
    name = operation.__name__
    with pytest.raises(TypeError) as info:
        operation(5)
    assert str(info.value) == NOT_DATA
    with pytest.raises(TypeError, match="missing required positional argument: 'data'"):
        operation()
    with pytest.raises(TypeError, match=r"takes 1 positional argument but 2 were given"):
        operation("a", "b")
    with pytest.raises(TypeError, match="positional-only arguments passed as keyword arguments: 'data'"):
        operation(data="a")
    with pytest.raises(TypeError, match=f"{name}\\(\\) got an unexpected keyword argument 'option'"):
        operation("a", option=1)
