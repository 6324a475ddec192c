"""The `data` argument: which objects are accepted, how bytes are recognised as
UTF-8, UTF-16 or UTF-32, and the exact failures. Observed through yaml_version and
schema_ref, the operations that read nothing but the text."""

import array

import pytest

import corvane
from corvane import schema_ref, yaml_version

REF = "é😀.json"  # non-ASCII and outside the BMP: a surrogate pair in UTF-16
MODELINE = f"# yaml-language-server: $schema={REF}\n"
DIRECTIVE = "%YAML 1.1\n"
BOM = "\ufeff"


@pytest.mark.parametrize("data, version, ref", [
    pytest.param("", None, None, id="empty str"),
    pytest.param(b"", None, None, id="empty bytes"),
    pytest.param(b"a", None, None, id="one byte is utf-8"),
    pytest.param(b"a\x00", None, None, id="61 00 utf-16le"),
    pytest.param(b"\x00a", None, None, id="00 61 utf-16be"),
    pytest.param(b"a\x00\x00\x00", None, None, id="61 00 00 00 utf-32le"),
    pytest.param(b"\x00\x00\x00a", None, None, id="00 00 00 61 utf-32be"),
    pytest.param(DIRECTIVE, "1.1", None, id="str"),
    pytest.param(DIRECTIVE.encode(), "1.1", None, id="utf-8"),
    pytest.param((BOM + DIRECTIVE).encode(), "1.1", None, id="utf-8 with bom"),
    pytest.param(DIRECTIVE.encode("utf-16-le"), "1.1", None, id="utf-16le by zero bytes"),
    pytest.param(DIRECTIVE.encode("utf-16-be"), "1.1", None, id="utf-16be by zero bytes"),
    pytest.param(DIRECTIVE.encode("utf-32-le"), "1.1", None, id="utf-32le by zero bytes"),
    pytest.param(DIRECTIVE.encode("utf-32-be"), "1.1", None, id="utf-32be by zero bytes"),
    pytest.param(b"\xff\xfe" + DIRECTIVE.encode("utf-16-le"), "1.1", None, id="utf-16le bom"),
    pytest.param(b"\xfe\xff" + DIRECTIVE.encode("utf-16-be"), "1.1", None, id="utf-16be bom"),
    pytest.param(b"\xff\xfe\x00\x00" + DIRECTIVE.encode("utf-32-le"), "1.1", None, id="utf-32le bom before utf-16"),
    pytest.param(b"\x00\x00\xfe\xff" + DIRECTIVE.encode("utf-32-be"), "1.1", None, id="utf-32be bom"),
    pytest.param(MODELINE, None, REF, id="modeline str"),
    pytest.param(MODELINE.encode(), None, REF, id="modeline utf-8"),
    pytest.param(MODELINE.encode("utf-16-le"), None, REF, id="modeline utf-16le"),
    pytest.param(MODELINE.encode("utf-16-be"), None, REF, id="modeline utf-16be"),
    pytest.param(MODELINE.encode("utf-32-le"), None, REF, id="modeline utf-32le"),
    pytest.param(MODELINE.encode("utf-32-be"), None, REF, id="modeline utf-32be"),
    # The mark stays at the start of the text, where it ends the modeline search.
    pytest.param((BOM + MODELINE).encode(), None, None, id="modeline after utf-8 bom"),
    pytest.param((BOM + MODELINE).encode("utf-16-le"), None, None, id="modeline after utf-16 bom"),
    pytest.param((BOM + MODELINE).encode("utf-32-be"), None, None, id="modeline after utf-32 bom"),
])
def test_detection(data, version, ref):
    assert yaml_version(data) == version
    assert schema_ref(data) == ref


@pytest.mark.parametrize("data, message", [
    pytest.param(b"\xff", "invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0", id="ff"),
    pytest.param(b"a\xffb", "invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 1", id="61 ff 62"),
    pytest.param(b"\xe2\x82", "invalid UTF-8: incomplete utf-8 byte sequence from index 0", id="cut short"),
    pytest.param(b"ab\xe2\x82x", "invalid UTF-8: invalid utf-8 sequence of 2 bytes from index 2", id="bad third"),
    pytest.param(b"\xed\xa0\x80", "invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0", id="surrogate"),
    pytest.param(b"\xff\xfea\x00b", "invalid UTF-16: byte count is not a multiple of 2", id="odd after mark"),
    pytest.param(b"a\x00b", "invalid UTF-16: byte count is not a multiple of 2", id="odd by zero byte"),
    pytest.param(b"\x00\x00\x00", "invalid UTF-16: byte count is not a multiple of 2", id="three zero bytes"),
    pytest.param(b"a\x00\x00\xd8", "invalid UTF-16: unpaired surrogate", id="high at end"),
    pytest.param(b"a\x00\x00\xdca\x00", "invalid UTF-16: unpaired surrogate", id="low alone"),
    pytest.param(b"a\x00\x00\xd8a\x00", "invalid UTF-16: unpaired surrogate", id="high then letter"),
    pytest.param(b"\xfe\xff\xd8\x00\xd8\x00", "invalid UTF-16: unpaired surrogate", id="two highs be"),
    pytest.param(b"\xff\xfe\x00\x00a\x00\x00", "invalid UTF-32: byte count is not a multiple of 4", id="utf-32 short"),
    pytest.param(b"a\x00\x00\x00\x00\xd8\x00\x00", "invalid UTF-32: not a Unicode scalar value", id="utf-32 surrogate"),
    pytest.param(b"\x00\x00\x00a\x00\x11\x00\x00", "invalid UTF-32: not a Unicode scalar value", id="above 10ffff"),
])
def test_decode_failures(data, message):
    for operation in (yaml_version, schema_ref):
        with pytest.raises(corvane.CorvaneDecodeError) as info:
            operation(data)
        assert str(info.value) == message
        assert isinstance(info.value, ValueError)
        # Decoding failures have no position in the text.
        assert not hasattr(info.value, "line") and not hasattr(info.value, "file")


class MyStr(str):
    pass


class MyBytes(bytes):
    pass


class MyByteArray(bytearray):
    pass


@pytest.mark.parametrize("data", [
    pytest.param(memoryview(DIRECTIVE.encode()), id="memoryview"),
    pytest.param(bytearray(DIRECTIVE.encode()), id="bytearray"),
    pytest.param(bytearray(DIRECTIVE.encode("utf-16-le")), id="bytearray utf-16"),
    pytest.param(array.array("B", DIRECTIVE.encode()), id="array B"),
    pytest.param(memoryview(DIRECTIVE.encode()).cast("c"), id="memoryview c"),
    pytest.param(memoryview(b"".join(bytes([c, 0]) for c in DIRECTIVE.encode()))[::2], id="strided memoryview"),
    pytest.param(memoryview(DIRECTIVE.encode()).cast("B", (2, 5)), id="two dimensions"),
    pytest.param(MyStr(DIRECTIVE), id="str subclass"),
    pytest.param(MyBytes(DIRECTIVE.encode()), id="bytes subclass"),
    pytest.param(MyByteArray(DIRECTIVE.encode()), id="bytearray subclass"),
])
def test_accepted_objects(data):
    assert yaml_version(data) == "1.1"


NOT_DATA = "loads() requires str, bytes, bytearray, or a buffer (e.g. memoryview)"


@pytest.mark.parametrize("data", [
    pytest.param(array.array("b", b"abc"), id="array of signed bytes"),
    pytest.param(array.array("H", [1, 2]), id="array of 16-bit units"),
    pytest.param(memoryview(b"abcd").cast("I"), id="memoryview of 32-bit units"),
    pytest.param(5, id="int"),
    pytest.param(["a"], id="list"),
    pytest.param(None, id="None"),
])
@pytest.mark.parametrize("operation", [yaml_version, schema_ref, corvane.loads, corvane.loads_all])
def test_refused_objects(operation, data):
    with pytest.raises(TypeError) as info:
        operation(data)
    assert str(info.value) == NOT_DATA


def test_lone_surrogate_str_raises_the_interpreters_error():
    with pytest.raises(UnicodeEncodeError):
        yaml_version("%YAML 1.1\n\ud800")


def test_bytearray_is_read_as_it_was_at_the_call():
    data = bytearray(b"%YAML 1.2\n")
    assert yaml_version(data) == "1.2"
    data[8] = ord("1")
    assert yaml_version(data) == "1.1"
