"""Python objects to value trees, the step before dumps and to_json write: the order
in which types are recognised, dates and their options, enums, dataclasses, UUID,
Decimal, paths, numpy, tags, `serializers` and `default`, the depth limit, and
containers changed by callbacks while they are converted. Checked on the debug
text of the converted tree, so Int, BigInt, Float and String stay apart."""

import collections
import dataclasses
import datetime
import decimal
import enum
import pathlib
import typing
import uuid

import pytest

import _corvane
import corvane
from support import nested, run_with_small_stack
from corvane import CorvaneEncodeError, CorvaneTag, CorvaneUnserializableError


def tree(obj, **kw):
    return _corvane._value_tree(obj, **kw)


class Color(enum.Enum):
    RED = (1, 2)


class Level(enum.IntEnum):
    HIGH = 3


class Flag(enum.IntFlag):
    A = 1
    B = 2


class Name(enum.StrEnum):
    ALICE = "alice"


@dataclasses.dataclass
class Point:
    x: int
    y: str = "b"
    z: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class WithPseudoFields:
    x: int
    seed: dataclasses.InitVar[int]  # no default: never an attribute of the instance
    y: int = 0
    kind: typing.ClassVar[str] = "class level"
    scale: dataclasses.InitVar[int] = 3

    def __post_init__(self, seed, scale):
        self.y = scale


class OrderedSub(collections.OrderedDict):
    def __iter__(self):
        return reversed(list(super().__iter__()))


# move_to_end changes the order of iteration but not the dict's storage order.
MOVED = collections.OrderedDict([("a", 1), ("b", 2), ("c", 3)])
MOVED.move_to_end("a")


class Sub(int):
    pass


class FloatSub(float):
    pass


class StrSub(str):
    pass


class ListSub(list):
    def __iter__(self):
        return iter(["overridden"])


class DictSub(dict):
    def items(self):
        raise AssertionError("items() must not be called")

    def __iter__(self):
        raise AssertionError("__iter__ must not be called")


class Stamp:
    def isoformat(self):
        return "2020-01-01T00:00:00"


class Pathish:
    def __fspath__(self):
        return "/some/path"


class BytesPath:
    def __fspath__(self):
        return b"/bytes"


Point3 = collections.namedtuple("Point3", "x y z")


@pytest.mark.parametrize("obj, expected", [
    pytest.param(None, "Null", id="None"),
    pytest.param(True, "Bool(true)", id="True is Bool not Int"),
    pytest.param(-1, "Int(-1)", id="-1"),
    pytest.param(2**63 - 1, "Int(9223372036854775807)", id="max int64"),
    pytest.param(2**63, 'BigInt("9223372036854775808")', id="2**63"),
    pytest.param(-2**63 - 1, 'BigInt("-9223372036854775809")', id="below min int64"),
    pytest.param(Sub(5), "Int(5)", id="int subclass"),
    pytest.param(Level.HIGH, "Int(3)", id="IntEnum"),
    pytest.param(Flag.A | Flag.B, "Int(3)", id="IntFlag"),
    pytest.param(FloatSub(2.5), "Float(2.5)", id="float subclass"),
    pytest.param(StrSub("s"), 'String("s")', id="str subclass"),
    pytest.param(Name.ALICE, 'String("alice")', id="StrEnum"),
    pytest.param(Color.RED, "Sequence([Int(1), Int(2)])", id="Enum with tuple value"),
    pytest.param("é\n", 'String("é\\n")', id="str"),
    pytest.param(b"bytes", 'String("bytes")', id="utf-8 bytes"),
    pytest.param((1, "a"), 'Sequence([Int(1), String("a")])', id="tuple"),
    pytest.param(Point3(1, 2, 3), "Sequence([Int(1), Int(2), Int(3)])", id="named tuple"),
    pytest.param(ListSub([1, 2]), 'Sequence([String("overridden")])', id="list subclass iterates"),
    pytest.param(frozenset([7]), "Sequence([Int(7)])", id="frozenset"),
    pytest.param(DictSub(a=1), 'Mapping([(String("a"), Int(1))])', id="dict subclass read from storage"),
    pytest.param(collections.OrderedDict([("b", 1), ("a", 2)]), 'Mapping([(String("b"), Int(1)), (String("a"), Int(2))])',
                 id="OrderedDict keeps order"),
    pytest.param(MOVED, 'Mapping([(String("b"), Int(2)), (String("c"), Int(3)), (String("a"), Int(1))])',
                 id="OrderedDict after move_to_end"),
    pytest.param(OrderedSub([("a", 1), ("b", 2)]), 'Mapping([(String("b"), Int(2)), (String("a"), Int(1))])',
                 id="OrderedDict subclass iterates"),
    pytest.param(WithPseudoFields(1, 2), 'Mapping([(String("x"), Int(1)), (String("y"), Int(3))])',
                 id="dataclass without ClassVar and InitVar"),
    pytest.param({(1, 2): None, None: 1}, "Mapping([(Sequence([Int(1), Int(2)]), Null), (Null, Int(1))])",
                 id="tuple and None keys"),
    pytest.param(Point(1), 'Mapping([(String("x"), Int(1)), (String("y"), String("b")), (String("z"), Sequence([]))])',
                 id="dataclass fields in order"),
    pytest.param(uuid.UUID(int=1), 'String("00000000-0000-0000-0000-000000000001")', id="UUID"),
    pytest.param(decimal.Decimal("1.5"), "Float(1.5)", id="Decimal exact float"),
    pytest.param(decimal.Decimal("12"), 'BigInt("12")', id="Decimal integer"),
    pytest.param(decimal.Decimal("1E+3"), 'BigInt("1000")', id="Decimal exponent integer"),
    pytest.param(decimal.Decimal("0.1000000000000000000001"), 'String("0.1000000000000000000001")',
                 id="Decimal kept as text"),
    pytest.param(decimal.Decimal("NaN"), "Float(NaN)", id="Decimal NaN"),
    pytest.param(decimal.Decimal("sNaN"), "Float(NaN)", id="Decimal signalling NaN"),
    pytest.param(decimal.Decimal("-Infinity"), "Float(-inf)", id="Decimal infinity"),
    pytest.param(pathlib.PurePosixPath("/a/b"), 'String("/a/b")', id="path"),
    pytest.param(Pathish(), 'String("/some/path")', id="fspath protocol"),
    pytest.param(Stamp(), 'String("2020-01-01T00:00:00")', id="any isoformat"),
    pytest.param(datetime.date(2024, 1, 2), 'String("2024-01-02")', id="date"),
    pytest.param(datetime.time(3, 4, 5), 'String("03:04:05")', id="time"),
    pytest.param(CorvaneTag("!<x>", 1), 'Tagged("!<x>", Int(1))', id="verbatim tag"),
    pytest.param(CorvaneTag("!a[b", 1), 'Tagged("!a[b", Int(1))', id="open bracket allowed"),
])
def test_python_to_tree(obj, expected):
    assert tree(obj) == expected


@pytest.mark.parametrize("obj, name", [
    pytest.param(bytearray(b"x"), "bytearray", id="bytearray"),
    pytest.param(memoryview(b"x"), "memoryview", id="memoryview"),
    pytest.param((i for i in range(2)), "generator", id="generator"),
    pytest.param(range(3), "range", id="range"),
    pytest.param({}.keys(), "dict_keys", id="dict view"),
    pytest.param(Point, "type", id="dataclass class itself"),
    pytest.param(BytesPath(), "BytesPath", id="fspath giving bytes declines"),
    pytest.param(object(), "object", id="object"),
])
def test_unserializable(obj, name):
    with pytest.raises(CorvaneUnserializableError) as info:
        tree(obj)
    assert str(info.value) == f"type {name} is not YAML serializable"


def test_encode_errors():
    with pytest.raises(CorvaneEncodeError, match="^cannot serialize a str containing unpaired surrogates"):
        tree(["ok", "\ud800"])
    with pytest.raises(CorvaneEncodeError, match="^cannot serialize bytes that are not valid UTF-8"):
        tree(b"\xff")


@pytest.mark.parametrize("tag, message", [
    pytest.param("x", "invalid tag \"x\": a tag must start with '!'", id="no bang"),
    pytest.param("", "invalid tag \"\": a tag must start with '!'", id="empty"),
    pytest.param("!a b", "invalid tag \"!a b\": a tag cannot contain whitespace or control characters (found ' ')",
                 id="space"),
    pytest.param("!a\tb", "invalid tag \"!a\\tb\": a tag cannot contain whitespace or control characters (found '\\t')",
                 id="tab"),
    pytest.param("!a\u2028", "invalid tag \"!a\\u{2028}\": a tag cannot contain whitespace or control characters "
                 "(found '\\u{2028}')", id="line separator"),
    pytest.param("!<>", "invalid tag \"!<>\": a verbatim tag must be '!<...>' with non-empty content", id="empty verbatim"),
    pytest.param("!<x", "invalid tag \"!<x\": a verbatim tag must be '!<...>' with non-empty content", id="unclosed"),
    pytest.param("!<a>b>", "invalid tag \"!<a>b>\": a verbatim tag cannot contain '>' inside its brackets",
                 id="bracket inside verbatim"),
    pytest.param("!a,b", "invalid tag \"!a,b\": a shorthand tag cannot contain a flow indicator (found ',')",
                 id="comma"),
    pytest.param("!a}", "invalid tag \"!a}\": a shorthand tag cannot contain a flow indicator (found '}')",
                 id="brace"),
    pytest.param('!"]', "invalid tag \"!\\\"]\": a shorthand tag cannot contain a flow indicator (found ']')",
                 id="quote escaped"),
    # Named handles were written without the %TAG directive that defines them, so
    # the output failed to load with "undefined tag handle".
    pytest.param("!e!w", "invalid tag \"!e!w\": the named tag handle \"!e!\" needs a %TAG directive, which dumps "
                 "does not write; use a verbatim tag '!<...>' or a local tag '!...'", id="named handle"),
    pytest.param("!my-tag_2!", "invalid tag \"!my-tag_2!\": the named tag handle \"!my-tag_2!\" needs a %TAG "
                 "directive, which dumps does not write; use a verbatim tag '!<...>' or a local tag '!...'",
                 id="named handle without suffix"),
])
def test_tag_check(tag, message):
    with pytest.raises(CorvaneEncodeError) as info:
        tree(CorvaneTag(tag, 1))
    assert str(info.value) == message


@pytest.mark.parametrize("tag", ["!!str", "!!python/x!y", "!a.b!c", "!", "!x", "!<tag:e!w>"])
def test_tags_without_named_handles_are_written(tag):
    text = corvane.dumps(CorvaneTag(tag, "v"))
    assert text == f"{tag} v\n".encode()


def test_verbatim_tag_with_bracket_does_not_read_back_differently():
    # Written as-is, "!<a>b> 1" would read back as the tag !<a> on the text "b> 1".
    with pytest.raises(CorvaneEncodeError):
        corvane.dumps(CorvaneTag("!<a>b>", 1))


def test_nested_tags_refused_by_dumps_only():
    nested = CorvaneTag("!a", CorvaneTag("!b", 1))
    with pytest.raises(CorvaneEncodeError, match="already tagged"):
        corvane.dumps(nested)
    with pytest.raises(CorvaneEncodeError, match="already tagged"):
        corvane.dumps(Custom(1), serializers={Custom: lambda c: ("!a", CorvaneTag("!b", c.v))})
    assert corvane.to_json(nested) == b"1"


# ---- serializers and default ----------------------------------------------------------------

class Custom:
    def __init__(self, v):
        self.v = v


def test_serializers_by_exact_type():
    serializers = {Custom: lambda c: ("!custom", c.v), DictSub: lambda d: ("!never", 0), int: lambda i: ("!never", 0)}
    assert tree([Custom(1), DictSub(a=2), 3], serializers=serializers) == \
        'Sequence([Tagged("!custom", Int(1)), Mapping([(String("a"), Int(2))]), Int(3)])'
    assert tree(Custom(1), serializers={Custom: lambda c: CorvaneTag("!t", [c.v])}) == 'Tagged("!t", Sequence([Int(1)]))'


@pytest.mark.parametrize("result, error, match", [
    pytest.param(("x", 1), CorvaneEncodeError, "must start with '!'", id="bad tag"),
    pytest.param(("!a,", 1), CorvaneEncodeError, "flow indicator", id="flow indicator"),
    pytest.param((1, 1), TypeError, None, id="tag not str"),
    pytest.param(("!a", 1, 2), CorvaneEncodeError, "^a tags callback must return a CorvaneTag or a \\(tag, value\\) tuple$",
                 id="three items"),
    pytest.param(["!a", 1], CorvaneEncodeError, "must return a CorvaneTag", id="list"),
])
def test_serializer_results_refused(result, error, match):
    with pytest.raises(error, match=match):
        tree(Custom(1), serializers={Custom: lambda c: result})


def test_serializer_and_default_errors_propagate():
    with pytest.raises(ZeroDivisionError):
        tree(Custom(1), serializers={Custom: lambda c: 1 / 0})
    with pytest.raises(KeyError):
        tree(Custom(1), default=lambda c: {}["x"])


def test_default_is_called_for_what_nothing_else_converts():
    assert tree([Custom(5), 1], default=lambda c: {"v": c.v}) == 'Sequence([Mapping([(String("v"), Int(5))]), Int(1)])'
    calls = []

    def same(obj):
        calls.append(obj)
        return obj

    with pytest.raises(CorvaneEncodeError, match="too deeply nested"):
        tree(Custom(1), default=same)
    assert len(calls) == 1000


def test_serializers_must_be_a_dict():
    with pytest.raises(TypeError) as info:
        corvane.dumps(1, serializers=[])
    assert info.value.__notes__ == ["while processing 'serializers'"]


# ---- dates ---------------------------------------------------------------------------------

NAIVE = datetime.datetime(2024, 1, 2, 3, 4, 5, 123456)
UTC = datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc)


class MinusZero:
    def isoformat(self):
        return "2024-01-02T03:04:05-00:00"


MINUS_ZERO = MinusZero()


class Nanos(datetime.datetime):
    def isoformat(self):
        return super().isoformat() + "789"


NANOS = Nanos(2024, 1, 2, 3, 4, 5, 123456)
# A zone whose offset has seconds, as 1900 in Europe/Amsterdam had (+00:19:32).
LMT = datetime.timezone(datetime.timedelta(minutes=19, seconds=32))
HISTORIC = datetime.datetime(1900, 1, 1, 12, 0, 0, 250000, tzinfo=LMT)
MICRO_ZONE = datetime.datetime(1900, 1, 1, 12, 0, 0, 250000,
                               tzinfo=datetime.timezone(datetime.timedelta(seconds=61, microseconds=5)))
O = corvane
OMIT, NAIVE_UTC, UTC_Z = O.OPT_OMIT_MICROSECONDS, O.OPT_NAIVE_UTC, O.OPT_UTC_Z


@pytest.mark.parametrize("obj, option, text", [
    pytest.param(NAIVE, 0, "2024-01-02T03:04:05.123456", id="naive"),
    pytest.param(NAIVE, OMIT, "2024-01-02T03:04:05", id="naive omit"),
    pytest.param(NAIVE, NAIVE_UTC, "2024-01-02T03:04:05.123456+00:00", id="naive utc"),
    pytest.param(NAIVE, NAIVE_UTC | UTC_Z, "2024-01-02T03:04:05.123456Z", id="naive utc z"),
    pytest.param(NAIVE, NAIVE_UTC | UTC_Z | OMIT, "2024-01-02T03:04:05Z", id="naive all"),
    pytest.param(UTC, UTC_Z, "2024-01-02T03:04:05Z", id="aware utc z"),
    pytest.param(UTC, NAIVE_UTC, "2024-01-02T03:04:05+00:00", id="aware keeps its zone"),
    pytest.param(MINUS_ZERO, UTC_Z, "2024-01-02T03:04:05-00:00", id="minus zero offset kept"),
    pytest.param(MINUS_ZERO, NAIVE_UTC, "2024-01-02T03:04:05-00:00", id="minus zero is a zone"),
    pytest.param(datetime.date(2024, 1, 2), NAIVE_UTC, "2024-01-02", id="date gains no zone"),
    pytest.param(datetime.time(1, 2, 3, 4), NAIVE_UTC | OMIT, "01:02:03", id="time gains no zone"),
    # Offsets with seconds are zones too: omitting microseconds keeps them, and
    # naive_utc does not add a second zone.
    pytest.param(HISTORIC, 0, "1900-01-01T12:00:00.250000+00:19:32", id="offset seconds"),
    pytest.param(HISTORIC, OMIT, "1900-01-01T12:00:00+00:19:32", id="offset seconds omit"),
    pytest.param(HISTORIC, NAIVE_UTC | UTC_Z, "1900-01-01T12:00:00.250000+00:19:32", id="offset seconds naive utc"),
    pytest.param(MICRO_ZONE, OMIT | NAIVE_UTC, "1900-01-01T12:00:00+00:01:01.000005", id="offset microseconds omit"),
])
def test_datetime_options(obj, option, text):
    assert tree(obj, option=option) == f'String("{text}")'


@pytest.mark.parametrize("obj, option, expected", [
    pytest.param(NAIVE, 0, "Timestamp(DateTime { year: 2024, month: 1, day: 2, hour: 3, minute: 4, second: 5, microsecond: 123456, offset_minutes: None })", id="naive"),
    pytest.param(UTC, UTC_Z, "Timestamp(DateTime { year: 2024, month: 1, day: 2, hour: 3, minute: 4, second: 5, microsecond: 0, offset_minutes: Some(0) })", id="aware"),
    pytest.param(NAIVE, NAIVE_UTC | OMIT, "Timestamp(DateTime { year: 2024, month: 1, day: 2, hour: 3, minute: 4, second: 5, microsecond: 0, offset_minutes: Some(0) })",
                 id="naive utc omit"),
    pytest.param(datetime.date(2024, 1, 2), 0, "Timestamp(Date { year: 2024, month: 1, day: 2 })", id="date"),
    pytest.param(datetime.time(3, 4, 5), 0, 'String("03:04:05")', id="time stays text"),
    # A timestamp's offset has no seconds: the same instant in UTC reads back as one.
    pytest.param(HISTORIC, 0, "Timestamp(DateTime { year: 1900, month: 1, day: 1, hour: 11, minute: 40, second: 28, microsecond: 250000, offset_minutes: Some(0) })",
                 id="offset seconds become UTC"),
    pytest.param(MINUS_ZERO, 0, 'String("2024-01-02T03:04:05-00:00")', id="not a date stays text"),
    pytest.param(NANOS, 0, 'String("2024-01-02T03:04:05.123456789")', id="nanoseconds stay text"),
])
@pytest.mark.parametrize("mode", [O.OPT_YAML_1_1, O.OPT_PYYAML_COMPAT], ids=["1.1", "compat"])
def test_dates_are_timestamps_for_yaml_1_1(obj, option, expected, mode):
    # Dates were written as quoted strings and read back as str under the 1.1 rules.
    assert tree(obj, option=option | mode) == expected
    assert tree(obj, option=option).startswith("String(")


def test_passthrough_datetime_and_dataclass():
    with pytest.raises(CorvaneUnserializableError, match="^type datetime is not YAML serializable$"):
        tree(NAIVE, option=O.OPT_PASSTHROUGH_DATETIME)
    assert tree(NAIVE, option=O.OPT_PASSTHROUGH_DATETIME, default=lambda d: d.year) == "Int(2024)"
    with pytest.raises(CorvaneUnserializableError, match="type Point"):
        tree(Point(1), option=O.OPT_PASSTHROUGH_DATACLASS)
    assert tree(Point(1), option=O.OPT_PASSTHROUGH_DATACLASS, default=lambda p: p.x) == "Int(1)"


def test_isoformat_errors_propagate_and_non_str_results_decline():
    class Broken:
        def isoformat(self):
            raise ValueError("iso")

    class NotText:
        def isoformat(self):
            return 5

    with pytest.raises(ValueError, match="iso"):
        tree(Broken())
    with pytest.raises(CorvaneUnserializableError, match="NotText"):
        tree(NotText())


# ---- numpy ---------------------------------------------------------------------------------

def test_numpy():
    np = pytest.importorskip("numpy")
    array = np.array([[1, 2], [3, 4]])
    assert tree(array, option=O.OPT_SERIALIZE_NUMPY) == \
        "Sequence([Sequence([Int(1), Int(2)]), Sequence([Int(3), Int(4)])])"
    assert tree(np.float32(1.5), option=O.OPT_SERIALIZE_NUMPY) == "Float(1.5)"
    assert tree(np.int64(7), option=O.OPT_SERIALIZE_NUMPY) == "Int(7)"
    with pytest.raises(CorvaneUnserializableError, match="ndarray"):
        tree(array)


# ---- depth and mutation ------------------------------------------------------------------------

def test_depth_boundary():
    assert tree(nested(999, [])).count("Sequence") == 1000
    with pytest.raises(CorvaneEncodeError, match="^object is too deeply nested to serialize \\(possible self-reference\\)$"):
        tree(nested(999, [1]))
    cycle = []
    cycle.append(cycle)
    with pytest.raises(CorvaneEncodeError, match="too deeply nested"):
        corvane.dumps(cycle)
    mapping = {}
    mapping["self"] = mapping
    with pytest.raises(CorvaneEncodeError, match="too deeply nested"):
        corvane.to_json(mapping)


def test_callbacks_that_mutate_the_container_being_converted():
    data = [Custom(1), Custom(2), "tail"]

    def default(obj):
        data.clear()  # the conversion works on its own snapshot
        data.extend(range(1000))
        return obj.v

    assert tree(data, default=default) == 'Sequence([Int(1), Int(2), String("tail")])'
    mapping = {"a": Custom(1), "b": 2}

    def shrink(obj):
        mapping.clear()
        return "gone"

    assert tree(mapping, default=shrink) == 'Mapping([(String("a"), String("gone")), (String("b"), Int(2))])'


def test_set_changed_during_iteration_raises():
    items = {Custom(1), Custom(2)}

    def default(obj):
        items.add(Custom(3))
        return 1

    with pytest.raises(RuntimeError, match="changed size"):
        tree(items, default=default)


def test_deep_conversion_on_a_small_stack():
    def run():
        outcome = {"yaml": corvane.dumps(nested(999, [])),
                   "json": corvane.to_json(nested(996, {"k": Custom(1)}), default=lambda c: [c.v])}
        with pytest.raises(CorvaneEncodeError) as info:
            corvane.dumps(Custom(1), default=lambda c: c)
        outcome["error"] = info.value
        return outcome

    outcome = run_with_small_stack(run)
    assert corvane.loads(outcome["yaml"]) == nested(999, [])
    assert corvane.loads(outcome["json"]) == nested(996, {"k": [1]})
    assert "too deeply nested" in str(outcome["error"])
